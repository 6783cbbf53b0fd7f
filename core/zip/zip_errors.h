// The archive errors of the ZIP layer. Every text takes one of the shapes the page
// knows after "archive error: ": "invalid Zip archive: …", "unsupported Zip archive: …",
// "specified file not found in archive" and "i/o error: …". Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/base/core_error.h"

namespace kesta::zip {

inline CoreError invalid_archive(std::string_view reason) {
  return CoreError::zip("invalid Zip archive: " + std::string(reason));
}
inline CoreError unsupported_archive(std::string_view reason) {
  return CoreError::zip("unsupported Zip archive: " + std::string(reason));
}
// An archive larger than a reader's limits allow: "unsupported Zip archive: over the
// limit of …".
inline CoreError archive_over_limits(std::string_view what) {
  return unsupported_archive("over the limit of " + std::string(what));
}
inline CoreError entry_not_found() { return CoreError::zip("specified file not found in archive"); }
// An operating-system failure met while reading or writing an archive.
inline CoreError zip_io_error(int error_number) { return CoreError::zip("i/o error: " + os_error_text(error_number)); }

// The entry's own bytes fail its checks: a wrong CRC, more or fewer bytes than its header
// gives, compressed data that is cut short or does not decompress.
inline CoreError entry_checksum_mismatch(std::string_view name) {
  return invalid_archive("Invalid checksum of " + std::string(name));
}
inline CoreError entry_size_mismatch(std::string_view name, bool more) {
  return invalid_archive(std::string(name) + (more ? " holds more" : " holds fewer") + " bytes than its header claims");
}
inline CoreError entry_data_damaged(std::string_view name, std::string_view why) {
  return invalid_archive("the compressed data of " + std::string(name) + " " + std::string(why));
}
inline bool is_damaged_entry_data(const CoreError& error) {
  if (error.kind != CoreError::Kind::Zip) return false;
  std::string_view text = error.text;
  return text.starts_with("invalid Zip archive: Invalid checksum of ") ||
         text.starts_with("invalid Zip archive: the compressed data of ") ||
         text.ends_with(" bytes than its header claims");
}

// True for an archive error that an operating-system failure caused (as opposed to an
// archive that is malformed or of a form this layer does not read).
inline bool is_archive_io_failure(const CoreError& error) {
  return error.kind == CoreError::Kind::Zip && error.text.starts_with("i/o error: ");
}
// The io error (Io, the system's message) behind an archive error for which
// is_archive_io_failure holds.
inline CoreError carried_io_error(const CoreError& error) {
  return CoreError::io(error.text.substr(std::string_view("i/o error: ").size()));
}

// True for an archive refused for its size by the reader's limits: not damaged, too large.
inline bool is_archive_over_limits(const CoreError& error) {
  return error.kind == CoreError::Kind::Zip && error.text.starts_with("unsupported Zip archive: over the limit of ");
}

}  // namespace kesta::zip
