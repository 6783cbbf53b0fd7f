// Records of the temporary files the program writes beside a place outside its library
// (a backup's ".part" archive, an exported copy's staged file), kept in the user's state
// folder, so that a file a killed run left there is removed at the next start, whatever
// folder it was in. A record is written before its file is made, given the file's
// identity (device and inode) once it is made, and removed once the file is placed or
// removed. Only a file the record names by path and identity, whose name is of the
// program's own kinds and which no writer holds, is ever removed: a file of the same name
// the program did not make, or a link or folder put at a recorded path, stays.
// Any thread; each record belongs to one writer.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace kesta {

// $XDG_STATE_HOME/Kesta/writing, else ~/.local/state/Kesta/writing; nullopt when neither
// can be named.
std::optional<std::filesystem::path> write_records_folder();

class WriteRecord {
 public:
  // Records `temp` (an absolute path not made yet) in the records folder. nullopt when
  // no record can be written there: the write goes on unrecorded, and a file it leaves
  // when killed stays, since no file beside a user's place is removed by its name alone.
  static std::optional<WriteRecord> begin(const std::filesystem::path& temp);
  static std::optional<WriteRecord> begin_in(const std::filesystem::path& records, const std::filesystem::path& temp);

  WriteRecord(WriteRecord&& other) noexcept;
  WriteRecord& operator=(WriteRecord&& other) noexcept;
  WriteRecord(const WriteRecord&) = delete;
  WriteRecord& operator=(const WriteRecord&) = delete;
  // Removes the record: the file is placed or gone.
  ~WriteRecord();

  // Adds the identity of the file just made and open as `fd`.
  void made(int fd);

 private:
  WriteRecord(std::filesystem::path record, std::filesystem::path temp)
      : record_(std::move(record)), temp_(std::move(temp)) {}
  std::filesystem::path record_;
  std::filesystem::path temp_;
};

// Goes through the records: removes each recorded file that is still there as the
// regular file that was made, under a name `ours` accepts, held by no writer; then the
// record, unless its file is still being written or its folder is missing (a drive not
// attached now: looked at again at a later start). Never fails.
void remove_recorded_leftovers(const std::filesystem::path& records, const std::function<bool(std::string_view)>& ours);

// The same for the records of files directly in `folder` (the same folder however it is
// named) whose identity is recorded and whose names `ours` accepts (the others' records
// stay): the tidying a backup or an export does in its own folder before it writes. A
// record still without an identity may belong to a writer between naming its file and
// making it, so it is left to the next start. Never fails.
void remove_recorded_leftovers_in(const std::filesystem::path& records, const std::filesystem::path& folder,
                                  const std::function<bool(std::string_view)>& ours);

}  // namespace kesta
