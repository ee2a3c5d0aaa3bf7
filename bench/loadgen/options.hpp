// Command-line options of the load generator, one struct for every mode.
#pragma once

#include <string>

struct Options {
    std::string mode;            // fanout, join, idle or replay
    int port = 0;
    int splitPort = 0;           // fanout, idle: when set, every odd-numbered client connects here instead
    std::string path = "/ws";
    int clients = 1;             // fanout, idle: connections held
    long messages = 1000;        // fanout: messages the sender sends
    int window = 16;             // fanout, replay: messages in flight at most
    int payloadBytes = 50;       // size of the JSON payload {"text":"m<seq>x..."}
    char marker = 'm';           // the letter that begins each marker
    double hold = 10;            // idle: seconds the connections are held; replay: each pause
    long history = 10000;        // replay: messages stored before the newcomer joins
    long checkpoint = 0;         // replay: store this many first and pause (0: no pause)
    int joinEveryMs = 10;        // join: a newcomer joins this often during the flood
    int concurrency = 256;       // handshakes in progress at once
    double connectTimeout = 120; // seconds allowed for connecting every client
    double stall = 15;           // seconds without a marker that end a run
    double timeout = 300;        // hard limit of a measured phase, seconds
    int settleMs = 300;          // pause between the last handshake and the first send
};

// Parses argv; on a bad or missing option prints the usage and exits with 2.
Options parseOptions(int argc, char** argv);
