#include "core/sync/local_edits.h"

#include <string_view>

namespace kesta::sync {

namespace {

// One note of a trigger's body: (kind, key) as SQL expressions, ROW standing for NEW or
// OLD. Written only when it is not there yet (a conflict clause of the statement that
// fires a trigger would override one written in its body), and not at all when the key
// is NULL (a file row of a book already gone: the removal noted the book).
std::string note(std::string_view kind, std::string_view key, std::string_view row) {
  std::string key_sql;
  for (std::size_t at = 0; at < key.size();) {
    std::size_t found = key.find("ROW.", at);
    if (found == std::string_view::npos) {
      key_sql.append(key.substr(at));
      break;
    }
    key_sql.append(key.substr(at, found - at)).append(row).append(".");
    at = found + 4;
  }
  std::string sql = "INSERT INTO sync_edits (kind, key) SELECT k, v FROM (SELECT ";
  sql.append(kind).append(" AS k, ").append(key_sql).append(" AS v) AS n WHERE v IS NOT NULL AND NOT EXISTS ");
  sql.append("(SELECT 1 FROM sync_edits e WHERE e.kind = n.k AND e.key = n.v);");
  return sql;
}

struct Watched {
  std::string_view table;
  std::string_view kind;
  std::string_view key;
};

constexpr std::string_view kOwnerOfFile = "(SELECT uuid FROM main.books WHERE id = ROW.book_id)";

constexpr Watched kWatched[] = {
    {"books", "'book'", "ROW.uuid"},       {"files", "'book'", kOwnerOfFile},
    {"files", "'file'", kOwnerOfFile},     {"removed_books", "'book'", "ROW.uuid"},
    {"collections", "'collection'", "''"}, {"collection_books", "'collection'", "''"},
    {"series_marks", "'series'", "''"},    {"sync_items", "'log'", "''"},
};

std::string trigger_sql(std::string_view name, std::string_view event, std::string_view table, std::string_view when,
                        std::string_view body) {
  std::string sql = "CREATE TEMP TRIGGER IF NOT EXISTS sync_edits_";
  sql.append(name).append(" AFTER ").append(event).append(" ON main.").append(table);
  sql.append(when).append(" BEGIN ").append(body).append(" END;\n");
  return sql;
}

}  // namespace

CoreResult<void> start_recording_edits(db::Connection& conn) {
  std::string sql =
      "CREATE TEMP TABLE IF NOT EXISTS sync_edits (kind TEXT NOT NULL, key TEXT NOT NULL, PRIMARY KEY (kind, key))"
      " WITHOUT ROWID;\n";
  int number = 0;
  for (const Watched& watched : kWatched) {
    std::string name = std::string(watched.table) + "_" + std::to_string(++number);
    sql += trigger_sql(name + "_insert", "INSERT", watched.table, "", note(watched.kind, watched.key, "NEW"));
    sql += trigger_sql(name + "_update", "UPDATE", watched.table, "",
                       note(watched.kind, watched.key, "OLD") + note(watched.kind, watched.key, "NEW"));
    sql += trigger_sql(name + "_delete", "DELETE", watched.table, "", note(watched.kind, watched.key, "OLD"));
  }
  // A new book, or a book under another uuid, may be a member a collection's entry
  // still names.
  sql += trigger_sql("books_member_new", "INSERT", "books", "", note("'collection'", "''", "NEW"));
  sql += trigger_sql("books_member_renamed", "UPDATE OF uuid", "books", " WHEN OLD.uuid IS NOT NEW.uuid",
                     note("'collection'", "''", "NEW"));
  // What the answers kept beside the held log rest on.
  const std::string reshaped = note("'reshaped'", "''", "NEW");
  sql += trigger_sql("books_came", "INSERT", "books", "", reshaped);
  sql += trigger_sql("books_went", "DELETE", "books", "", reshaped);
  sql += trigger_sql("books_moved", "UPDATE OF uuid, cover_path", "books", "", reshaped);
  sql += trigger_sql("removed_books_reshaped", "INSERT", "removed_books", "", reshaped);
  sql += trigger_sql("removed_books_reshaped_again", "UPDATE", "removed_books", "", reshaped);
  sql += trigger_sql("removed_books_went", "DELETE", "removed_books", "", reshaped);
  return conn.execute_batch(sql);
}

CoreResult<LocalEdits> recorded_edits(db::Connection& conn) {
  LocalEdits edits;
  db::Statement rows = TRY(conn.prepare_cached("SELECT kind, key FROM temp.sync_edits ORDER BY kind, key"));
  while (TRY(rows.step())) {
    std::string_view kind = TRY(rows.get<std::string_view>(0));
    if (kind == "book") {
      edits.books.push_back(TRY(rows.get<std::string>(1)));
    } else if (kind == "file") {
      edits.books_with_files.push_back(TRY(rows.get<std::string>(1)));
      edits.reshaped = true;
    } else if (kind == "collection") {
      edits.collections = true;
    } else if (kind == "series") {
      edits.series = true;
    } else if (kind == "log") {
      edits.log = true;
    } else if (kind == "reshaped") {
      edits.reshaped = true;
    }
  }
  return edits;
}

CoreResult<bool> files_written(db::Connection& conn) {
  return TRY(conn.query_value<std::int64_t>("SELECT EXISTS (SELECT 1 FROM temp.sync_edits WHERE kind = 'file')"))
             .value_or(0) != 0;
}

CoreResult<void> forget_edits(db::Connection& conn) {
  TRY(conn.execute_cached("DELETE FROM temp.sync_edits"));
  return {};
}

CoreResult<void> forget_log_writes(db::Connection& conn) {
  TRY(conn.execute_cached("DELETE FROM temp.sync_edits WHERE kind = 'log'"));
  return {};
}

}  // namespace kesta::sync
