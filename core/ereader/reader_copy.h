// Copying books onto an e-reader attached as a drive: for each book one file, in the
// first format of the order e-readers open (EPUB, PDF, MOBI, CBZ, CBR, TXT), written with
// the library's metadata and cover into the reader's folder "Books" under a readable
// name. Where that name is taken, the copy is first compared with the file there as it
// is made: a file with the same bytes is left alone and counted. A finished file only
// ever appears under its final name (written as ".kesta-{uuid}.part", flushed to the
// device, then renamed). Books are written a group at a time and then flushed and
// renamed in order, so that the device's waits overlap; a book renamed before the reader
// goes away keeps its name.
//
// Runs on one blocking-pool thread without the Library lock: the books are snapshots.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/core_error.h"
#include "core/store/book_record.h"

namespace kesta {

struct ReaderCopyReport {
  std::uint64_t copied = 0;
  std::uint64_t already = 0;
  std::vector<std::string> warnings;  // finished sentences, in the order they arose
};

inline constexpr std::string_view kReaderGoneSentence = "The e-reader is no longer connected";

// For tests: asked before each piece is written to a partial file on the reader; an
// error number it answers fails that write as the device would (ENOSPC for a full reader).
using ReaderWriteFault = std::function<int(const std::filesystem::path& partial_file)>;

// Removes the partial files (".kesta-{uuid}.part") that copies killed while they wrote
// left in the reader's "Books" folder: regular files only, links not followed, a file
// another copy is still writing kept.
void remove_abandoned_reader_copies(const std::filesystem::path& books_folder);

// Copies the books, in order, into `drive_root`/Books (created when missing), after
// remove_abandoned_reader_copies there. Stops with an error for a failure that is not
// one book's own: the reader gone (Invalid kReaderGoneSentence, for not-found errors on
// the reader's side), another error on the reader or while preparing a copy (Io). A full
// reader ends the run normally with the warning "\"{title}\" did not fit. The e-reader
// is full." and the counts so far.
// "Books" must be a folder on the drive itself: a link or a file there is Invalid
// "{path} is not a folder of the e-reader". A book whose name in it stands for anything
// but a regular file (a FIFO, a socket, a folder, a link) leaves that untouched and is
// not copied, with the warning "\"{title}\" was not copied: {path} is not a regular file.".
CoreResult<ReaderCopyReport> copy_books_to_reader(const std::vector<BookRecord>& books,
                                                  const std::filesystem::path& drive_root,
                                                  const ReaderWriteFault& fault = {});

}  // namespace kesta
