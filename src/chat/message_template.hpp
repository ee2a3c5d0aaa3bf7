// The message template: templates/message.html, which turns one chat
// message into the HTML fragment every participant receives.
//
// The file is read afresh for every use, so an edit takes effect at the next
// rendering; a template that cannot be read, parsed, escaped or executed
// ends the process with one log line and exit status 1. A descriptor table
// with no room left is not "cannot be read": the read then uses the
// descriptor reserve (base/descriptor_reserve.hpp).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "chat/message.hpp"

// One rendered message: the bytes a recipient gets, shared by every
// recipient of a broadcast and never changed.
using Rendering = std::shared_ptr<const std::string>;

// templates/message.html as read at one moment. Readings of the same bytes
// share one parse, so two equal MessageTemplates render every message alike
// and a rendering made with one is what the other would make.
class MessageTemplate {
public:
    using RenderFunction = std::function<std::string(const Message&)>;

    // Reads the file now; a file that stat() shows unchanged and settled
    // since it was last read here (base/file_identity.hpp) is not read again.
    static MessageTemplate load();

    // A template that renders with `render`; equal only to its own copies.
    explicit MessageTemplate(std::shared_ptr<const RenderFunction> render) : render_(std::move(render)) {}

    std::string render(const Message& msg) const { return (*render_)(msg); }

    bool operator==(const MessageTemplate&) const = default;

private:
    std::shared_ptr<const RenderFunction> render_;
};

// Reads the template and renders one message with it.
std::string getMessageTemplate(const Message& msg);
