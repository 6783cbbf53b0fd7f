/*
 * Exchanges changed rows with the server in cycles and reads its answers strictly. In each cycle
 * sync_rows collects pending items and metadata under the library lock, sends them with the lock
 * released, then locks again and applies the answer if the metadata is still the same. An answer
 * is checked in full before that, so a malformed one writes nothing to the library. The metadata
 * is read anew for each cycle, which supplies the cursor and notices changed settings.
 */
#include "app/sync/row_exchange.h"

#include <utility>

#include "app/account/credentials.h"
#include "app/account/server_client.h"
#include "app/sync/sync_state.h"
#include "core/sync/sync_log.h"

namespace kesta::app {

namespace {

using sync::Item;
using sync::SyncMeta;

// An absent value is written as null rather than left out, so the body has the same keys before
// and after the first sync.
void append_optional_text(std::string& out, const std::optional<std::string>& text) {
  if (text)
    append_json_string(out, *text);
  else
    out += "null";
}

// The pointer leads into `object` and is valid only as long as that is. A hit leaves `problem`
// alone and a miss overwrites it, so after several calls it names the last missing key.
const Json* required(const Json& object, std::string_view key, std::string& problem) {
  auto found = object.find(key);
  if (found == object.end()) {
    problem = "missing field `" + std::string(key) + "`";
    return nullptr;
  }
  return &*found;
}

bool is_whole(const Json& value) { return value.is_number_integer(); }

// Call only after is_whole and fits_i64: an unsigned value above the signed maximum would turn
// negative in the cast.
std::int64_t whole(const Json& value) {
  return value.is_number_unsigned() ? static_cast<std::int64_t>(value.get<std::uint64_t>()) : value.get<std::int64_t>();
}

// 9223372036854775807 passes and 9223372036854775808 does not; signed values are in range by their
// type.
bool fits_i64(const Json& value) {
  return !value.is_number_unsigned() ||
         value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

Result<Item, std::string> read_item(const Json& value) {
  if (!value.is_object()) return fail(std::string("an item is not an object"));
  std::string problem;
  const Json* kind = required(value, "kind", problem);
  // Each lookup depends on the one before, so `fields` is null if any key is missing and `problem`
  // names the first.
  const Json* key = kind ? required(value, "key", problem) : nullptr;
  const Json* fields = key ? required(value, "fields", problem) : nullptr;
  if (!fields) return fail(std::move(problem));
  if (!kind->is_string() || !key->is_string()) return fail(std::string("an item's kind or key is not a text"));
  if (!fields->is_object()) return fail(std::string("an item's fields are not an object"));
  Item item{kind->get<std::string>(), key->get<std::string>(), {}};
  for (auto field = fields->begin(); field != fields->end(); ++field) {
    const Json& pair = field.value();
    // The size is tested before pair[1] is touched. A field "title" holding ["x",5] becomes the
    // canonical text of "x" with stamp 5.
    if (!pair.is_array() || pair.size() != 2 || !is_whole(pair[1]) || !fits_i64(pair[1]))
      return fail("the field `" + field.key() + "` is not a value and a stamp");
    item.fields.insert_or_assign(field.key(), sync::Stamped{sync::canonical_json(pair[0]), whole(pair[1])});
  }
  return item;
}

// The outcome of one request: the answer, or the sentence of what went wrong.
Result<SyncAnswer, std::string> send_sync(const std::string& session, std::string body) {
  HttpRequest request{
      "POST", "/v1/sync", {{"Content-Type", "application/json"}, {"X-Kesta-Session", session}}, std::move(body)};
  auto reply = send_for_text(request);
  if (!reply.ok()) return fail(unreachable_message(reply.error()));
  auto decoded = logged_out_rule(decode_reply(*reply));
  if (!decoded.ok()) return fail(std::move(decoded).error());
  auto answer = read_sync_answer(*decoded);
  if (!answer.ok()) return fail(nonsense_sentence(answer.error()));
  return answer;
}

}  // namespace

// Written by hand, so the order of the appends is the key order, inside each item too. With
// nothing bound and no items, since 0 gives {"account":null,"items":[],"library":null,"since":0}.
std::string sync_request_body(const SyncMeta& meta, const std::vector<Item>& items, std::int64_t since) {
  std::string out = "{\"account\":";
  append_optional_text(out, meta.account);
  out += ",\"items\":[";
  bool first = true;
  for (const Item& item : items) {
    if (!first) out += ',';
    first = false;
    out += "{\"fields\":";
    out += sync::item_fields_text(item.fields);
    out += ",\"key\":";
    append_json_string(out, item.key);
    out += ",\"kind\":";
    append_json_string(out, item.kind);
    out += '}';
  }
  out += "],\"library\":";
  append_optional_text(out, meta.library);
  out += ",\"since\":";
  out += std::to_string(since);
  out += '}';
  return out;
}

Result<SyncAnswer, std::string> read_sync_answer(const Json& value) {
  if (!value.is_object()) return fail(std::string("the answer is not an object"));
  std::string problem;
  SyncAnswer answer;
  const Json* account = required(value, "account", problem);
  const Json* library = required(value, "library", problem);
  const Json* time = required(value, "time", problem);
  const Json* items = required(value, "items", problem);
  const Json* cursor = required(value, "cursor", problem);
  const Json* more = required(value, "more", problem);
  // Must come before the pointers are used, since each missing key left a null one. If `account`
  // and `more` are both missing, the message names `more`, which was looked up later.
  if (!problem.empty()) return fail(std::move(problem));
  if (!account->is_string()) return fail(std::string("`account` is not a text"));
  if (!library->is_string()) return fail(std::string("`library` is not a text"));
  if (!is_whole(*time) || !fits_i64(*time)) return fail(std::string("`time` is not a whole number"));
  if (!items->is_array()) return fail(std::string("`items` is not a list"));
  if (!is_whole(*cursor) || !fits_i64(*cursor)) return fail(std::string("`cursor` is not a whole number"));
  if (!more->is_boolean()) return fail(std::string("`more` is not true or false"));
  answer.account = account->get<std::string>();
  answer.library = library->get<std::string>();
  answer.time = whole(*time);
  answer.cursor = whole(*cursor);
  answer.more = more->get<bool>();
  // One unreadable item refuses the whole answer, so its cursor is never applied without that
  // item.
  for (const Json& item : *items) answer.items.push_back(TRY(read_item(item)));
  return answer;
}

Result<SyncStatus, std::string> sync_rows(const AppHandle& app, const LibraryHandle& library, int max_cycles) {
  std::shared_ptr<Sync> sync = app.sync();
  sync::HeldLog& held = sync->held_log;
  // While sync is off or nobody is signed in, the held log is not kept in memory.
  auto let_go = [&]() {
    return library_step(library, [&](Library&) -> CoreResult<void> {
      held.drop();
      return {};
    });
  };
  SyncMeta start = TRY(library_step(library, [](Library& lib) { return sync::read_sync_meta(lib); }));
  if (start.off) {
    TRY(let_go());
    return SyncStatus::off();
  }
  // Looked at without a prompt: the loop runs unasked, so it never makes the desktop ask
  // for the keyring, and a session locked away is waited for, not taken as signed out.
  SessionLook look = TRY(look_up_session(false));
  if (look.state != SessionLook::State::found) {
    TRY(let_go());
    return look.state == SessionLook::State::locked ? SyncStatus::keyring_locked() : SyncStatus::unavailable();
  }
  const std::string session = std::move(look.session);

  // No recorded account means a first sync: the opening request carries no items and asks from 0,
  // and local changes are scanned only once the answer has bound the library.
  bool first = !start.account.has_value();
  if (!first)
    TRY(library_step(library, [&](Library& lib) { return sync::scan_local_changes(lib, server_now(*sync), held); }));

  for (int cycle = 0; cycle < max_cycles; ++cycle) {
    std::vector<Item> items;
    SyncMeta meta;
    {
      // Items and metadata are read under one lock so that they match; the block ends before the
      // request travels.
      auto locked = library->lock();
      if (!locked.ok()) return fail(std::move(locked).error());
      if (!first) {
        auto pending = sync::pending_items(**locked, held);
        if (!pending.ok()) return fail(pending.error().display());
        items = std::move(pending).value();
      }
      auto read = sync::read_sync_meta(**locked);
      if (!read.ok()) return fail(read.error().display());
      meta = std::move(read).value();
    }
    // Sync may have been switched off since the check at the start or during an earlier cycle.
    if (meta.off) return SyncStatus::off();
    // An exchange with nothing to send stays quiet, and a status that is already working keeps its
    // file progress instead of falling back to zero.
    if ((!items.empty() || first) && sync_status_snapshot(*sync).state != SyncStatus::State::Working)
      set_sync_status(app, SyncStatus::working(0, 0), false);

    SyncAnswer answer = TRY(send_sync(session, sync_request_body(meta, items, first ? 0 : meta.cursor)));
    // Comes before the answer is applied, so that the stamps taken from server_now below use the
    // adjusted clock.
    adjust_clock(*sync, answer.time);

    bool changed = false;
    sync::ChangedBooks changed_books;
    bool complete = false;
    {
      auto locked = library->lock();
      if (!locked.ok()) return fail(std::move(locked).error());
      Library& lib = **locked;
      // A lambda lets TRY leave the step early with one place to turn errors into text. A status
      // in the optional ends the exchange; an empty optional means the answer was applied.
      auto step = [&]() -> CoreResult<std::optional<SyncStatus>> {
        SyncMeta now_meta = TRY(sync::read_sync_meta(lib));
        // The lock was free while the request travelled. If the metadata changed meanwhile, the
        // answer belongs to the old settings and is dropped.
        if (now_meta != meta) return std::optional<SyncStatus>(sync_status_snapshot(*sync));
        if (first) {
          // The copy has to precede the account write, so that it holds the library as it was
          // before binding.
          TRY(sync::snapshot_before_first_sync(lib));
          TRY(sync::write_sync_meta_value(lib, "account", answer.account));
          TRY(sync::scan_local_changes(lib, server_now(*sync), held));
        }
        if (now_meta.library != answer.library) TRY(sync::write_sync_meta_value(lib, "library", answer.library));
        changed =
            TRY(sync::apply_answer(lib, items, answer.items, answer.cursor, server_now(*sync), held, changed_books));
        // The server having no more is not enough: edits made during the request, or found by the
        // first cycle's scan, may still be pending and need another cycle.
        complete = !answer.more && TRY(sync::pending_items(lib, held)).empty();
        return std::optional<SyncStatus>();
      };
      auto outcome = step();
      if (!outcome.ok()) return fail(outcome.error().display());
      if (*outcome) return **outcome;
    }
    // Published after the block above has released the library lock.
    if (changed) publish_changed_books(app, changed_books);
    if (complete) return SyncStatus::done(static_cast<std::uint64_t>(server_now(*sync) / 1000), std::nullopt);
    first = false;
  }
  // Reached when the cycles run out before the exchange is complete; answers already applied stay
  // in the library.
  return fail(std::string("Kesta's server kept sending more changes than one sync can take. Try again later."));
}

}  // namespace kesta::app
