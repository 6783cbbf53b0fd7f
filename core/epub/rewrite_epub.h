// Copies of a book's stored file for export, e-readers and Kindle: an EPUB without DRM
// is written with the library's metadata and cover in its package document, anything
// else byte for byte. The EPUB is rewritten without unpacking it: its package document
// is edited as text (only the elements the library owns change) and the archive is
// written again entry by entry, the untouched entries copied in their compressed form.
// When the rewrite fails for any reason of the EPUB's, the file is still delivered as a
// plain copy, with a note for the user that says so.
//
// Every copy is written to a hidden file beside the destination (a staged file, or a
// partial file of the caller's own), flushed, and only then renamed into place: a failure
// never leaves a truncated file at the destination and never destroys the file that was
// there.
//
// Synchronous, on the caller's thread (a blocking-pool job); reads the source and the
// cover, writes only beside and at the destination, changes nothing in the library.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/core_error.h"
#include "core/files/file_sink.h"
#include "core/files/staged_file.h"
#include "core/store/book_record.h"

namespace kesta::epub {

// A finished copy waiting beside its destination, and the note for the user, if any.
struct StagedCopy {
  StagedFile file;
  std::optional<std::string> note;
};

// Makes the copy of `file` in a staged file beside `destination`. Notes:
// "\"{title}\" was copied without your edits: {reason}." (the rewrite failed, the file
// was copied unchanged) and "\"{title}\" was copied with its original cover: {reason}."
// (only the cover could not be replaced). Errors are Io: the source's status cannot be
// read (before anything is created), the staged file cannot be made or the plain copy
// fails.
CoreResult<StagedCopy> stage_book_copy(const BookRecord& book, const FileRecord& file,
                                       const std::filesystem::path& destination);

// The same copy written into `out`, which is empty, for a caller that keeps its own
// partial file. `note` holds the copy's note as soon as it is known, so that a copy the
// sink then fails still has it. Errors: those of stage_book_copy after the staged file
// is made, and the sink's own; a sink failed for good gets no plain copy after a rewrite
// that failed.
CoreResult<void> write_book_copy(const BookRecord& book, const FileRecord& file, FileSink& out,
                                 std::optional<std::string>& note);

// stage_book_copy, then the copy replaces the regular file at `destination`, if one is there;
// anything else there is left as it is (not_regular_file).
CoreResult<std::optional<std::string>> rewrite_epub(const BookRecord& book, const FileRecord& file,
                                                    const std::filesystem::path& destination);

// "\"{title}\" was copied with its original cover: {reason}."
std::string cover_kept_note(std::string_view title, std::string_view reason);

}  // namespace kesta::epub
