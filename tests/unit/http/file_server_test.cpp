// serveFile over real files in a temporary working directory, answered into
// a response writer that records what a client would see.
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "http/file_server.hpp"
#include "http/http_date.hpp"

namespace {

namespace fs = std::filesystem;

// Records the reply: the headers as they were when the status was fixed,
// the status and the body, write by write.
class RecordingWriter : public ResponseWriter {
public:
    // Hands out the live set, which the code under test may still change after the status is
    // fixed; such changes stay out of sent_ and so out of what the tests read.
    Headers& header() override { return live_; }

    // The first status wins and later calls do nothing. Zero in status_ means that no status is
    // fixed yet.
    void writeHeader(int status) override {
        if (status_ != 0) return;
        status_ = status;
        sent_ = live_;
    }

    // A write with no earlier status fixes 200, as the first line does nothing once a status is
    // set. This happens before the failure check, so even a failing writer has a status and
    // headers to look at, but no body.
    asio::awaitable<Result<void>> write(std::string_view data) override {
        writeHeader(200);
        if (failWrites) co_return Error{"connection reset by peer"};
        body_ += data;
        writes_.push_back(data.size());
        // Runs after the data is recorded, so a test can change the file between one write and the
        // next.
        if (onWrite) onWrite();
        co_return Result<void>{};
    }

    Result<HijackedConnection> hijack() override { return Error{"not a connection"}; }

    int status() const { return status_; }
    const Headers& headers() const { return sent_; }
    // Reads the snapshot, not live_. An absent header comes back as empty text, so tests that must
    // tell absent from empty ask headers().has() instead.
    std::string_view header(std::string_view name) const { return sent_.value(name); }
    const std::string& body() const { return body_; }
    // The size of each successful write in order, for the tests that bound the size of a single
    // write.
    const std::vector<std::size_t>& writes() const { return writes_; }

