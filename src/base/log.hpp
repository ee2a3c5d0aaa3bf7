// The process logger and the ways the process ends by itself.
//
// Every line goes to standard error as "YYYY/MM/DD HH:MM:SS message", local
// time, with a line feed added only when the message lacks one. A line is
// written whole with one write(2) under a process-wide lock, so lines from
// different threads never interleave.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

// Formats one log line for the given time: the date/time prefix, the message,
// and a line feed unless the message already ends with one.
std::string formatLogLine(std::string_view message, std::time_t when);

// Writes one line to the log.
void logLine(std::string_view message);

// Lines gathered to go to the log together: each formatted as logLine would
// format it when it is added, all of them written with one write(2) under
// the lock. A read pump logs a burst of messages this way, one system call
// for the burst instead of one per line; the lines and their order are the
// same as with logLine.
class LogLines {
public:
    void add(std::string_view message);
    // Writes what was added, if anything, and starts empty again.
    void write();
    bool empty() const { return text_.empty(); }

private:
    std::string text_;
};

// Sends the log to another file descriptor (tests capture it through a pipe).
void setLogFd(int fd);

// Logs the message and ends the process at once with status 1: no clean-up,
// no destructors, no orderly close of anything.
[[noreturn]] void fatal(std::string_view message);

// An unexpected failure outside an HTTP request: "panic: TEXT", an empty
// line and the calling thread's stack, then exit status 2.
[[noreturn]] void panic(std::string_view text);

// Makes an exception that escapes any thread (the hub, an event loop, main)
// end the process through panic() with the exception's text.
void panicOnUncaughtException();

// The calling thread's call stack as text, at most maxBytes long.
std::string stackTrace(std::size_t maxBytes = 65536);
