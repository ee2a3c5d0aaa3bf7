// Message: one chat message as the hub stores it and the template renders it.
// Made by a client's read pump, never changed afterwards, kept in the history
// for the life of the process. Its JSON keys are "clientID" and "text".
#pragma once

#include <memory>
#include <string>
#include <vector>

struct Message {
    std::string ClientID;  // the sender's client identifier
    std::string Text;      // what the sender wrote
};

// Messages one read pump read in one pass, oldest first: handed to the hub
// together.
using MessageRun = std::vector<std::shared_ptr<const Message>>;