    // Makes each write report a lost connection and record nothing.
    bool failWrites = false;
    std::function<void()> onWrite;

private:
    Headers live_;
    Headers sent_;
    int status_ = 0;
    std::string body_;
    std::vector<std::size_t> writes_;
};

// The file time the tests give the page: half a second past a whole second,
// so that every comparison has to cut it to seconds.
constexpr std::time_t kPageTime = 1700000000;
// kPageTime written out by hand, so that a mistake in formatHttpDate cannot slip into the expected
// value as well.
const std::string kPageDate = "Tue, 14 Nov 2023 22:13:20 GMT";

// Sets access and modification time alike. The path is taken relative to the working directory,
// and a symbolic link would be stamped itself, not its target. Call it after the last change to
// the file or directory, since a later change moves the modification time again.
void setTime(const fs::path& p, std::time_t seconds, long nanos = 500'000'000) {
    const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

void writeFile(const fs::path& p, std::string_view content) {
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before a following setTime. A flush after that call would overwrite the chosen time.
    std::ofstream(p, std::ios::binary) << content;
}

// A fresh working directory per test, left again afterwards.
class ServeFileTest : public ::testing::Test {
protected:
    // The code under test gets relative paths, so the working directory decides which files it
    // sees. That directory belongs to the whole process, so these tests cannot run on several
    // threads of one process.
    void SetUp() override {
        previous_ = fs::current_path();
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/serve-file-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::current_path(root_);
        fs::create_directory("templates");
    }

    void TearDown() override {
        // Step out first, so that the directory being removed is not the current one.
        fs::current_path(previous_);
        std::error_code ignored;
        // One test takes all permissions from this directory, and without them remove_all could
        // not look inside. Errors are ignored because other tests remove the directory altogether.
        fs::permissions(root_ / "templates", fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root_);
    }

    // The page, with the test's file time.
    void page(std::string_view content) {
        writeFile("templates/index.html", content);
        setTime("templates/index.html", kPageTime);
    }

    // Runs of A-Z and a-z take turns, so no letter repeats within 52 neighbouring bytes and a
    // range that is off by one shows up. For i = 30 the sum is 'A' + 4 + 32, which is 'e'; the
    // last byte, i = 99, is 'v'.
    static std::string hundredBytes() {
        std::string s;
        for (int i = 0; i < 100; ++i) s.push_back(static_cast<char>('A' + i % 26 + (i / 26 % 2) * 32));
        return s;
    }

    // Runs one request to its end and returns the writer that recorded it. The writer comes in by
    // value, so a test can prepare one with failWrites or onWrite set and move it in.
    RecordingWriter serve(std::vector<std::pair<std::string, std::string>> headers = {},
                          std::string method = "GET", RecordingWriter w = RecordingWriter{}) {
        Request r;
        r.method = std::move(method);
        // The request path is the same in every test; the file served comes from the argument
        // given to serveFile.
        r.target = r.rawPath = r.path = "/";
        for (auto& [name, value] : headers) r.headers.add(name, value);
        asio::io_context io;
        // The handler rethrows what escapes the coroutine, so an exception leaves io.run() and
        // fails the test instead of being lost.
        asio::co_spawn(io, serveFile(w, r, "templates/index.html"), [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
        // Returns once no work is left. The coroutine refers to w and r in this frame, so it has
        // to finish before the function returns.
        io.run();
        return w;
    }

    fs::path root_;
    fs::path previous_;
};

// Checks the common shape of the error replies: the text with one newline added, sent as plain
// text that the browser must not sniff for another type.
void expectPlainError(const RecordingWriter& w, int status, std::string_view text) {
    EXPECT_EQ(w.status(), status);
    EXPECT_EQ(w.body(), std::string(text) + "\n");
    EXPECT_EQ(w.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.header("X-Content-Type-Options"), "nosniff");
}

TEST_F(ServeFileTest, ServesThePageWithItsHeaders) {
    page("<!doctype html><title>chat</title>\n");
    RecordingWriter w = serve();
    EXPECT_EQ(w.status(), 200);
    EXPECT_EQ(w.body(), "<!doctype html><title>chat</title>\n");
    EXPECT_EQ(w.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(w.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(w.header("Last-Modified"), kPageDate);
    // The 35 bytes include the final newline. Last-Modified above is the file time with its half
    // second cut off.
    EXPECT_EQ(w.header("Content-Length"), "35");
}

// The content repeats every 251 bytes, which does not divide 32 KiB, so a chunk that is lost,
// doubled or swapped changes the body. At 32768 bytes a write, 1000003 bytes take at least 31
// writes.
TEST_F(ServeFileTest, StreamsALargePageInBoundedWrites) {
    std::string big(1'000'003, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
    page(big);
    RecordingWriter w = serve();
    EXPECT_EQ(w.header("Content-Length"), "1000003");
    // Compared as a bool so that a failure does not print two strings of a million bytes.
    EXPECT_TRUE(w.body() == big);
    ASSERT_GT(w.writes().size(), 1u);
    for (std::size_t n : w.writes()) EXPECT_LE(n, 32u * 1024);
}

// The directory is still empty after the first request, so a plain remove is enough to take it
// away for the second.
TEST_F(ServeFileTest, MissingPageOrDirectory) {
    expectPlainError(serve(), 404, "404 page not found");
    fs::remove("templates");
    expectPlainError(serve(), 404, "404 page not found");
}

// Here the path fails on a component that is not a directory, a different system error from a
// missing name, yet the client must see the same 404.
TEST_F(ServeFileTest, TemplatesAsARegularFileCountsAsMissing) {
    fs::remove("templates");
    writeFile("templates", "not a directory");
    expectPlainError(serve(), 404, "404 page not found");
}

TEST_F(ServeFileTest, RefusedAccessIs403) {
    page("secret");
    fs::permissions("templates", fs::perms::none);
    // The tests may run as root, whom permissions do not stop. Dropping the
    // file-system user id of this thread drops that privilege with it.
    const int before = setfsuid(65534);
    if (setfsuid(65534) != 65534) GTEST_SKIP() << "cannot change the file-system user id";
    RecordingWriter w = serve();
    // Restored before the checks and before TearDown, which has to change permissions and delete
    // files as the original user.
    setfsuid(before);
    expectPlainError(w, 403, "403 Forbidden");
}

// Opening the link fails with too many levels of symbolic links, which is neither a missing file
// nor refused access and so falls to the general 500.
TEST_F(ServeFileTest, OtherOpenFailuresAre500) {
    fs::create_symlink("index.html", "templates/index.html");  // a link to itself
    expectPlainError(serve(), 500, "500 Internal Server Error");
}

TEST_F(ServeFileTest, EmptyPage) {
    page("");
    RecordingWriter whole = serve();
    EXPECT_EQ(whole.status(), 200);
    EXPECT_EQ(whole.header("Content-Length"), "0");
    EXPECT_EQ(whole.body(), "");

    // An empty page has no byte that a range could select, so Range is ignored and the whole,
    // empty page is sent with 200. On a page with content, a start beyond the end gives 416
    // instead.
    for (const char* range : {"bytes=0-", "bytes=5-9"}) {
        RecordingWriter w = serve({{"Range", range}});
        EXPECT_EQ(w.status(), 200) << range;
        EXPECT_EQ(w.header("Content-Length"), "0") << range;
        EXPECT_FALSE(w.headers().has("Content-Range")) << range;
    }
}

// A file time of exactly zero counts as unknown. No Last-Modified is sent, and the
// If-Modified-Since date is not compared, although it names the same second and would otherwise
// give 304.
TEST_F(ServeFileTest, NoLastModifiedForTheEpoch) {
    page("x");
    setTime("templates/index.html", 0, 0);
    RecordingWriter w = serve({{"If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"}});
    EXPECT_EQ(w.status(), 200);
    EXPECT_FALSE(w.headers().has("Last-Modified"));
    EXPECT_EQ(w.body(), "x");
}

// Content-Length still gives the size that a GET would send.
TEST_F(ServeFileTest, HeadSendsHeadersOnly) {
    page("0123456789");
    RecordingWriter w = serve({}, "HEAD");
    EXPECT_EQ(w.status(), 200);
    EXPECT_EQ(w.header("Content-Length"), "10");
    EXPECT_EQ(w.body(), "");
}

// The failure comes after status and headers are fixed, so it cannot become an error reply. The
// coroutine has to end without an exception, because serve would rethrow it here.
TEST_F(ServeFileTest, StopsQuietlyWhenTheConnectionFails) {
    page(std::string(200'000, 'a'));
    RecordingWriter failing;
    failing.failWrites = true;
    RecordingWriter w = serve({}, "GET", std::move(failing));
    EXPECT_EQ(w.status(), 200);
    EXPECT_EQ(w.header("Content-Length"), "200000");
    EXPECT_EQ(w.body(), "");
}

// The hook cuts the file to 40000 bytes after the first write, which carries at most 32768. The
// rest up to the new end is still sent and then the body stops, short of the 200000 bytes already
// announced. Later calls of the hook leave the size as it is.
TEST_F(ServeFileTest, StopsShortWhenTheFileShrinks) {
    page(std::string(200'000, 'a'));
    RecordingWriter shrinking;
    shrinking.onWrite = [] { fs::resize_file("templates/index.html", 40'000); };
    RecordingWriter w = serve({}, "GET", std::move(shrinking));
    EXPECT_EQ(w.header("Content-Length"), "200000");
    EXPECT_EQ(w.body(), std::string(40'000, 'a'));
}

// --- A directory in place of the page ------------------------------------------

TEST_F(ServeFileTest, DirectoryServesItsIndexPage) {
    fs::create_directory("templates/index.html");
    writeFile("templates/index.html/index.html", "inner page");
    // Only the inner page gets the known time; the directory keeps its time of creation. The
    // Last-Modified check thus proves that the date comes from the inner file.
    setTime("templates/index.html/index.html", kPageTime);
    RecordingWriter w = serve();
    EXPECT_EQ(w.status(), 200);
    EXPECT_EQ(w.body(), "inner page");
    EXPECT_EQ(w.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(w.header("Last-Modified"), kPageDate);
    EXPECT_EQ(w.header("Content-Length"), "10");
}

TEST_F(ServeFileTest, DirectoryWithoutIndexIsListed) {
    const fs::path dir = "templates/index.html";
    fs::create_directory(dir);
    // Each name needs its own treatment: markup characters, a space, a colon, bytes outside ASCII,
    // a text that looks like a percent escape, and a capital letter for the sort order.
    for (const char* name : {"b.txt", "a&<>\"'.txt", "a b", "x:y", "\xc3\xa9t\xc3\xa9", "%41", "Z"})
        writeFile(dir / name, "");
    fs::create_directory(dir / "sub");
    fs::create_directory(dir / "index.html");  // not a usable page
    // Has to follow the creation of the entries, since each new entry updates the directory's
    // modification time.
    setTime(dir, kPageTime);

    // Neither header has any effect on a listing: it comes whole, with 200.
    RecordingWriter w = serve({{"If-None-Match", "\"tag\""}, {"Range", "bytes=0-1"}});
    EXPECT_EQ(w.status(), 200);
    EXPECT_EQ(w.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(w.header("Last-Modified"), kPageDate);
    EXPECT_FALSE(w.headers().has("Accept-Ranges"));
    // Entries are sorted by byte value, so 'Z' comes before 'a' and the byte 0xC3 comes last. The
    // link is percent-encoded and the visible text is HTML-escaped. "%41" becomes "%2541", or it
    // would decode to "A"; "x:y" gets "./" in front, or "x" would be read as a URL scheme.
    // Directories end in a slash.
    EXPECT_EQ(w.body(),
              "<pre>\n"
              "<a href=\"%2541\">%41</a>\n"
              "<a href=\"Z\">Z</a>\n"
              "<a href=\"a%20b\">a b</a>\n"
              "<a href=\"a&%3C%3E%22%27.txt\">a&amp;&lt;&gt;&#34;&#39;.txt</a>\n"
              "<a href=\"b.txt\">b.txt</a>\n"
              "<a href=\"index.html/\">index.html/</a>\n"
              "<a href=\"sub/\">sub/</a>\n"
              "<a href=\"./x:y\">x:y</a>\n"
              "<a href=\"%C3%A9t%C3%A9\">\xc3\xa9t\xc3\xa9</a>\n"
              "</pre>\n");
}

// On a page file, the If-None-Match tag would override the date and give 200, and the If-Match tag
// would give 412. On a listing both are ignored and the date alone decides.
TEST_F(ServeFileTest, DirectoryListingHonoursOnlyIfModifiedSince) {
    fs::create_directory("templates/index.html");
    setTime("templates/index.html", kPageTime);

    RecordingWriter current = serve({{"If-Modified-Since", kPageDate}, {"If-None-Match", "\"tag\""}});
    EXPECT_EQ(current.status(), 304);
    EXPECT_EQ(current.body(), "");
    EXPECT_FALSE(current.headers().has("Content-Type"));

    RecordingWriter older = serve({{"If-Modified-Since", formatHttpDate(kPageTime - 1)}, {"If-Match", "\"x\""}});
    EXPECT_EQ(older.status(), 200);
    EXPECT_EQ(older.body(), "<pre>\n</pre>\n");
}

// --- Conditional requests ---------------------------------------------------------

struct ConditionCase {
    // Becomes part of the test name, so it may hold only letters, digits and underscores and must
    // be unique in the table.
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
};

// Takes WithParamInterface rather than TestWithParam, because the fixture already derives from
// ::testing::Test and a second such base would be ambiguous.
class Conditions : public ServeFileTest, public ::testing::WithParamInterface<ConditionCase> {};

TEST_P(Conditions, Evaluate) {
    page("0123456789");
    RecordingWriter w = serve(GetParam().headers);
    // Fatal on a mismatch, because the checks below are chosen by the status.
    ASSERT_EQ(w.status(), GetParam().status);
    EXPECT_EQ(w.header("Last-Modified"), kPageDate);
    if (w.status() == 200) {
        EXPECT_EQ(w.body(), "0123456789");
        return;
    }
    // 304 and 412 carry no body; 304 not even the entity's headers.
    EXPECT_EQ(w.body(), "");
    EXPECT_FALSE(w.headers().has("Content-Length"));
    EXPECT_FALSE(w.headers().has("Content-Type"));
}

// The nearest dates that differ from the page's once its time is cut to whole seconds. The file is
// really at kPageTime plus half a second, so without the cut an If-Modified-Since equal to
// kPageDate would look older than the file and give 200 instead of 304.
const std::string kSecondEarlier = formatHttpDate(kPageTime - 1);
const std::string kSecondLater = formatHttpDate(kPageTime + 1);

// No entity tag matches the page; only "*" does. If-Match goes before If-Unmodified-Since, and
// both go before If-None-Match, which goes before If-Modified-Since. Reading a tag list stops at
// the first malformed tag, so the star in "a, *" is never reached. An empty If-None-Match counts
// as absent, and a date that does not parse is ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, Conditions,
    ::testing::Values(
        ConditionCase{"none", {}, 200},
        ConditionCase{"ims_equal", {{"If-Modified-Since", kPageDate}}, 304},
        ConditionCase{"ims_later", {{"If-Modified-Since", kSecondLater}}, 304},
        ConditionCase{"ims_second_earlier", {{"If-Modified-Since", kSecondEarlier}}, 200},
        ConditionCase{"ims_rfc850", {{"If-Modified-Since", "Tuesday, 14-Nov-23 22:13:20 GMT"}}, 304},
        ConditionCase{"ims_asctime", {{"If-Modified-Since", "Tue Nov 14 22:13:20 2023"}}, 304},
        ConditionCase{"ims_unparsable", {{"If-Modified-Since", "yesterday"}}, 200},
        ConditionCase{"inm_star", {{"If-None-Match", "*"}}, 304},
        ConditionCase{"inm_star_after_tags", {{"If-None-Match", "\"a\", W/\"b\" ,*"}}, 304},
        ConditionCase{"inm_star_after_malformed", {{"If-None-Match", "a, *"}}, 200},
        ConditionCase{"inm_tag_beats_ims", {{"If-None-Match", "\"a\""}, {"If-Modified-Since", kPageDate}}, 200},
        ConditionCase{"inm_empty_lets_ims", {{"If-None-Match", ""}, {"If-Modified-Since", kPageDate}}, 304},
        ConditionCase{"im_tag", {{"If-Match", "\"a\""}}, 412},
        ConditionCase{"im_star", {{"If-Match", "*"}}, 200},
        ConditionCase{"im_star_after_tag", {{"If-Match", "\"a\",*"}}, 200},
        ConditionCase{"im_star_after_malformed", {{"If-Match", "\"a, *"}}, 412},
        ConditionCase{"im_star_hides_ius", {{"If-Match", "*"}, {"If-Unmodified-Since", kSecondEarlier}}, 200},
        ConditionCase{"ius_second_earlier", {{"If-Unmodified-Since", kSecondEarlier}}, 412},
        ConditionCase{"ius_equal", {{"If-Unmodified-Since", kPageDate}}, 200},
        ConditionCase{"ius_unparsable", {{"If-Unmodified-Since", "soon"}}, 200},
        ConditionCase{"im_before_inm", {{"If-Match", "\"a\""}, {"If-None-Match", "*"}}, 412},
        ConditionCase{"ius_before_inm", {{"If-Unmodified-Since", kSecondEarlier}, {"If-None-Match", "*"}}, 412}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Byte ranges on a 100-byte page -----------------------------------------------

struct RangeReplyCase {
    const char* name;
    const char* range;
    int status;
    const char* contentRange;  // "" when absent
    std::int64_t from, to;     // the body is bytes [from, to) of the page (when not an error)
    const char* error = "";    // the 416 text
};

class Ranges : public ServeFileTest, public ::testing::WithParamInterface<RangeReplyCase> {};

// Content-Range names the last byte inclusively while the table's end is exclusive: "bytes
// 90-99/100" goes with from 90 and to 100.
TEST_P(Ranges, Reply) {
    const RangeReplyCase& c = GetParam();
    page(hundredBytes());
    RecordingWriter w = serve({{"Range", c.range}});
    ASSERT_EQ(w.status(), c.status);
    EXPECT_EQ(w.header("Content-Range"), c.contentRange);
    EXPECT_EQ(w.header("Last-Modified"), kPageDate);
    // The error reply keeps Last-Modified, checked above, but takes on the plain-text type and
    // drops Accept-Ranges.
    if (c.status == 416) {
        expectPlainError(w, 416, c.error);
        EXPECT_FALSE(w.headers().has("Accept-Ranges"));
        return;
    }
    const std::string want = hundredBytes().substr(c.from, c.to - c.from);
    EXPECT_EQ(w.body(), want);
    EXPECT_EQ(w.header("Content-Length"), std::to_string(want.size()));
    EXPECT_EQ(w.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(w.header("Accept-Ranges"), "bytes");
}

// The suffix -10 starts at 100 - 10 = 90, and an end of 200 is cut to 99. A range that is well
// formed but starts at 100 gives 416 with the page size in Content-Range; one that cannot be read
// gives 416 without that header. "0-99,0-99" asks for 200 bytes of a 100-byte page, so the whole
// page is sent instead.
INSTANTIATE_TEST_SUITE_P(
    HundredBytePage, Ranges,
    ::testing::Values(RangeReplyCase{"first_ten", "bytes=0-9", 206, "bytes 0-9/100", 0, 10},
                      RangeReplyCase{"suffix", "bytes=-10", 206, "bytes 90-99/100", 90, 100},
                      RangeReplyCase{"clamped", "bytes=90-200", 206, "bytes 90-99/100", 90, 100},
                      RangeReplyCase{"beyond", "bytes=100-", 416, "bytes */100", 0, 0,
                                     "invalid range: failed to overlap"},
                      RangeReplyCase{"backwards", "bytes=5-2", 416, "", 0, 0, "invalid range"},
                      RangeReplyCase{"other_unit", "items=0-1", 416, "", 0, 0, "invalid range"},
                      RangeReplyCase{"more_than_the_file", "bytes=0-99,0-99", 200, "", 0, 100},
                      RangeReplyCase{"empty_header", "", 200, "", 0, 100}),
    [](const auto& info) { return std::string(info.param.name); });

// The parts come in the order asked for, not sorted by position: 5-6 stands before 0-1.
TEST_F(ServeFileTest, SeveralRangesAreMultipart) {
    page(hundredBytes());
    RecordingWriter w = serve({{"Range", "bytes=5-6, 0-1"}});
    ASSERT_EQ(w.status(), 206);
    std::smatch m;
    // A named copy, because the match results point into this string and it is compared again at
    // the end.
    const std::string type(w.header("Content-Type"));
    ASSERT_TRUE(std::regex_match(type, m, std::regex("multipart/byteranges; boundary=([0-9a-f]{60})"))) << type;
    const std::string b = m[1];
    const std::string want = "--" + b + "\r\n" +
                             "Content-Range: bytes 5-6/100\r\n"
                             "Content-Type: text/html; charset=utf-8\r\n"
                             "\r\n" +
                             hundredBytes().substr(5, 2) + "\r\n" +
                             "--" + b + "\r\n" +
                             "Content-Range: bytes 0-1/100\r\n"
                             "Content-Type: text/html; charset=utf-8\r\n"
                             "\r\n" +
                             hundredBytes().substr(0, 2) + "\r\n" +
                             "--" + b + "--\r\n";
    EXPECT_EQ(w.body(), want);
    // The length covers the boundaries and part headers too, so it has to be worked out before the
    // first part is sent.
    EXPECT_EQ(w.header("Content-Length"), std::to_string(want.size()));
    EXPECT_FALSE(w.headers().has("Content-Range"));

    // A fresh boundary for every reply.
    RecordingWriter again = serve({{"Range", "bytes=5-6, 0-1"}});
    EXPECT_NE(again.header("Content-Type"), type);
}

// The ranges ask for 100000 + 150000 bytes, less than the 300000 of the page, so the reply stays
// multipart. Each part is larger than one write, which tests the seams between chunks and part
// headers.
TEST_F(ServeFileTest, MultipartOfALargePageIsExact) {
    std::string big(300'000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 253);
    page(big);
    RecordingWriter w = serve({{"Range", "bytes=-100000,10-150009"}});
    ASSERT_EQ(w.status(), 206);
    // Cuts off "multipart/byteranges; boundary=", which is 31 characters long.
    const std::string b = std::string(w.header("Content-Type")).substr(31);
    const std::string want = "--" + b + "\r\nContent-Range: bytes 200000-299999/300000\r\n" +
                             "Content-Type: text/html; charset=utf-8\r\n\r\n" + big.substr(200000) + "\r\n" +
                             "--" + b + "\r\nContent-Range: bytes 10-150009/300000\r\n" +
                             "Content-Type: text/html; charset=utf-8\r\n\r\n" + big.substr(10, 150000) +
                             "\r\n--" + b + "--\r\n";
    EXPECT_TRUE(w.body() == want);
    EXPECT_EQ(w.header("Content-Length"), std::to_string(want.size()));
    for (std::size_t n : w.writes()) EXPECT_LE(n, 32u * 1024);
}

struct IfRangeCase {
    const char* name;
    // Sent along with "bytes=0-9". Status 206 means that the range was honoured, 200 that the
    // whole page came instead.
    std::string ifRange;
    int status;
};

class IfRange : public ServeFileTest, public ::testing::WithParamInterface<IfRangeCase> {};

TEST_P(IfRange, DecidesOnTheRange) {
    page(hundredBytes());
    RecordingWriter w = serve({{"Range", "bytes=0-9"}, {"If-Range", GetParam().ifRange}});
    EXPECT_EQ(w.status(), GetParam().status);
    EXPECT_EQ(w.body().size(), GetParam().status == 206 ? 10u : 100u);
}

// The date has to equal the page's to the second. A later date fails too, unlike
// If-Modified-Since, where later still counts as current. An empty value counts as absent, while
// tags and unreadable values turn the range off.
INSTANTIATE_TEST_SUITE_P(Table, IfRange,
                         ::testing::Values(IfRangeCase{"same_date", kPageDate, 206},
                                           IfRangeCase{"same_date_rfc850", "Tuesday, 14-Nov-23 22:13:20 GMT", 206},
                                           IfRangeCase{"empty", "", 206},
                                           IfRangeCase{"second_earlier", kSecondEarlier, 200},
                                           IfRangeCase{"second_later", kSecondLater, 200},
                                           IfRangeCase{"entity_tag", "\"abc\"", 200},
                                           IfRangeCase{"weak_tag", "W/\"abc\"", 200},
                                           IfRangeCase{"unparsable", "garbage", 200}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
