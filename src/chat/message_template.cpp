#include "chat/message_template.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "base/log.hpp"
#include "htmltmpl/template.hpp"

namespace {

constexpr const char* templatePath = "templates/message.html";

// Reads the whole file; on failure, the error text names the step that
// failed ("open" or "read"), the path and the system's description.
Result<std::string> readTemplateFile() {
    int fd = ::open(templatePath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error{std::string("open ") + templatePath + ": " + std::strerror(errno)};
    std::string bytes;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return Error{std::string("read ") + templatePath + ": " + std::strerror(err)};
        }
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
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
// the file is unchanged cannot change any output.
struct CachedTemplate {
    std::string bytes;
    MessageTemplate parsed;
};

}  // namespace

MessageTemplate MessageTemplate::load() {
    auto bytes = readTemplateFile();
    if (!bytes) fatal("template parsing: " + bytes.error().text);

    thread_local std::optional<CachedTemplate> cache;
    if (!cache || cache->bytes != *bytes) {
        auto parsed = htmltmpl::HtmlTemplate::parse("message.html", *bytes);
        if (!parsed) fatal("template parsing: " + parsed.error().text);
        auto render = std::make_shared<const RenderFunction>(
            [tmpl = std::move(*parsed)](const Message& msg) { return execute(tmpl, msg); });
        cache.emplace(CachedTemplate{std::move(*bytes), MessageTemplate(std::move(render))});
    }
    return cache->parsed;
}

std::string getMessageTemplate(const Message& msg) { return MessageTemplate::load().render(msg); }
