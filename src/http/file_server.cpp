#include "http/file_server.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/descriptor_reserve.hpp"
#include "base/log.hpp"
#include "http/byte_range.hpp"
#include "http/error_reply.hpp"
#include "http/file_body.hpp"
#include "http/file_conditions.hpp"
#include "http/file_listing.hpp"
#include "http/file_types.hpp"
#include "http/http_date.hpp"
#include "http/kept_file.hpp"
#include "http/multipart_byteranges.hpp"

namespace {

constexpr std::string_view kIndexPage = "index.html";

// An open file descriptor, closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// An opened file and what fstat said about it.
struct OpenFile {
    Fd fd;
    struct stat st{};
};

// Opens `name` relative to `dirFd` (AT_FDCWD for the working directory);
// the failure is the errno. O_NONBLOCK only matters when something that is
// not a regular file sits there (a FIFO would otherwise block the open).
// Like every descriptor made while serving, it is made through the
// descriptor reserve (base/descriptor_reserve.hpp).
std::variant<OpenFile, int> openAt(int dirFd, const std::string& name) {
    const auto [fd, err] = DescriptorReserve::process().makeDescriptor(
        [&] { return openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
    if (fd < 0) return err;
    OpenFile f{Fd(fd)};
    if (fstat(f.fd.get(), &f.st) != 0) return errno;
    return f;
}

// A regular file to reply with: its status, and its bytes either in the
// open file or in the copy kept of it.
struct Content {
    const struct stat& st;
    int fd = -1;
    std::shared_ptr<const std::string> kept;  // when set, the bytes are read from here
};

// The whole of an open file as fstat described it, or null when it is too
// large to keep or did not read back at that size (it is changing).
std::shared_ptr<const std::string> readWhole(const OpenFile& file) {
    if (file.st.st_size > static_cast<off_t>(kept_file::maxBytes)) return nullptr;
    auto bytes = std::make_shared<std::string>(static_cast<std::size_t>(file.st.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes->size()) {
        const ssize_t got = pread(file.fd.get(), bytes->data() + done, bytes->size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return nullptr;
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

// The reply to a file that cannot be opened or examined. A path component
// that is an ordinary file means the page is not there, as much as a
// missing one.
asio::awaitable<void> sendOpenFailure(ResponseWriter& w, int err) {
    if (err == ENOENT || err == ENOTDIR) co_return co_await sendPlainError(w, "404 page not found", 404);
    if (err == EACCES || err == EPERM) co_return co_await sendPlainError(w, "403 Forbidden", 403);
    co_await sendPlainError(w, "500 Internal Server Error", 500);
}

// The modification time the reply uses, in whole seconds; none for the
// start of the Unix epoch, which marks a time that is not really known.
std::optional<std::time_t> modificationTime(const struct stat& st) {
    if (st.st_mtim.tv_sec == 0 && st.st_mtim.tv_nsec == 0) return std::nullopt;
    return st.st_mtim.tv_sec;
}

void setLastModified(ResponseWriter& w, std::optional<std::time_t> modified) {
    if (modified) w.header().set("Last-Modified", formatHttpDate(*modified));
}

// 304: the client's copy is current. Only the validators stay.
void sendNotModified(ResponseWriter& w) {
    w.header().remove("Content-Type");
    w.header().remove("Content-Length");
    w.writeHeader(304);
}

asio::awaitable<void> serveListing(ResponseWriter& w, const Request& r, const OpenFile& dir,
                                   const std::string& shownName) {
    const std::optional<std::time_t> modified = modificationTime(dir.st);
    if (notModifiedSince(r, modified)) {
        sendNotModified(w);
        co_return;
    }
    setLastModified(w, modified);

    Result<std::string> html = directoryListing(dir.fd.get(), shownName);
    if (!html) {
        logLine("http: error reading directory: " + html.error().text);
        co_return co_await sendPlainError(w, "Error reading directory", 500);
    }
    w.header().set("Content-Type", "text/html; charset=utf-8");
    (void)co_await w.write(*html);  // a failed connection is the server's to handle
}

// The status, headers and body plan of a file reply once the conditions
// have passed.
struct Plan {
    int status = 200;
    std::vector<ByteRange> ranges;  // empty: the whole file
    std::optional<MultipartByteranges> multipart;
};

asio::awaitable<void> sendBody(ResponseWriter& w, const Content& file, const Plan& plan) {
    // Each co_await result goes into a local before it is tested: g++ 12
    // miscompiles a co_await used directly as an if condition.
    FileBody body = file.kept ? FileBody(w, std::string_view(*file.kept)) : FileBody(w, file.fd);
    if (plan.ranges.empty()) {
        bool sent = co_await body.bytes(ByteRange{0, file.st.st_size});
        if (sent) (void)co_await body.finish();
        co_return;
    }
    if (!plan.multipart) {
        bool sent = co_await body.bytes(plan.ranges.front());
        if (sent) (void)co_await body.finish();
        co_return;
    }
    const MultipartByteranges& mp = *plan.multipart;
    for (const ByteRange& range : plan.ranges) {
        bool sent = co_await body.text(mp.partHead(range));
        if (!sent) co_return;
        sent = co_await body.bytes(range);
        if (!sent) co_return;
        sent = co_await body.text(mp.partTail());
        if (!sent) co_return;
    }
    bool sent = co_await body.text(mp.closing());
    if (sent) (void)co_await body.finish();
}

asio::awaitable<void> serveContent(ResponseWriter& w, const Request& r, const Content& file,
                                   std::string_view fileName) {
    const std::optional<std::time_t> modified = modificationTime(file.st);
    setLastModified(w, modified);
    switch (evaluatePreconditions(r, modified)) {
        case Precondition::failed:
            w.writeHeader(412);
            co_return;
        case Precondition::notModified:
            sendNotModified(w);
            co_return;
        case Precondition::proceed:
            break;
    }

    const std::int64_t size = file.st.st_size;
    if (!w.header().has("Content-Type")) w.header().set("Content-Type", contentTypeFor(fileName));
    const std::string type(w.header().value("Content-Type"));

    Plan plan;
    const std::string_view rangeHeader = r.headers.value("Range");
    if (!rangeHeader.empty() && rangeApplies(r, modified)) {
        Result<std::vector<ByteRange>> ranges = parseByteRanges(rangeHeader, size);
        if (!ranges) {
            if (ranges.error().text == kRangeNotSatisfiable)
                w.header().set("Content-Range", "bytes */" + std::to_string(size));
            co_return co_await sendPlainError(w, ranges.error().text, 416);
        }
        plan.ranges = std::move(*ranges);
    }

    std::int64_t length = size;
    if (plan.ranges.size() == 1) {
        plan.status = 206;
        length = plan.ranges.front().length;
        w.header().set("Content-Range", contentRangeValue(plan.ranges.front(), size));
    } else if (plan.ranges.size() > 1) {
        Result<std::string> boundary = newMultipartBoundary();
        if (!boundary) co_return co_await sendPlainError(w, "500 Internal Server Error", 500);
        plan.status = 206;
        plan.multipart.emplace(std::move(*boundary), type, size);
        length = plan.multipart->bodyLength(plan.ranges);
        w.header().set("Content-Type", plan.multipart->contentType());
    }

    w.header().set("Accept-Ranges", "bytes");
    w.header().set("Content-Length", std::to_string(length));
    w.writeHeader(plan.status);
    if (r.method == "HEAD") co_return;
    co_await sendBody(w, file, plan);
}

}  // namespace

asio::awaitable<void> serveFile(ResponseWriter& w, const Request& r, std::string_view name) {
    const std::size_t slash = name.rfind('/');
    const std::string dir(slash == std::string_view::npos ? std::string_view{} : name.substr(0, slash + 1));
    const std::string base(slash == std::string_view::npos ? name : name.substr(slash + 1));
    const std::string path = dir + base;

    // The file as it is now: unchanged since its copy was kept, it is sent
    // from memory. stat() fails where opening would, with the same error.
    struct stat seen{};
    if (stat(path.c_str(), &seen) != 0) {
        const int err = errno;
        co_return co_await sendOpenFailure(w, err);
    }
    // Each Content is a named local: a temporary in a co_await expression
    // does not live through the suspension with g++ 12.
    if (S_ISREG(seen.st_mode)) {
        if (std::shared_ptr<const std::string> kept = kept_file::find(path, seen)) {
            const Content content{seen, -1, std::move(kept)};
            co_return co_await serveContent(w, r, content, base);
        }
    }

    const auto examinedAt = std::chrono::system_clock::now();
    auto opened = openAt(AT_FDCWD, path);
    if (auto* err = std::get_if<int>(&opened)) co_return co_await sendOpenFailure(w, *err);
    OpenFile file = std::move(std::get<OpenFile>(opened));

    if (!S_ISDIR(file.st.st_mode)) {
        std::shared_ptr<const std::string> whole = S_ISREG(file.st.st_mode) ? readWhole(file) : nullptr;
        if (whole) kept_file::keep(path, file.st, whole, examinedAt);
        const Content content{file.st, file.fd.get(), std::move(whole)};
        co_return co_await serveContent(w, r, content, base);
    }

    // A directory stands where the file was expected: its index page if it
    // has a usable one, else a listing of its entries.
    auto index = openAt(file.fd.get(), std::string(kIndexPage));
    if (auto* inner = std::get_if<OpenFile>(&index); inner && !S_ISDIR(inner->st.st_mode)) {
        const Content content{inner->st, inner->fd.get()};
        co_return co_await serveContent(w, r, content, kIndexPage);
    }
    co_await serveListing(w, r, file, path);
}
