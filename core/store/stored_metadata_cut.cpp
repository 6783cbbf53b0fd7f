#include "core/store/stored_metadata_cut.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "core/db/transaction.h"
#include "core/store/metadata.h"
#include "core/store/metadata_limits.h"
#include "core/text/utf8.h"

namespace kesta {

namespace {

// The database's user_version counts the one-time steps done on it; this is the first.
constexpr std::int64_t kMetadataCutVersion = 1;

// A stored text shorter than this cannot be over any limit: one over-long text takes
// more bytes, and so do more than kMaxListEntries entries of a list (two quotes and a
// comma each). Shorter rows, nearly all of a library, are not read at all.
constexpr std::int64_t kShortestOverLimit = static_cast<std::int64_t>(std::min(kMaxNameBytes, 2 * kMaxListEntries));

struct Cut {
  std::int64_t id;
  std::string uuid;
  std::string metadata;
};

// What the line names the book by: its title as now kept, short enough to read.
std::string book_name(const std::string& metadata) {
  auto parsed = parse_metadata(metadata);
  if (!parsed.ok()) return std::string();
  return std::string(utf8_prefix(parsed->title, 80));
}

}  // namespace

std::optional<std::string> metadata_text_cut_to_limits(std::string_view stored) {
  auto parsed = parse_metadata(stored);
  if (!parsed.ok()) return std::nullopt;
  Metadata metadata = std::move(parsed).value();
  if (!cut_metadata_to_limits(metadata)) return std::nullopt;
  auto text = metadata_json(metadata);
  if (!text.ok()) return std::nullopt;
  return std::move(text).value();
}

CoreResult<void> cut_stored_metadata_once(db::Connection& conn) {
  std::int64_t version = TRY(conn.query_value<std::int64_t>("PRAGMA user_version")).value_or(0);
  if (version >= kMetadataCutVersion) return {};

  std::vector<Cut> cuts;
  {
    db::Statement rows =
        TRY(conn.prepare("SELECT id, uuid, metadata FROM books WHERE typeof(metadata) = 'text' AND "
                         "length(CAST(metadata AS BLOB)) >= ?1"));
    TRY(rows.bind(1, kShortestOverLimit));
    while (TRY(rows.step())) {
      std::optional<std::string> cut = metadata_text_cut_to_limits(TRY(rows.get<std::string_view>(2)));
      if (!cut) continue;
      auto uuid = rows.get<std::string>(1);
      cuts.push_back(
          {TRY(rows.get<std::int64_t>(0)), uuid.ok() ? std::move(uuid).value() : std::string(), std::move(*cut)});
    }
  }
  TRY(db::in_transaction(conn, [&]() -> CoreResult<void> {
    for (const Cut& cut : cuts)
      TRY(conn.execute_cached("UPDATE books SET metadata = ?1 WHERE id = ?2", cut.metadata, cut.id));
    return conn.execute_batch("PRAGMA user_version = " + std::to_string(kMetadataCutVersion));
  }));
  for (const Cut& cut : cuts) {
    std::string line = metadata_cut_note("The book \"" + book_name(cut.metadata) + "\" (" +
                                         std::string(utf8_prefix(cut.uuid, 80)) + ")");
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  return {};
}

}  // namespace kesta
