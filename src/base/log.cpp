/*
 * Turns messages into timestamped text and writes it to one shared descriptor. The text is built
 * before logMutex is taken, so the lock covers little more than the write itself. LogLines gathers
 * its lines without the lock and needs it only in write(). fatal and panic write in the same way
 * and then leave through _exit, and an uncaught exception reaches panic through the terminate
 * handler.
 */
#include "base/log.hpp"

#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace {

std::mutex logMutex;
int logFd = 2;

// write(2) may take fewer bytes than offered: if 60 of 100 go out, the loop offers the other 40.
// The caller holds logMutex, which keeps such pieces together.
void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere left to report a failing log
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string formatLogLine(std::string_view message, std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char prefix[32];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024/01.
    int n = std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                          local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string line;
    line.reserve(static_cast<std::size_t>(n) + message.size() + 1);
    line.append(prefix, static_cast<std::size_t>(n));
    line.append(message);
    // The empty test must come first, as back() on an empty view is undefined.
    if (message.empty() || message.back() != '\n') line.push_back('\n');
    return line;
}

void logLine(std::string_view message) {
    std::string line = formatLogLine(message, std::time(nullptr));
    std::lock_guard lock(logMutex);
    writeAll(logFd, line);
}

// The time is that of adding, not of the later write.
void LogLines::add(std::string_view message) { text_.append(formatLogLine(message, std::time(nullptr))); }

void LogLines::write() {
    if (text_.empty()) return;
    {
        std::lock_guard lock(logMutex);
        writeAll(logFd, text_);
    }
    text_.clear();
}

void setLogFd(int fd) {
    std::lock_guard lock(logMutex);
    logFd = fd;
}

void fatal(std::string_view message) {
    std::string line = formatLogLine(message, std::time(nullptr));
    // Held to the end, so the fatal line is the log's last: another thread
    // may go on for a while (a sanitizer's runtime takes its time in _exit).
    logMutex.lock();
    writeAll(logFd, line);
    ::_exit(1);
}

void panic(std::string_view text) {
    std::string report = "panic: ";
    report.append(text);
    report.append("\n\n");
    report.append(stackTrace());
    {
        std::lock_guard lock(logMutex);
        writeAll(logFd, report);
    }
    ::_exit(2);
}

void panicOnUncaughtException() {
    std::set_terminate([] {
        std::exception_ptr current = std::current_exception();
        // rethrow_exception needs a non-null pointer, so this case must end here.
        if (!current) panic("terminate called without an active exception");
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            panic(e.what());
        } catch (...) {
            panic("unknown exception");
        }
    });
}

std::string stackTrace(std::size_t maxBytes) {
    void* frames[128];
    int depth = ::backtrace(frames, 128);
    char** symbols = ::backtrace_symbols(frames, depth);
    std::string trace;
    for (int i = 1; i < depth; ++i) {  // frame 0 is this function
        // backtrace_symbols returns null when it cannot allocate; each frame then shows as "?".
        std::string_view line = symbols ? symbols[i] : "?";
        if (trace.size() + line.size() + 1 > maxBytes) break;
        trace.append(line);
        trace.push_back('\n');
    }
    // The array and its strings are one malloc block, so one free releases both.
    std::free(symbols);
    return trace;
}
