#include "core/store/stored_paths.h"

#include <sys/stat.h>

#include <utility>
#include <vector>

#include "core/db/transaction.h"
#include "core/text/utf8.h"

namespace kesta {

namespace {

// A path split the way the store compares paths: by component, ignoring repeated
// separators and "." components.
struct Components {
  bool absolute = false;
  std::vector<std::string_view> parts;
};

Components split(std::string_view path) {
  Components result;
  result.absolute = !path.empty() && path.front() == '/';
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") result.parts.push_back(part);
    start = end + 1;
  }
  return result;
}

// The components of path after folder, or none when path does not lie below folder.
std::optional<std::vector<std::string_view>> below(std::string_view folder, std::string_view path) {
  Components base = split(folder);
  Components full = split(path);
  if (base.absolute != full.absolute || base.parts.size() > full.parts.size()) return std::nullopt;
  for (std::size_t i = 0; i < base.parts.size(); ++i)
    if (base.parts[i] != full.parts[i]) return std::nullopt;
  return std::vector<std::string_view>(full.parts.begin() + static_cast<std::ptrdiff_t>(base.parts.size()),
                                       full.parts.end());
}

std::string join_lossy(const std::vector<std::string_view>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += lossy_utf8(parts[i]);
  }
  return out;
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

}  // namespace

std::string relative_stored_path(const OptionalFolder& folder, const std::filesystem::path& path) {
  if (folder) {
    if (auto rest = below(folder->native(), path.native())) return join_lossy(*rest);
  }
  return lossy_utf8(path.native());
}

std::string full_path(const OptionalFolder& folder, std::string_view stored) {
  if (!folder || is_absolute(stored)) return std::string(stored);
  // The folder joined with the stored text, as path joining does it: one separator
  // between them unless the folder already ends in one.
  const std::string& base = folder->native();
  std::string joined;
  joined.reserve(base.size() + 1 + stored.size());
  joined += base;
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += stored;
  if (is_valid_utf8(joined)) return joined;
  return lossy_utf8(joined);
}

std::optional<std::string> to_stored_path(const std::filesystem::path& folder, std::string_view stored,
                                          std::size_t tail_length) {
  if (!is_absolute(stored)) return std::nullopt;
  if (below(folder.native(), stored)) return relative_stored_path(folder, std::filesystem::path(stored));

  // A library folder that moved: the old absolute place is gone, and the same tail
  // exists under the current folder.
  Components full = split(stored);
  // With fewer components than the tail, the tail would begin at the root, which is
  // no plain name.
  if (tail_length == 0 || full.parts.size() < tail_length) return std::nullopt;
  std::vector<std::string_view> tail(full.parts.end() - static_cast<std::ptrdiff_t>(tail_length), full.parts.end());
  if (tail.front() != "books" && tail.front() != "covers") return std::nullopt;
  struct stat info;
  if (::stat(std::string(stored).c_str(), &info) == 0) return std::nullopt;
  std::filesystem::path moved = folder;
  for (std::string_view part : tail) moved /= part;
  std::error_code error;
  if (!std::filesystem::is_regular_file(moved, error)) return std::nullopt;
  return join_lossy(tail);
}

CoreResult<void> migrate_stored_paths(db::Connection& conn, const std::filesystem::path& folder) {
  using Change = std::pair<std::int64_t, std::string>;
  std::vector<Change> file_paths;
  std::vector<Change> cover_paths;
  {
    db::Statement files = TRY(conn.prepare("SELECT id, path FROM files"));
    while (TRY(files.step())) {
      auto id = TRY(files.get<std::int64_t>(0));
      auto path = TRY(files.get<std::string_view>(1));
      if (auto changed = to_stored_path(folder, path, 3)) file_paths.emplace_back(id, std::move(*changed));
    }
    db::Statement covers = TRY(conn.prepare("SELECT id, cover_path FROM books WHERE cover_path IS NOT NULL"));
    while (TRY(covers.step())) {
      auto id = TRY(covers.get<std::int64_t>(0));
      auto path = TRY(covers.get<std::string_view>(1));
      if (auto changed = to_stored_path(folder, path, 2)) cover_paths.emplace_back(id, std::move(*changed));
    }
  }
  if (file_paths.empty() && cover_paths.empty()) return {};

  return db::in_transaction(conn, [&]() -> CoreResult<void> {
    for (const auto& [id, path] : file_paths)
      TRY(conn.execute_cached("UPDATE files SET path = ?1 WHERE id = ?2", path, id));
    for (const auto& [id, path] : cover_paths)
      TRY(conn.execute_cached("UPDATE books SET cover_path = ?1 WHERE id = ?2", path, id));
    return {};
  });
}

}  // namespace kesta
