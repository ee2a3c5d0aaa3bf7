// getMessageTemplate: renders one chat message into the HTML fragment that
// every participant receives, through templates/message.html.
#pragma once

#include <string>

#include "chat/message.hpp"

// Reads the template afresh, so an edit takes effect at the next rendering.
// A template that cannot be read, parsed, escaped or executed ends the
// process with one log line and exit status 1.
std::string getMessageTemplate(const Message& msg);
