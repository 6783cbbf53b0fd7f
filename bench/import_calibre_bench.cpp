// Importing a calibre library of 5,000 books (generated here: metadata.db with
// calibre's tables, a folder per book holding a small EPUB or TXT file, some with
// cover.jpg) into an empty library, single-threaded as the command runs it. Goal: at
// least 300 books per second. Beside it, in the same run, calibre's own `calibredb add`
// of 200 of the same files, for scale (skipped when calibre is not installed).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "core/calibre/calibre_import.h"
#include "core/store/library.h"

namespace {
namespace fs = std::filesystem;

// Generates a calibre library on disk and times its import, with a calibredb run over some of the
// same files for scale. The generator writes each book file and its matching metadata.db rows from
// the book's number alone, so the content is the same on every run. The result is cached on first
// use, and each iteration then works in a new numbered folder under the same temporary root.
// Removing that root at the end therefore clears the source library and all the outputs together.
constexpr int kBooks = 5000;
// Must not exceed kBooks, because the calibredb command indexes the generated file list up to this
// count.
constexpr int kCalibreAddBooks = 200;

// --- a small stored ZIP writer, enough for EPUB files -----------------------------

std::uint32_t crc32(const std::string& data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  // The low byte of the running value, mixed with the next data byte, picks the table entry, and
  // the other 24 bits move down. Empty data skips the loop and gives 0.
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// ZIP stores numbers low byte first, and shifting writes them so whatever the machine's own byte
// order: 0x1234 becomes 0x34, 0x12.
void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

// Builds the archive in memory in a single pass. Each entry's header and data go to the output
// while its directory record collects in a second string, which is appended at the end. Entry
// order is kept, so a caller that needs mimetype first must pass it first. Sizes and offsets are
// 32-bit and the entry count is 16-bit, which the small books here stay far below.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out, central;
  for (const auto& [name, data] : entries) {
    // Taken before the header is written, because the directory record must point at the header's
    // first byte. The mimetype entry takes 30 header bytes, 8 of name and 20 of data, so the entry
    // after it starts at 58.
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = crc32(data);
    const auto size = static_cast<std::uint32_t>(data.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    // A DOS date with the day in the low five bits and the month above them: 33 is 1 * 32 + 1, so
    // January 1 of 1980, the first year the format can hold. A zero here would mean month 0 and
    // day 0.
    put16(out, 33);
    put32(out, crc);
    // Compressed and uncompressed size are the same number because the data is stored as it is.
    put32(out, size);
    put32(out, size);
    put16(out, static_cast<std::uint16_t>(name.size()));
    put16(out, 0);
    out += name;
    out += data;
    // The directory record repeats the header's values, and checksum, sizes and name length must
    // agree with it. The last number is the offset that leads back to the header.
    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 33);
    put32(central, crc);
    put32(central, size);
    put32(central, size);
    put16(central, static_cast<std::uint16_t>(name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += name;
  }
  // Measured before the directory is appended, since the closing record has to say where the
  // directory starts.
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // The count appears twice, once for this disk and once for the whole archive, which are equal in
  // a single-file archive.
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

// A tiny JPEG-looking image; only its bytes matter to the import.
std::string fake_jpeg(int n) {
  std::string bytes = "\xFF\xD8\xFF\xE0" + std::string(600, static_cast<char>('a' + n % 26));
  // The filler letter repeats every 26 books, so the number is what keeps the images different: 1
  // and 27 both fill with 'b'.
  bytes += std::to_string(n);
  return bytes + "\xFF\xD9";
}

// A cover needs three things that must go together: the meta element, the manifest item and the
// cover.jpg entry, all switched by with_cover. The title and author written here differ from the
// ones in metadata.db, so the two sources can be told apart after an import.
std::string small_epub(int n, bool with_cover) {
  const std::string id = std::to_string(n);
  std::string opf =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" unique-identifier=\"uid\">\n"
      " <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
      "  <dc:title>Epub Title " +
      id +
      "</dc:title>\n"
      "  <dc:creator>Epub Author " +
      std::to_string(n % 300) +
      "</dc:creator>\n"
      "  <dc:language>en</dc:language>\n"
      "  <dc:identifier id=\"uid\">urn:uuid:bench-" +
      id + "</dc:identifier>\n" + (with_cover ? "  <meta name=\"cover\" content=\"cover\"/>\n" : "") +
      " </metadata>\n <manifest>\n"
      "  <item id=\"c1\" href=\"c1.xhtml\" media-type=\"application/xhtml+xml\"/>\n" +
      (with_cover ? "  <item id=\"cover\" href=\"cover.jpg\" media-type=\"image/jpeg\"/>\n" : "") +
      " </manifest>\n <spine><itemref idref=\"c1\"/></spine>\n</package>\n";
  std::string chapter = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>Book " + id + ".</p>";
  for (int i = 0; i < 40; ++i) chapter += "<p>Some words of chapter text, line " + std::to_string(i) + ".</p>";
  chapter += "</body></html>";
  std::vector<std::pair<std::string, std::string>> entries = {
      {"mimetype", "application/epub+zip"},
      {"META-INF/container.xml",
       "<?xml version=\"1.0\"?><container version=\"1.0\" "
       "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
       "full-path=\"content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>"},
      {"content.opf", opf},
      {"c1.xhtml", chapter}};
  if (with_cover) entries.emplace_back("cover.jpg", fake_jpeg(n));
  return stored_zip(entries);
}

void write(const fs::path& path, const std::string& bytes) {
  // Creates the author and book folders as needed. A folder that already exists is no error, so
  // cover.jpg can follow the book file into the same one.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void sql(sqlite3* db, const std::string& text) {
  char* error = nullptr;
  if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "generating metadata.db: %s\n", error);
    std::abort();
  }
}

// Makes an SQL string literal by doubling each apostrophe: O'Hara becomes 'O''Hara'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

struct Generated {
  fs::path root;
  fs::path calibre;
  // In order of book number, with book 1 at index 0. The first 200 hold 160 EPUB and 40 TXT files.
  std::vector<fs::path> book_files;
};

// The calibre library: four of five books an EPUB (every third with its own cover),
// the rest TXT; every seventh a cover.jpg; authors, tags, series, identifiers, ratings
// and HTML comments spread over the books as a real library has them.
Generated generate_calibre_library() {
  Generated g;
  std::string pattern = (fs::temp_directory_path() / "kesta-import-calibre-bench-XXXXXX").string();
  g.root = mkdtemp(pattern.data());
  g.calibre = g.root / "calibre";
  fs::create_directories(g.calibre);
  sqlite3* db = nullptr;
  sqlite3_open((g.calibre / "metadata.db").c_str(), &db);
  // The batch ends with BEGIN, so every insert up to the COMMIT below shares one transaction
  // instead of being committed alone.
  sql(db, R"(
    CREATE TABLE books (id INTEGER PRIMARY KEY, title TEXT NOT NULL, path TEXT NOT NULL,
      series_index REAL NOT NULL DEFAULT 1.0, pubdate TIMESTAMP);
    CREATE TABLE authors (id INTEGER PRIMARY KEY, name TEXT NOT NULL COLLATE NOCASE);
    CREATE TABLE books_authors_link (id INTEGER PRIMARY KEY, book INTEGER, author INTEGER);
    CREATE TABLE series (id INTEGER PRIMARY KEY, name TEXT NOT NULL COLLATE NOCASE);
    CREATE TABLE books_series_link (id INTEGER PRIMARY KEY, book INTEGER, series INTEGER);
    CREATE TABLE publishers (id INTEGER PRIMARY KEY, name TEXT NOT NULL COLLATE NOCASE);
    CREATE TABLE books_publishers_link (id INTEGER PRIMARY KEY, book INTEGER, publisher INTEGER);
    CREATE TABLE tags (id INTEGER PRIMARY KEY, name TEXT NOT NULL COLLATE NOCASE);
    CREATE TABLE books_tags_link (id INTEGER PRIMARY KEY, book INTEGER, tag INTEGER);
    CREATE TABLE languages (id INTEGER PRIMARY KEY, lang_code TEXT NOT NULL COLLATE NOCASE);
    CREATE TABLE books_languages_link (id INTEGER PRIMARY KEY, book INTEGER, lang_code INTEGER,
      item_order INTEGER NOT NULL DEFAULT 0);
    CREATE TABLE comments (id INTEGER PRIMARY KEY, book INTEGER, text TEXT);
    CREATE TABLE identifiers (id INTEGER PRIMARY KEY, book INTEGER, type TEXT, val TEXT);
    CREATE TABLE ratings (id INTEGER PRIMARY KEY, rating INTEGER);
    CREATE TABLE books_ratings_link (id INTEGER PRIMARY KEY, book INTEGER, rating INTEGER);
    CREATE INDEX books_authors_link_bidx ON books_authors_link (book);
    CREATE INDEX books_tags_link_bidx ON books_tags_link (book);
    CREATE INDEX books_languages_link_bidx ON books_languages_link (book);
    CREATE INDEX books_series_link_bidx ON books_series_link (book);
    CREATE INDEX books_publishers_link_bidx ON books_publishers_link (book);
    CREATE INDEX books_ratings_link_bidx ON books_ratings_link (book);
    CREATE INDEX comments_idx ON comments (book);
    CREATE INDEX identifiers_idx ON identifiers (book);
    BEGIN;
  )");
  // The ids are fixed here because the link rows below compute them from the book number instead
  // of looking them up. Changing a count means changing the matching remainder, such as n % 300
  // for authors.
  for (int i = 1; i <= 300; ++i)
    sql(db, "INSERT INTO authors VALUES (" + std::to_string(i) + ", 'Author " + std::to_string(i) + "')");
  for (int i = 1; i <= 40; ++i)
    sql(db, "INSERT INTO tags VALUES (" + std::to_string(i) + ", 'tag " + std::to_string(i) + "')");
  for (int i = 1; i <= 100; ++i)
    sql(db, "INSERT INTO series VALUES (" + std::to_string(i) + ", 'Series " + std::to_string(i) + "')");
  sql(db, "INSERT INTO publishers VALUES (1, 'First House'), (2, 'Second House')");
  sql(db, "INSERT INTO languages VALUES (1, 'eng'), (2, 'pol'), (3, 'deu')");
  // Rating r is stored under id r + 1, so a book linked to id 1 + n % 11 gets the rating n % 11:
  // book 5 links to id 6, which holds 5.
  for (int r = 0; r <= 10; ++r)
    sql(db, "INSERT INTO ratings VALUES (" + std::to_string(r + 1) + ", " + std::to_string(r) + ")");

  for (int n = 1; n <= kBooks; ++n) {
    const std::string id = std::to_string(n);
    const int author = 1 + n % 300;
    const std::string title = "Book number " + id;
    // The same string names the folder on disk and fills the path column, which is how a book row
    // leads to its files. Book 7 gets "Author 8/Book number 7 (7)".
    const std::string path = "Author " + std::to_string(author) + "/" + title + " (" + id + ")";
    const bool epub = n % 5 != 0;
    const fs::path file =
        g.calibre / path / (title + " - Author " + std::to_string(author) + (epub ? ".epub" : ".txt"));
    // The cover choice matters for EPUBs only, so book 15 is a TXT without one although 15 is a
    // multiple of 3. The number in the text keeps the TXT files different from each other.
    write(file, epub ? small_epub(n, n % 3 == 0) : "Plain text book " + id + ".\n" + std::string(2000, 'x'));
    // Adding kBooks to the number gives this cover other bytes than any cover inside an EPUB.
    if (n % 7 == 0) write(g.calibre / path / "cover.jpg", fake_jpeg(n + kBooks));
    g.book_files.push_back(file);

    // The year is "20" followed by 10 to 23, always two digits: book 7 is dated 2017.
    sql(db, "INSERT INTO books VALUES (" + id + ", " + quoted(title) + ", " + quoted(path) + ", " +
                std::to_string(1 + n % 9) + ", '20" + std::to_string(10 + n % 14) + "-03-05 12:00:00+00:00')");
    sql(db, "INSERT INTO books_authors_link (book, author) VALUES (" + id + ", " + std::to_string(author) + ")");
    // The steps of 0, 7 and 14 differ modulo 40, so a book never gets the same tag twice. Book 39
    // gets tags 40, 7 and 14.
    for (int t = 0; t < 3; ++t)
      sql(db,
          "INSERT INTO books_tags_link (book, tag) VALUES (" + id + ", " + std::to_string(1 + (n + t * 7) % 40) + ")");
    sql(db,
        "INSERT INTO books_languages_link (book, lang_code) VALUES (" + id + ", " + std::to_string(1 + n % 3) + ")");
    // Only even numbers get here, so 1 + n % 100 is always odd and 50 of the 100 series have
    // books.
    if (n % 2 == 0)
      sql(db, "INSERT INTO books_series_link (book, series) VALUES (" + id + ", " + std::to_string(1 + n % 100) + ")");
    sql(db,
        "INSERT INTO books_publishers_link (book, publisher) VALUES (" + id + ", " + std::to_string(1 + n % 2) + ")");
    sql(db, "INSERT INTO comments (book, text) VALUES (" + id + ", '<p>About book <b>" + id +
                "</b>.</p><p>More &amp; more.</p>')");
    sql(db, "INSERT INTO identifiers (book, type, val) VALUES (" + id + ", 'isbn', '978" + id + "'), (" + id +
                ", 'amazon', 'B" + id + "')");
    sql(db, "INSERT INTO books_ratings_link (book, rating) VALUES (" + id + ", " + std::to_string(1 + n % 11) + ")");
  }
  // Must come before the close, since SQLite rolls back a transaction that is still open when its
  // connection closes.
  sql(db, "COMMIT");
  sqlite3_close(db);
  return g;
}

// Built on first use by either benchmark, removed by main when the run ends.
std::optional<Generated> g_generated;

const Generated& generated() {
  if (!g_generated) g_generated = generate_calibre_library();
  return *g_generated;
}

void BM_ImportCalibreLibrary(benchmark::State& state) {
  const Generated& g = generated();
  int run = 0;
  double cpu_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = g.root / ("kesta-" + std::to_string(run++));
    fs::create_directories(folder / "books");
    fs::create_directories(folder / "covers");
    auto library = kesta::open_library(folder);
    if (!library.ok()) {
      state.SkipWithError(library.error().display().c_str());
      return;
    }
    state.ResumeTiming();

    // Processor time is read right around the import, because PauseTiming does not affect this
    // separate measure and opening the library must not count.
    const double cpu_before = kesta::bench::process_cpu_seconds();
    auto report = kesta::calibre::import_calibre_library(*library, g.calibre.string(), {});
    cpu_seconds += kesta::bench::process_cpu_seconds() - cpu_before;

    state.PauseTiming();
    // The rates below assume kBooks per iteration, so a single missing book or reported error
    // voids the run.
    if (!report.ok() || report->books_created != kBooks || !report->errors.empty()) {
      state.SkipWithError(report.ok()
                              ? (report->errors.empty() ? "not every book was created" : report->errors.front().c_str())
                              : report.error().display().c_str());
      return;
    }
    // The library stays until the run ends: deleting thousands of files here would make
    // the file system slower at creating the next iteration's files.
    state.ResumeTiming();
  }
  // Wall-clock rate (waits for the disk included) and the rate per second of processor
  // time (user and system) spent by the one importing thread.
  state.counters["books_per_second"] =
      benchmark::Counter(static_cast<double>(kBooks) * state.iterations(), benchmark::Counter::kIsRate);
  // The processor time is summed over all iterations, so the books are too: three iterations make
  // 15,000.
  state.counters["books_per_cpu_second"] = static_cast<double>(kBooks) * state.iterations() / cpu_seconds;
}
BENCHMARK(BM_ImportCalibreLibrary)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// calibre adding 200 of the same files to a new calibre library of its own, in one
// `calibredb add` call, timed from start to exit.
void BM_CalibredbAdd200(benchmark::State& state) {
  // Checked before generated() is called, so that a run of this benchmark alone does not build
  // 5,000 books only to skip.
  if (std::system("command -v calibredb >/dev/null 2>&1") != 0) {
    state.SkipWithError("calibredb is not installed");
    return;
  }
  const Generated& g = generated();
  int run = 0;
  for (auto _ : state) {
    const fs::path target = g.root / ("calibredb-" + std::to_string(run++));
    std::string command =
        "QT_QPA_PLATFORM=offscreen calibredb add --duplicates --library-path '" + target.string() + "'";
    for (int i = 0; i < kCalibreAddBooks; ++i) command += " '" + g.book_files[i].string() + "'";
    command += " >/dev/null 2>&1";
    // The command line is complete before the clock starts, so the time covers the shell and
    // calibredb only.
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != 0) {
      state.SkipWithError("calibredb add failed");
      return;
    }
    // With UseManualTime the reported time is what is passed here, so each completed iteration has
    // to set it.
    state.SetIterationTime(seconds);
  }
  state.counters["books_per_second"] =
      benchmark::Counter(static_cast<double>(kCalibreAddBooks) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CalibredbAdd200)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  return kesta::bench::run_benchmarks(argc, argv, [] {
    // Empty when no benchmark that needs the library ran, for example under a filter. The
    // error_code overload below keeps a failed removal from throwing at the end of the run.
    if (g_generated) {
      std::error_code ignored;
      fs::remove_all(g_generated->root, ignored);
    }
  });
}
