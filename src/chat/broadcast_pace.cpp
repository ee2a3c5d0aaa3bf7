/*
 * Sleeps only for what remains of slowInterval since the last slowed broadcast.
 */
#include "chat/broadcast_pace.hpp"

#include <thread>

void BroadcastPace::beforeBroadcast(std::size_t mostWaiting) {
    if (mostWaiting < farBehind) return;
    std::this_thread::sleep_until(lastSlow_ + slowInterval);
    lastSlow_ = Clock::now();
}
