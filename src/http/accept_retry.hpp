// What the accept loop does when accepting a connection fails.
//
// A failure for want of a descriptor in the process's own table closes the
// accept gate (accept_gate.hpp) instead. Failures the system reports as
// passing (the system's table full, out of memory, a connection aborted
// before it was taken, an interrupted call) are retried after a pause: 5 ms
// after the first in a row, doubling up to 1 s, and logged as "http: Accept
// error: TEXT; retrying in 5ms". A successful accept starts the count again.
// Any other failure ends serving.
#pragma once

#include <chrono>
#include <string>
#include <system_error>

bool isTemporaryAcceptError(const std::error_code& ec);

// No descriptor to be had: the process's table or the system's is full.
bool isDescriptorShortage(const std::error_code& ec);

class AcceptBackoff {
public:
    // The pause after one more failure in a row.
    std::chrono::milliseconds next();
    void reset() { delay_ = std::chrono::milliseconds::zero(); }

private:
    std::chrono::milliseconds delay_{0};
};

// "5ms", "640ms", "1s".
std::string formatDelay(std::chrono::milliseconds d);
