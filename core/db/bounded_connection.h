// A connection to a database another program wrote (calibre's metadata.db), whose
// reading is bounded: in time, by one deadline for everything read through it, checked
// while statements run; and in SQLite's temporary files (sorts, the rows of a view or a
// recursive query kept aside), which would otherwise grow in the system's temporary
// folder for as long as a query runs. A statement that goes past either bound fails
// ("interrupted", "database or disk is full"), and the connection tells which bound it
// was, so its caller can answer with a sentence of its own. One thread at a time, as any
// connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "core/base/core_error.h"
#include "core/db/connection.h"

namespace kesta::db {

struct QueryBounds {
  // For everything read through the connection, from its opening.
  std::chrono::milliseconds time = std::chrono::minutes(2);
  // SQLite's temporary files of the connection together.
  std::uint64_t temporary_bytes = std::uint64_t{512} << 20;
};

class BoundedConnection {
 public:
  // Opens the file with the flags; its temporary files are kept on the disk (never in
  // memory, which has no bound of its own) under the bound.
  static CoreResult<std::unique_ptr<BoundedConnection>> open(const std::filesystem::path& path, int flags,
                                                             QueryBounds bounds = {});
  ~BoundedConnection();
  BoundedConnection(const BoundedConnection&) = delete;
  BoundedConnection& operator=(const BoundedConnection&) = delete;

  Connection& connection() { return connection_; }

  // Whether a statement was ended because the reading went past its time, or its
  // temporary files past their room.
  bool went_past_time() const;
  bool went_past_room() const;

  // The file system and the state the connection's bounds keep; one per connection.
  struct Bounds;

 private:
  BoundedConnection(std::unique_ptr<Bounds> bounds, Connection connection);

  // Declared first: registered as the connection's file system, it outlives it.
  std::unique_ptr<Bounds> bounds_;
  Connection connection_;
};

}  // namespace kesta::db
