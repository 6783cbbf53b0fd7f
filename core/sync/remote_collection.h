// Making the collections table agree with the change log's collection entries: a
// collection is created or renamed, deleted when it was deleted or merged into another
// one, and its members set to the books its entry names. Two collections whose names
// differ only in case cannot both exist, so a pulled collection that meets a local one
// of the same name key has the two entries merged; one survives on every device.
// Every step is safe to repeat: callers apply every collection key, not only changed
// ones. Library lock held, inside the caller's transaction; the caller saves the log.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/core_error.h"
#include "core/store/library.h"
#include "core/sync/sync_log.h"

namespace kesta::sync {

// The keys of every collection entry, in log order (deleted and merged ones too).
std::vector<std::string> collection_item_keys(const SyncLog& log);

// Whether a collection the library lacks can be made from the entry: it has a text
// "name". Another device's answers may bring a collection's members before its name;
// until the name comes it stays only in the log, and its absence here is no deletion.
bool can_make_collection(const LogEntry& entry);

// `now` stamps the "into" of a clash merge. Only database errors occur.
CoreResult<void> apply_remote_collection(SyncLog& log, Library& library, std::string_view uuid, std::int64_t now);

// The member books of a collection entry ("m:<uuid>" holding true), each resolved to
// the book that survives merges; in byte order, each once.
std::set<std::string> member_uuids(const SyncLog& log, const LogEntry& entry);

}  // namespace kesta::sync
