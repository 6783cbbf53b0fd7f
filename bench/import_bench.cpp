// Importing 1,000 small generated EPUBs (about 200 KB each: a package with metadata, a
// stored cover image and deflated chapters) one by one with add_book_file, into an empty
// library and into one that already holds 20,000 books. The rate should be at least 200
// books per second on one core and the same at both library sizes. Beside it, the floor
// for the same bytes: the time `sha256sum` and `cp` take for the 1,000 files.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/db/transaction.h"
#include "core/store/import_file.h"
#include "core/store/library.h"
#include "core/zip/zip_reader.h"
#include "core/zip/zip_writer.h"

namespace {

using namespace kesta;
namespace fs = std::filesystem;

// Measures how fast add_book_file takes in one shared set of generated EPUBs, and how that
// compares with plain hashing and copying. The source files are built once, and so is one seeded
// database per library size. Each import iteration then copies that database into a fresh
// temporary folder, opens it and adds all the files with the clock running. Since the floor
// benchmark reads the same files, its item and byte rates can be set beside the import rates.
// Folders meant to last the whole run are registered for removal at program end, while
// per-iteration folders are removed by the benchmark that made them.
constexpr int kBooks = 1000;
constexpr int kLargeLibrary = 20000;

// Ends the process on the first failed setup step, so that no benchmark runs on half-made input.
// Failures of the measured import itself go through SkipWithError instead.
void check(const CoreResult<void>& result) {
  if (!result.ok()) {
    std::fprintf(stderr, "%s\n", result.error().display().c_str());
    std::abort();
  }
}

// Folders made for the whole run, removed when the program ends.
struct Leftovers {
  std::vector<fs::path> folders;
  // The error_code overload keeps a failed removal from throwing out of the destructor, which
  // would terminate the program.
  ~Leftovers() {
    std::error_code ignored;
    for (const fs::path& folder : folders) fs::remove_all(folder, ignored);
  }
};
Leftovers leftovers;

fs::path make_temp_folder(const char* name) {
  // mkdtemp overwrites the six X characters inside this string's own buffer. The length stays the
  // same, so the string itself is the finished path.
  std::string pattern = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// For folders that several benchmarks share. Anything made for a single iteration uses
// make_temp_folder directly and has to be removed there.
fs::path make_lasting_folder(const char* name) {
  fs::path folder = make_temp_folder(name);
  leftovers.folders.push_back(folder);
  return folder;
}

std::string words(std::mt19937& random, size_t bytes) {
  static const char* kWords[] = {"the",    "river", "ran",    "under",   "a",     "grey", "sky",
                                 "and",    "she",   "said",   "nothing", "at",    "all",  "while",
                                 "winter", "came",  "slowly", "over",    "hills", "of"};
  std::string out;
  // The last word is added while the text is still at least one byte short, and the longest word
  // with its ending is 9 bytes ("nothing" plus ".\n"). The result is thus at most 8 bytes over the
  // request, and the 16 spare bytes prevent a reallocation.
  out.reserve(bytes + 16);
  while (out.size() < bytes) {
    out += kWords[random() % 20];
    out += (random() % 12 == 0) ? ".\n" : " ";
  }
  return out;
}

// The chapters every generated book shares, deflated once; each book copies them raw
// and adds its own package document and its own cover, so every file is different.
struct Template {
  fs::path path;
  std::unique_ptr<zip::ZipReader> reader;
};

Template make_template(const fs::path& folder) {
  Template t{folder / "template.zip", nullptr};
  // The fixed seed gives the same chapter text on every run, so that runs can be compared.
  std::mt19937 random(7);
  auto writer = zip::ZipWriter::create(t.path);
  for (int i = 1; i <= 8; ++i) {
    check(writer->start_entry("OEBPS/ch" + std::to_string(i) + ".xhtml"));
    check(writer->write("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>" + words(random, 40000) +
                        "</p></body></html>"));
  }
  // The archive must be finished before it is opened below, because a ZIP reader finds the entries
  // through the directory at the end of the file.
  check(writer->finish());
  t.reader = std::make_unique<zip::ZipReader>(std::move(zip::ZipReader::open(t.path).value()));
  return t;
}

void write_book(const Template& t, const fs::path& path, int n) {
  std::mt19937 random(1000 + n);
  // The hrefs are relative to OEBPS/content.opf, so ch1.xhtml here means the entry OEBPS/ch1.xhtml
  // copied from the template. The loop bounds must match those in make_template.
  std::string manifest;
  for (int i = 1; i <= 8; ++i)
    manifest += "<item id=\"c" + std::to_string(i) + "\" href=\"ch" + std::to_string(i) +
                ".xhtml\" media-type=\"application/xhtml+xml\"/>";
  std::string opf =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">\n"
      "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:opf=\"http://www.idpf.org/2007/opf\">"
      "<dc:title>Generated Book " +
      std::to_string(n) + "</dc:title><dc:creator>Author " + std::to_string(n % 97) +
      "</dc:creator><dc:language>en</dc:language><dc:identifier>urn:uuid:bench-" + std::to_string(n) +
      "</dc:identifier><dc:subject>Fiction</dc:subject><dc:date>2001-02-03</dc:date>"
      "<meta name=\"calibre:series\" content=\"Bench\"/><meta name=\"calibre:series_index\" content=\"" +
      std::to_string(n % 20) + "\"/></metadata>\n<manifest>" + manifest +
      "<item id=\"cover\" href=\"cover.jpg\" media-type=\"image/jpeg\" properties=\"cover-image\"/></manifest>\n"
      "<spine><itemref idref=\"c1\"/></spine></package>\n";
  // The four bytes that open a JPEG are kept, and the loop starts at index 4 to fill the rest.
  // Random bytes hardly compress, which is why the entry is stored, and the seed 1000 + n gives
  // each book its own cover.
  std::string cover = "\xFF\xD8\xFF\xE0";
  cover.resize(90000);
  for (size_t i = 4; i < cover.size(); ++i) cover[i] = static_cast<char>(random());

  auto writer = zip::ZipWriter::create(path);
  zip::EntryOptions stored{.method = zip::EntryOptions::Method::Stored};
  // The EPUB container format wants mimetype as the first entry and uncompressed, so this must
  // stay ahead of the other entries.
  check(writer->start_entry("mimetype", stored));
  check(writer->write("application/epub+zip"));
  check(writer->start_entry("META-INF/container.xml"));
  check(writer->write(
      "<?xml version=\"1.0\"?><container version=\"1.0\" "
      "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
      "full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>"));
  check(writer->start_entry("OEBPS/content.opf"));
  check(writer->write(opf));
  check(writer->start_entry("OEBPS/cover.jpg", stored));
  check(writer->write(cover));
  for (size_t i = 0; i < t.reader->entries().size(); ++i) check(writer->copy_raw(*t.reader, i));
  check(writer->finish());
}

// The 1,000 source files, made once for the whole run.
struct Sources {
  fs::path folder;
  std::vector<fs::path> files;
  // Sum of the sizes of the files, used for the byte rates of the imports and of the floor.
  uint64_t bytes = 0;
};

const Sources& sources() {
  static Sources s = [] {
    Sources out;
    out.folder = make_lasting_folder("kesta-import-sources");
    // template.zip lands in the same folder as the books but is not put in the file list, so it is
    // neither imported nor counted.
    Template t = make_template(out.folder);
    for (int n = 0; n < kBooks; ++n) {
      fs::path path = out.folder / ("book-" + std::to_string(n) + ".epub");
      write_book(t, path, n);
      out.bytes += fs::file_size(path);
      out.files.push_back(path);
    }
    return out;
  }();
  return s;
}

// kesta.db of a library with `count` books (one file row each), made once and copied
// into a fresh library folder for every run.
const fs::path& library_database(int count) {
  // Keyed by book count. References into a std::map stay valid when other counts are added later,
  // so the returned path can be held by the caller.
  static std::map<int, fs::path> made;
  auto it = made.find(count);
  if (it != made.end()) return it->second;
  fs::path folder = make_lasting_folder("kesta-import-base");
  {
    Library library = std::move(open_library(folder).value());
    // One transaction holds all the rows: 40,000 inserts for 20,000 books, which SQLite would
    // otherwise commit one by one.
    check(db::in_transaction(library.conn, [&]() -> CoreResult<void> {
      for (int i = 0; i < count; ++i) {
        // Room for 64 hex digits and the terminator. Counting from i + 1 makes each hash and uuid
        // unique: i = 0 gives 63 zeros and a 1. These are rows only, and no file is written at the
        // path they name.
        char sha[65];
        std::snprintf(sha, sizeof sha, "%064x", i + 1);
        char uuid[37];
        std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%012x", i + 1);
        std::string metadata =
            "{\"title\":\"Existing " + std::to_string(i) +
            "\",\"authors\":[\"Someone\"],\"language\":\"en\",\"publisher\":null,\"description\":null,"
            "\"identifiers\":[],\"series\":null,\"series_index\":null,\"tags\":[],\"published\":null}";
        TRY(library.conn.execute_cached("INSERT INTO books (uuid, metadata) VALUES (?1, ?2)", std::string(uuid),
                                        metadata));
        std::int64_t id = library.conn.last_insert_rowid();
        TRY(
            library.conn.execute_cached("INSERT INTO files (book_id, format, protection, path, size, sha256) VALUES "
                                        "(?1, 'epub', 'none', ?2, 1000, ?3)",
                                        id, "books/" + std::string(sha, 2) + "/" + sha + ".epub", std::string(sha)));
      }
      return {};
    }));
    // Moves the write-ahead log into kesta.db and empties the log. import_all copies kesta.db
    // alone, so rows left in the log would be lost from the copy.
    check(library.conn.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  return made[count] = folder / "kesta.db";
}

void import_all(benchmark::State& state, int existing) {
  const Sources& s = sources();
  const fs::path& database = library_database(existing);
  for (auto _ : state) {
    // Making the folders, copying the database and opening the library are kept off the clock. A
    // fresh copy is needed each time because the previous iteration has already added these files
    // to its own library.
    state.PauseTiming();
    fs::path folder = make_temp_folder("kesta-import-library");
    fs::create_directories(folder / "books");
    fs::create_directories(folder / "covers");
    fs::copy_file(database, folder / "kesta.db");
    Library library = std::move(open_library(folder).value());
    state.ResumeTiming();
    for (const fs::path& file : s.files) {
      auto outcome = add_book_file(library, file);
      // A file that is accepted but not added counts as a failure too, since the rate assumes
      // kBooks new books per iteration. The break leaves only the inner loop, so the temporary
      // folder is still removed below.
      if (!outcome.ok() || !outcome->added) {
        state.SkipWithError(outcome.ok() ? "not added" : outcome.error().display().c_str());
        break;
      }
    }
    state.PauseTiming();
    fs::remove_all(folder);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBooks);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.bytes));
}

void BM_ImportIntoEmptyLibrary(benchmark::State& state) { import_all(state, 0); }
void BM_ImportIntoLibraryOf20000(benchmark::State& state) { import_all(state, kLargeLibrary); }

// The floor: reading and hashing every byte once (sha256sum) and copying every file (cp).
void BM_Floor_Sha256sumAndCp(benchmark::State& state) {
  const Sources& s = sources();
  std::string list;
  // Each path brings its own leading space, so the list can directly follow a command name.
  for (const fs::path& file : s.files) list += " '" + file.string() + "'";
  double sha_seconds = 0, cp_seconds = 0;
  for (auto _ : state) {
    fs::path target = make_temp_folder("kesta-import-cp");
    // Three clock readings split the iteration into its hashing and copying parts for the two
    // counters. The benchmark's own time covers both together.
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(("sha256sum" + list + " >/dev/null").c_str()) != 0) state.SkipWithError("sha256sum failed");
    auto t1 = std::chrono::steady_clock::now();
    if (std::system(("cp" + list + " '" + target.string() + "'").c_str()) != 0) state.SkipWithError("cp failed");
    auto t2 = std::chrono::steady_clock::now();
    sha_seconds += std::chrono::duration<double>(t1 - t0).count();
    cp_seconds += std::chrono::duration<double>(t2 - t1).count();
    state.PauseTiming();
    fs::remove_all(target);
    state.ResumeTiming();
  }
  state.counters["sha256sum_s"] = sha_seconds / state.iterations();
  state.counters["cp_s"] = cp_seconds / state.iterations();
  state.SetItemsProcessed(state.iterations() * kBooks);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.bytes));
}

// Real time is used so that waiting for the disk counts, and because sha256sum and cp run in child
// processes whose processor time is not this process's own.
BENCHMARK(BM_ImportIntoEmptyLibrary)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ImportIntoLibraryOf20000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Floor_Sha256sumAndCp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
