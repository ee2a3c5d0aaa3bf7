// The three measurements. Each prints one RESULT line and returns the
// process's exit status: 0 when the run completed, 1 when it did not.
#pragma once

#include "options.hpp"

int runFanout(const Options& o);  // N clients, one sender: deliveries/s and latency (join: newcomers too)
int runIdle(const Options& o);    // N clients held, pings answered
int runReplay(const Options& o);  // H messages stored, then one newcomer timed
