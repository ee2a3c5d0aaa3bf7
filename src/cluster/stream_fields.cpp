/*
 * Walks the nested arrays of an XREAD reply and collects views of the ids and fields without
 * copying their text. streamEntries() opens the outer levels and entryOf() reads each entry; the
 * first malformed one fails the whole reply, so a caller never gets part of a batch.
 */
#include "cluster/stream_fields.hpp"

#include <hiredis.h>

namespace {

bool isArray(const redisReply* r, std::size_t size) { return r->type == REDIS_REPLY_ARRAY && r->elements == size; }

bool isString(const redisReply* r) { return r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS; }

std::string_view view(const redisReply* r) { return {r->str, r->len}; }

// One entry: [id, [field, value, field, value, ...]].
Result<StreamEntry> entryOf(const redisReply* r) {
    if (!isArray(r, 2) || !isString(r->element[0]) || r->element[1]->type != REDIS_REPLY_ARRAY)
        return Error{"redis: unexpected stream entry"};
    StreamEntry entry{.id = view(r->element[0]), .fields = {}};
    const redisReply* fields = r->element[1];
    entry.fields.reserve(fields->elements / 2);
    // Takes the elements in pairs: five of them give two fields, and the last name, which has no
    // value, is left out.
    for (std::size_t i = 0; i + 1 < fields->elements; i += 2) {
        const redisReply* name = fields->element[i];
        const redisReply* value = fields->element[i + 1];
        if (!isString(name) || !isString(value)) return Error{"redis: unexpected stream entry field"};
        entry.fields.emplace_back(view(name), view(value));
    }
    return entry;
}

}  // namespace

Result<std::vector<StreamEntry>> streamEntries(const redisReply& reply) {
    std::vector<StreamEntry> entries;
    // Has to come before the shape check, which would refuse nil; a read that found nothing is a
    // success with no entries.
    if (reply.type == REDIS_REPLY_NIL) return entries;
    // [[name, [entry, entry, ...]]]
    if (!isArray(&reply, 1) || !isArray(reply.element[0], 2) || reply.element[0]->element[1]->type != REDIS_REPLY_ARRAY)
        return Error{"redis: unexpected reply to XREAD"};
    const redisReply* list = reply.element[0]->element[1];
    entries.reserve(list->elements);
    for (std::size_t i = 0; i < list->elements; ++i) {
        auto entry = entryOf(list->element[i]);
        if (!entry) return entry.error();
        entries.push_back(std::move(*entry));
    }
    return entries;
}
