#include "core/files/replace_file.h"

#include "core/files/staged_file.h"

namespace kesta {

CoreResult<void> write_file_replacing(const std::filesystem::path& path, std::string_view bytes) {
  StagedFile staged = TRY(StagedFile::create(path));
  TRY(staged.write_all(bytes));
  return staged.place(path, Placement::Replace);
}

CoreResult<void> write_file_replacing_unflushed(const std::filesystem::path& path, std::string_view bytes) {
  StagedFile staged = TRY(StagedFile::create(path));
  TRY(staged.write_all(bytes));
  return staged.place_unflushed(path, Placement::Replace);
}

}  // namespace kesta
