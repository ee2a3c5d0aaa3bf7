/*
 * Turns a raw stream entry into a chat message: knownFields() sorts the fields a node reads into
 * slots, and readChatEntry() then checks the slots in a fixed order and returns the reason for the
 * first one that fails. The slots are views of the entry's text, copied into strings for the
 * result.
 */
#include "cluster/stream_entry.hpp"

#include <charconv>

#include "base/utf8.hpp"
#include "base/uuid.hpp"

namespace {

// The fields a node reads, each at most once in an entry.
struct KnownFields {
    std::optional<std::string_view> sender, text, node, seq;

    // The pointer leads into this object, so it must not be used after the object is moved or
    // gone. Null marks a field to ignore.
    std::optional<std::string_view>* slotFor(std::string_view name) {
        if (name == senderField) return &sender;
        if (name == textField) return &text;
        if (name == nodeField) return &node;
        if (name == seqField) return &seq;
        return nullptr;
    }
};

Result<KnownFields> knownFields(const StreamEntry& entry) {
    KnownFields known;
    for (const auto& [name, value] : entry.fields) {
        std::optional<std::string_view>* slot = known.slotFor(name);
        if (slot == nullptr) continue;
        // Tests whether the slot is filled, not whether its value is empty: an empty text followed
        // by a second one is still given twice.
        if (*slot) return Error{std::string(name) + " given twice"};
        *slot = value;
    }
    return known;
}

// A decimal number from 1 up to 2^64 - 1, written without sign or leading zero.
std::optional<std::uint64_t> sequenceNumber(std::string_view text) {
    // Refuses "0" as well as "007", so each number has one spelling. A sign fails in from_chars,
    // and so does 18446744073709551616, one more than the type holds.
    if (text.empty() || text[0] == '0') return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return n;
}

Result<std::optional<MessageOrigin>> originOf(const KnownFields& known) {
    // Neither field present is a success without an origin; one without the other is a failure, so
    // half an identity is never passed on.
    if (!known.node && !known.seq) return std::optional<MessageOrigin>{};
    if (!known.seq) return Error{std::string(nodeField) + " without " + std::string(seqField)};
    if (!known.node) return Error{std::string(seqField) + " without " + std::string(nodeField)};
    if (!hasUuidForm(*known.node)) return Error{std::string(nodeField) + " is not an identifier"};
    auto seq = sequenceNumber(*known.seq);
    if (!seq) return Error{std::string(seqField) + " is not a sequence number"};
    return std::optional<MessageOrigin>{MessageOrigin{std::string(*known.node), *seq}};
}

}  // namespace

Result<ChatEntry> readChatEntry(const StreamEntry& entry) {
    auto known = knownFields(entry);
    if (!known) return known.error();
    if (!known->sender) return Error{"no " + std::string(senderField)};
    if (!hasUuidForm(*known->sender)) return Error{std::string(senderField) + " is not a client identifier"};
    if (!known->text) return Error{"no " + std::string(textField)};
    // Counts the bytes as received, before mending. U+FFFD takes three bytes, so a text of 4096
    // invalid bytes passes and becomes 12288 bytes long.
    if (known->text->size() > maxTextBytes)
        return Error{std::string(textField) + " longer than " + std::to_string(maxTextBytes) + " bytes"};
    auto origin = originOf(*known);
    if (!origin) return origin.error();

    std::string_view text = *known->text;
    return ChatEntry{
        .message = Message{std::string(*known->sender), validUtf8(text) ? std::string(text) : mendUtf8(text)},
        .origin = std::move(*origin),
    };
}
