/*
 * Turns the system's error numbers for a full, forbidden or read-only place into sentences that
 * name the folder. One function picks the sentence, and the two that callers use for finished work
 * pass errors through it, logging the original text before it is replaced. An error without a
 * sentence comes back unchanged and nothing is logged.
 */
#include "core/files/place_errors.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "core/text/path_text.h"
#include "core/zip/zip_errors.h"

namespace kesta {

namespace {

// Whether the system reported `number` for this error, as a file's or an archive's.
bool reported(const CoreError& error, int number) {
  return error == io_error_from_errno(number) || error == zip::zip_io_error(number);
}

}  // namespace

std::optional<CoreError> place_sentence(const CoreError& error, const std::filesystem::path& folder) {
  const std::string place = path_text(folder);
  // A used-up quota (EDQUOT) is told as a full disk, since freeing space or going elsewhere helps
  // with both.
  if (reported(error, ENOSPC) || reported(error, EDQUOT))
    return CoreError::invalid("There is not enough space left in " + place +
                              ". Free some space there or choose another folder.");
  if (reported(error, EACCES) || reported(error, EPERM))
    return CoreError::invalid("Kesta is not allowed to write in " + place +
                              ". Choose another folder or allow writing there.");
  if (reported(error, EROFS))
    return CoreError::invalid(place + " can only be read, not written. Choose another folder.");
  return std::nullopt;
}

CoreError told_for_place(CoreError error, const std::filesystem::path& folder, std::string_view work) {
  std::optional<CoreError> sentence = place_sentence(error, folder);
  if (!sentence) return error;
  // `work` is a view and need not end in a null, so its length is passed as the precision, which
  // printf takes as an int.
  std::fprintf(stderr, "%.*s in %s failed: %s\n", static_cast<int>(work.size()), work.data(), path_text(folder).c_str(),
               error.display().c_str());
  return std::move(*sentence);
}

CoreError told_for_library(CoreError error, const std::filesystem::path& library_folder, std::string_view work) {
  // EACCES and EPERM must stay out of this test: told_for_place would blame them on the library's
  // folder. The three numbers let through all have a sentence in place_sentence, so whatever
  // passes here is always reworded.
  if (!reported(error, ENOSPC) && !reported(error, EDQUOT) && !reported(error, EROFS)) return error;
  return told_for_place(std::move(error), library_folder, work);
}

CoreError missing_folder(const std::filesystem::path& folder) {
  return CoreError::invalid("Kesta cannot find the folder " + path_text(folder) + ". Choose another folder.");
}

CoreError dangling_link(const std::filesystem::path& path) {
  return CoreError::invalid(path_text(path) +
                            " is a link to something that does not exist. Remove the link or choose another name.");
}

CoreError circular_link(const std::filesystem::path& path) {
  return CoreError::invalid(path_text(path) +
                            " is a link that leads round in a circle. Remove the link or choose another name.");
}

}  // namespace kesta
