#include "chat/message_template.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include "base/descriptor_reserve.hpp"
#include "base/file_identity.hpp"
#include "base/log.hpp"
#include "htmltmpl/template.hpp"

namespace {

constexpr const char* templatePath = "templates/message.html";

// The longest pause between two tries when no descriptor can be had.
constexpr std::chrono::milliseconds maxWait{100};

// One attempt to read the template: its bytes, or the step that failed
// ("open" or "read") and the errno.
struct Reading {
    std::string bytes;
    std::string_view failedStep;  // empty: read
    int err = 0;

    bool outOfDescriptors() const { return failedStep == "open" && (err == EMFILE || err == ENFILE); }
};

// Reads the whole of `opened` and closes it.
Reading readAll(DescriptorReserve::Made opened) {
    if (opened.fd < 0) return Reading{{}, "open", opened.err};
    Reading reading;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(opened.fd, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            reading = Reading{{}, "read", errno};
            break;
        }
        reading.bytes.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(opened.fd);
    return reading;
}

int openTemplate() { return ::open(templatePath, O_RDONLY | O_CLOEXEC); }

// Reads the whole file. A table with no descriptor left is a shortage that
// peers can cause, not a broken deployment: the read then takes the
// descriptor reserve's slot. Should even that be gone (taken by something
// outside the reserve's rule, or the system's table full), it waits until
// a descriptor frees. Any other failure is the error text: the step, the
// path and the system's description.
Result<std::string> readTemplateFile() {
    DescriptorReserve& reserve = DescriptorReserve::process();
    Reading reading = readAll(reserve.makeDescriptor(openTemplate));
    for (std::chrono::milliseconds wait{1}; reading.outOfDescriptors(); wait = std::min(2 * wait, maxWait)) {
        reading = reserve.lend([] { return readAll(DescriptorReserve::Made::from(openTemplate())); });
        if (reading.outOfDescriptors()) std::this_thread::sleep_for(wait);
    }
    if (!reading.failedStep.empty())
        return Error{std::string(reading.failedStep) + " " + templatePath + ": " + std::strerror(reading.err)};
    return std::move(reading.bytes);
}

std::string execute(const htmltmpl::HtmlTemplate& tmpl, const Message& msg) {
    // The message is handed to the engine by reference, without copying.
    const htmltmpl::RecordField fields[] = {{"ClientID", "clientID", msg.ClientID}, {"Text", "text", msg.Text}};
    const htmltmpl::Record record{"chat::Message", fields};
    // Renderings of one template are about the same length: room for the
    // last one spares the output its growing steps.
    thread_local std::size_t lastSize = 0;
    std::string renderedMessage;
    renderedMessage.reserve(lastSize);
    if (auto run = tmpl.execute(htmltmpl::Value::record(record), renderedMessage); !run)
        fatal("template execution: " + run.error().text);
    lastSize = renderedMessage.size();
    return renderedMessage;
}

// The template parsed and escaped from the bytes last read. Parsing and
// escaping depend on nothing but those bytes, so reusing the result while
// the file is unchanged cannot change any output. `identity` is what stat()
// showed just before those bytes were read, when the file was settled: while
// a fresh stat() shows the same, the file is not read again (a replay loads
// the template after every wait for room, a burst once per hub event).
struct CachedTemplate {
    std::string bytes;
    MessageTemplate parsed;
    std::optional<FileIdentity> identity;
};

std::optional<FileIdentity> settledIdentity() {
    const auto examinedAt = std::chrono::system_clock::now();
    struct stat st{};
    if (::stat(templatePath, &st) != 0 || !FileIdentity::settled(st, examinedAt)) return std::nullopt;
    return FileIdentity::of(st);
}

}  // namespace

MessageTemplate MessageTemplate::load() {
    thread_local std::optional<CachedTemplate> cache;
    std::optional<FileIdentity> identity = settledIdentity();
    if (cache && identity && cache->identity == identity) return cache->parsed;

    auto bytes = readTemplateFile();
    if (!bytes) fatal("template parsing: " + bytes.error().text);

    if (!cache || cache->bytes != *bytes) {
        auto parsed = htmltmpl::HtmlTemplate::parse("message.html", *bytes);
        if (!parsed) fatal("template parsing: " + parsed.error().text);
        auto render = std::make_shared<const RenderFunction>(
            [tmpl = std::move(*parsed)](const Message& msg) { return execute(tmpl, msg); });
        cache.emplace(CachedTemplate{std::move(*bytes), MessageTemplate(std::move(render)), std::nullopt});
    }
    cache->identity = identity;
    return cache->parsed;
}

std::string getMessageTemplate(const Message& msg) { return MessageTemplate::load().render(msg); }
