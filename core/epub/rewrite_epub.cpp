#include "core/epub/rewrite_epub.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/epub/container.h"
#include "core/epub/cover_replacement.h"
#include "core/epub/entry_text.h"
#include "core/epub/opf_metadata.h"
#include "core/epub/opf_writer.h"
#include "core/epub/package_model.h"
#include "core/files/file_kind.h"
#include "core/text/unicode.h"
#include "core/zip/zip_reader.h"
#include "core/zip/zip_writer.h"
#include "core/text/xml_text.h"

namespace kesta::epub {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

CoreResult<void> write_archive(const zip::ZipReader& archive, std::string_view package_path,
                               std::string_view package_text, std::optional<EpubCover> cover, FileSink& out) {
  zip::ZipWriter writer = zip::ZipWriter::to_sink(out);
  const zip::EntryOptions options;  // deflated, 1980-01-01, no permissions, no ZIP64 form
  for (size_t i = 0; i < archive.entries().size(); ++i) {
    const std::string& name = archive.entry(i).name;
    if (name == package_path) {
      TRY(writer.start_entry(name, options));
      TRY(writer.write(package_text));
    } else if (cover && name == cover->entry) {
      TRY(writer.start_entry(name, options));
      TRY(writer.write(cover->bytes));
      cover.reset();
    } else {
      // Untouched entries keep their compressed bytes; "mimetype" keeps its place and
      // its stored form this way.
      TRY(writer.copy_raw(archive, i));
    }
  }
  if (cover) {
    TRY(writer.start_entry(cover->entry, options));
    TRY(writer.write(cover->bytes));
  }
  return writer.finish();
}

// Writes the EPUB with the library's metadata and cover into `out`; true when there was
// nothing to change, and nothing was written. A cover that cannot go in leaves its note
// in `note` before anything is written.
CoreResult<bool> rewrite(const BookRecord& book, const FileRecord& file, const std::optional<std::string>& new_cover,
                         FileSink& out, std::optional<std::string>& note) {
  zip::ZipReader archive = TRY(zip::ZipReader::open(file.path));
  std::string package_path = TRY(read_container(archive));
  std::string text = TRY(read_text_entry(archive, package_path));
  size_t marks = 0;
  while (std::string_view(text).substr(marks).starts_with(kByteOrderMark)) marks += kByteOrderMark.size();
  text.erase(0, marks);

  PackageModel model = TRY(build_package_model(std::move(text)));
  TRY(write_opf_metadata(model, book.metadata));
  std::optional<EpubCover> cover;
  if (new_cover) {
    auto replaced = replace_epub_cover(model, archive, package_path, *new_cover);
    if (replaced.ok())
      cover = std::move(replaced).value();
    else
      note = cover_kept_note(book.metadata.title, replaced.error().display());
  }
  std::string new_text = assemble_package_text(model);
  if (new_text == model.text && !cover) return true;
  Metadata written = TRY(parse_opf_metadata(new_text));
  // The writer writes the title as the store keeps texts; a title stored before that
  // rule may still hold characters it leaves out.
  if (written.title != trim(kept_text(book.metadata.title)))
    return fail(CoreError::invalid("its package file has an unusual form"));
  TRY(write_archive(archive, package_path, new_text, std::move(cover), out));
  return false;
}

std::string without_edits_note(std::string_view title, std::string_view reason) {
  return "\"" + std::string(title) + "\" was copied without your edits: " + std::string(reason) + ".";
}

// A source whose status cannot be read fails the copy before anything is written.
CoreResult<void> check_source(const FileRecord& file) {
  struct stat info;
  if (::stat(file.path.c_str(), &info) != 0) return fail(io_error_from_errno(errno));
  return {};
}

}  // namespace

std::string cover_kept_note(std::string_view title, std::string_view reason) {
  return "\"" + std::string(title) + "\" was copied with its original cover: " + std::string(reason) + ".";
}

CoreResult<void> write_book_copy(const BookRecord& book, const FileRecord& file, FileSink& out,
                                 std::optional<std::string>& note) {
  note.reset();
  TRY(check_source(file));
  if (file.format != FileFormat::epub || file.protection != Protection::none) return out.copy_from(file.path);
  std::optional<std::string> new_cover;
  if (names_regular_file(book.cover_path)) new_cover = *book.cover_path;

  auto unchanged = rewrite(book, file, new_cover, out, note);
  std::optional<CoreError> failure;
  if (!unchanged.ok()) {
    failure = std::move(unchanged).error();
  } else if (*unchanged) {
    auto copied = out.copy_from(file.path);
    if (!copied.ok()) {
      if (!note) return copied;
      failure = std::move(copied).error();
    }
  }
  if (!failure) return {};
  // A sink that failed for good takes no plain copy either.
  if (out.failed()) return fail(std::move(*failure));
  // The book still goes out, as it is, and the note says why without the edits.
  note = without_edits_note(book.metadata.title, failure->display());
  return out.copy_from(file.path);
}

CoreResult<StagedCopy> stage_book_copy(const BookRecord& book, const FileRecord& file,
                                       const std::filesystem::path& destination) {
  TRY(check_source(file));
  // Its destination lies outside the library: recorded, so that a copy killed while
  // it is written is removed at the next start.
  StagedCopy copy{TRY(StagedFile::create(destination, Recording::Kept)), std::nullopt};
  DescriptorSink sink = copy.file.sink();
  TRY(write_book_copy(book, file, sink, copy.note));
  return copy;
}

CoreResult<std::optional<std::string>> rewrite_epub(const BookRecord& book, const FileRecord& file,
                                                    const std::filesystem::path& destination) {
  StagedCopy copy = TRY(stage_book_copy(book, file, destination));
  TRY(copy.file.place(destination, Placement::ReplaceRegularFile));
  return std::move(copy.note);
}

}  // namespace kesta::epub
