/*
 * Pins down the exact text of a backup manifest, the errors its decoder gives, and the names and
 * times given to archive entries. Manifests are written as a whole or through ManifestWriter,
 * which takes begin, then add_book for each book, then finish, and sends its output to a sink in
 * pieces. The text is parsed and decoded again to show that nothing is lost on the way. Decoding
 * is tested with small hand-written records, the entry names with one BackupFileNames whose
 * earlier answers affect the later ones.
 */
#include "core/backup/manifest.h"

#include <gtest/gtest.h>

#include "core/backup/entry_names.h"

namespace kesta {
namespace {

// A record with nearly all optional parts set. The title has quotes and one tag has a tab, which
// JSON must escape, while the accented letters have to come through as plain UTF-8. Publisher,
// description and published stay unset and are written as null.
SavedBook accented_book() {
  SavedBook book;
  book.uuid = "6f1c2a4e-8d3b-4a7e-9c55-0b1d2e3f4a5b";
  book.added_at = "2024-05-06 07:08:09";
  book.metadata.title = "Środa \"w\" Zürich";
  book.metadata.authors = {"José Saramago"};
  book.metadata.language = "pt";
  book.metadata.identifiers = {};
  book.metadata.series = "Cidades";
  // A whole number on purpose: it has to be written as 2.0, not 2, so that the value keeps its
  // floating-point form.
  book.metadata.series_index = 2.0;
  book.metadata.tags = {"ficção", "tab\there"};
  book.starred = true;
  book.status = ReadingStatus::want_to_read;
  book.rating = 3;
  book.cover = "Covers/6f1c2a4e-8d3b-4a7e-9c55-0b1d2e3f4a5b.png";
  book.files = {SavedFile{"Books/José Saramago/Środa -w- Zürich.epub", FileFormat::epub, Protection::none, 1234,
                          std::string(64, 'a')}};
  return book;
}

TEST(BackupManifest, WritesEveryKeyInOrderInThePrettyFormWithoutAFinalLineFeed) {
  Manifest manifest;
  manifest.app = "1.3.0";
  manifest.created = "2025-03-14 09:26:53";
  manifest.books.push_back(accented_book());
  // The opposite of the first book: what is not set here shows how defaults are written. Unset
  // optionals become null, empty lists [], starred false and status "none"; no key is left out.
  SavedBook second;
  second.uuid = "00000000-0000-4000-8000-000000000002";
  second.added_at = "2024-01-01 00:00:00";
  second.metadata.title = "Half";
  second.metadata.series_index = 1.5;
  second.position = ReadingPosition{"ch1.xhtml", 40, 1.0};
  manifest.books.push_back(second);
  manifest.collections = {{"Favourites", {"6f1c2a4e-8d3b-4a7e-9c55-0b1d2e3f4a5b"}}, {"Empty", {}}};
  manifest.series = {{"Cidades", true, ReadingStatus::reading}};
  // Given in field order; written in byte order of the keys, nested objects too.
  manifest.settings = Json::parse(
      R"({"kindle":{"reader":"kindle","drive":null,"method":"email","mail":{"kindle":["me@kindle.com"],"from":"me@example.com","host":"smtp.example.com","port":587,"username":"me"},"kesta":[]}})");

  // Compared byte for byte, so a change of key order, indentation or number form shows up here.
  // The records keep their field order, while the keys in settings are sorted: "drive" comes first
  // although "reader" was given first. The text ends at the closing brace.
  const std::string expected = R"({
  "kesta_backup": 1,
  "app": "1.3.0",
  "created": "2025-03-14 09:26:53",
  "books": [
    {
      "uuid": "6f1c2a4e-8d3b-4a7e-9c55-0b1d2e3f4a5b",
      "added_at": "2024-05-06 07:08:09",
      "metadata": {
        "title": "Środa \"w\" Zürich",
        "authors": [
          "José Saramago"
        ],
        "language": "pt",
        "publisher": null,
        "description": null,
        "identifiers": [],
        "series": "Cidades",
        "series_index": 2.0,
        "tags": [
          "ficção",
          "tab\there"
        ],
        "published": null
      },
      "starred": true,
      "status": "want_to_read",
      "rating": 3,
      "position": null,
      "cover": "Covers/6f1c2a4e-8d3b-4a7e-9c55-0b1d2e3f4a5b.png",
      "files": [
        {
          "path": "Books/José Saramago/Środa -w- Zürich.epub",
          "format": "epub",
          "protection": "none",
          "size": 1234,
          "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
        }
      ]
    },
    {
      "uuid": "00000000-0000-4000-8000-000000000002",
      "added_at": "2024-01-01 00:00:00",
      "metadata": {
        "title": "Half",
        "authors": [],
        "language": null,
        "publisher": null,
        "description": null,
        "identifiers": [],
        "series": null,
        "series_index": 1.5,
        "tags": [],
        "published": null
      },
      "starred": false,
      "status": "none",
      "rating": null,
      "position": {
        "chapter": "ch1.xhtml",
        "offset": 40,
        "progress": 1.0
      },
      "cover": null,
      "files": []
    }
  ],
  "collections": [
    {
      "name": "Favourites",
      "books": [
        "6f1c2a4e-8d3b-4a7e-9c55-0b1d2e3f4a5b"
      ]
    },
    {
      "name": "Empty",
      "books": []
    }
  ],
  "series": [
    {
      "name": "Cidades",
      "starred": true,
      "status": "reading"
    }
  ],
  "settings": {
    "kindle": {
      "drive": null,
      "kesta": [],
      "mail": {
        "from": "me@example.com",
        "host": "smtp.example.com",
        "kindle": [
          "me@kindle.com"
        ],
        "port": 587,
        "username": "me"
      },
      "method": "email",
      "reader": "kindle"
    }
  }
})";
  auto text = write_backup_manifest(manifest);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, expected);

  // Read back by the manifest readers, it is the same manifest.
  auto again = manifest_from_value(Json::parse(*text));
  ASSERT_TRUE(again.ok()) << again.error().display();
  // The settings were written with their keys in another order than they were given, so the
  // expected value takes them from the written text. The rest is compared with the manifest as it
  // was built.
  Manifest expected_back = manifest;
  expected_back.settings = Json::parse(*text)["settings"];
  EXPECT_EQ(*again, expected_back);
}

TEST(BackupManifest, AnEmptyManifestKeepsItsEmptyListsOnOneLine) {
  Manifest manifest;
  manifest.app = "1.3.0";
  manifest.created = "2025-03-14 09:26:53";
  // An empty object is written as {}. It differs from the null that settings hold after a manifest
  // without that key is read.
  manifest.settings = Json::object();
  EXPECT_EQ(*write_backup_manifest(manifest),
            "{\n  \"kesta_backup\": 1,\n  \"app\": \"1.3.0\",\n  \"created\": \"2025-03-14 09:26:53\",\n"
            "  \"books\": [],\n  \"collections\": [],\n  \"series\": [],\n  \"settings\": {}\n}");
}

// A large library's manifest goes to its entry in pieces as it is written, never as
// one text, and the pieces make the same text the whole tree is laid out as.
TEST(BackupManifest, IsWrittenInBoundedPiecesThatMakeTheTreesText) {
  Manifest manifest;
  manifest.app = "1.3.0";
  manifest.created = "2025-03-14 09:26:53";
  manifest.settings = Json::parse(R"({"kindle":{"reader":"kindle","kesta":["a@b.c"]}})");
  for (int i = 0; i < 3000; ++i) {
    SavedBook book = accented_book();
    // The sum keeps twelve digits for the whole loop, from 100000000000 to 100000002999, so each
    // uuid is distinct and has the usual length.
    book.uuid = "6f1c2a4e-8d3b-4a7e-9c55-" + std::to_string(100000000000 + i);
    // Lengths run from 0 to 699 and start again, so the records differ in size and the pieces do
    // not end at a regular place.
    book.metadata.description = std::string(static_cast<std::size_t>(i % 700), 'd');
    manifest.books.push_back(std::move(book));
  }
  manifest.collections = {{"All", {}}, {"Few", {manifest.books[3].uuid, manifest.books[7].uuid}}};
  // Makes the largest single record of the test. An entry takes 8 spaces, 38 bytes of quoted uuid,
  // a comma and a line feed, 48 bytes together; 3000 of them make about 144,000 bytes, which fits
  // the 200 KiB allowed below on top of the 64 KiB threshold.
  for (int i = 0; i < 3000; ++i)
    manifest.collections[0].books.push_back(manifest.books[static_cast<std::size_t>(i)].uuid);
  manifest.series = {{"Cidades", true, ReadingStatus::reading}, {"Other", false, ReadingStatus::none}};

  std::string text;
  std::vector<std::size_t> pieces;
  // Keeps the size of a piece apart from its content: the sizes show that the output was sent in
  // bounded parts, the joined text that nothing was lost or doubled between them.
  ManifestWriter writer([&](std::string_view piece) -> CoreResult<void> {
    pieces.push_back(piece.size());
    text.append(piece);
    return {};
  });
  // The order is fixed by the text itself: begin supplies the version, app and date, the books
  // follow, and finish adds the collections, series and settings that come after the book list.
  ASSERT_TRUE(writer.begin(manifest.kesta_backup, manifest.app, manifest.created).ok());
  for (const SavedBook& book : manifest.books) ASSERT_TRUE(writer.add_book(book).ok());
  ASSERT_TRUE(writer.finish(manifest.collections, manifest.series, manifest.settings).ok());

  EXPECT_GT(text.size(), 2u * 1024 * 1024);
  // 2 MiB divided by 64 KiB is 32, so a text above 2 MiB in more than 30 pieces shows that the
  // writer does not save its output up for a few large sends.
  EXPECT_GT(pieces.size(), 30u);
  // A piece is sent once it passes 64 KiB, so it holds at most one record more (the
  // largest here, the collection of every book, about 150 KiB).
  for (std::size_t size : pieces) EXPECT_LE(size, 64u * 1024 + 200u * 1024);
  // Parsing the text and laying the tree out again has to give the same bytes. This ties the
  // commas and indentation that the writer produces piece by piece to those of write_json_pretty.
  EXPECT_EQ(text, write_json_pretty(Json::parse(text)));
  auto again = manifest_from_value(Json::parse(text));
  ASSERT_TRUE(again.ok()) << again.error().display();
  Manifest expected_back = manifest;
  expected_back.settings = Json::parse(text)["settings"];
  EXPECT_EQ(*again, expected_back);

  // A sink that fails ends the writing with its failure.
  int calls = 0;
  ManifestWriter failing([&](std::string_view) -> CoreResult<void> {
    ++calls;
    return fail(CoreError::invalid("disk full"));
  });
  // Succeeds although the sink would fail: so short a beginning stays below the 64 KiB threshold
  // and is not sent yet.
  ASSERT_TRUE(failing.begin(1, "a", "c").ok());
  CoreResult<void> added;
  // The error appears at the book that fills the first piece, not at the first book. Leaving the
  // loop there matters for the count below: one call to the sink, and its error is what add_book
  // returns.
  for (const SavedBook& book : manifest.books) {
    added = failing.add_book(book);
    if (!added.ok()) break;
  }
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error().display(), "disk full");
  EXPECT_EQ(calls, 1);
}

// The extra text goes in unchanged before the closing brace, so it would have to start with a
// comma. Without it the result has just the title and the three lists, which is enough for a
// Metadata object to read.
std::string metadata_json_text(const std::string& extra = "") {
  return R"({"title":"T","authors":[],"identifiers":[],"tags":[])" + extra + "}";
}

// Each manifest book as written, and what reading it answers: the record's fields or
// the reader's error.
TEST(BackupManifest, ReadsBookRecordsInObjectAndArrayFormWithTheirErrorOrder) {
  const std::string meta = metadata_json_text();
  const std::string file = R"({"path":"Books/A/T.epub","format":"epub","protection":"none","size":5,"sha256":"x"})";
  struct Case {
    std::string json;
    std::string error;  // empty: reads
  };
  // In array form the places are uuid, added_at, metadata, starred, status, rating, position,
  // cover, files. The length in an error is the place of the first required element that is
  // missing: two elements give 2, but four give 8, because the five places before files have
  // defaults. As an object, a wrong type is reported ahead of a missing key, and of two wrong
  // types the one at added_at is named, which sorts before uuid. The ranges are tested one past
  // their end: 256 for u8 and 4294967296 for u32.
  const Case cases[] = {
      {R"({"uuid":"u","added_at":"a","metadata":)" + meta + R"(,"files":[]})", ""},
      {R"(["u","a",)" + meta + R"(,false,"none",null,null,null,[]])", ""},
      {R"(["u","a",)" + meta + R"(,false,"none",null,null,null])",
       "invalid length 8, expected struct SavedBook with 9 elements"},
      {R"(["u","a",)" + meta + R"(,false,"none",null,null,null,[],1])",
       "invalid length 10, expected fewer elements in array"},
      {R"(["u","a"])", "invalid length 2, expected struct SavedBook with 9 elements"},
      {R"(["u","a",)" + meta + R"(,false])", "invalid length 8, expected struct SavedBook with 9 elements"},
      {R"({"UUID":"u","added_at":"a","metadata":)" + meta + R"(,"files":[]})", "missing field `uuid`"},
      {R"({"uuid":7,"metadata":)" + meta + R"(,"files":[]})", "invalid type: integer `7`, expected a string"},
      {R"({"uuid":7,"added_at":true,"metadata":)" + meta + R"(,"files":[]})",
       "invalid type: boolean `true`, expected a string"},
      {R"({"uuid":"u","added_at":"a","metadata":)" + meta + R"(,"files":[],"status":"read"})",
       "unknown variant `read`, expected one of `none`, `want_to_read`, `reading`, `finished`"},
      {R"({"uuid":"u","added_at":"a","metadata":)" + meta + R"(,"files":[],"status":{"finished":null}})", ""},
      {R"({"uuid":"u","added_at":"a","metadata":)" + meta + R"(,"files":[],"status":null})",
       "invalid type: null, expected string or map"},
      {R"({"uuid":"u","added_at":"a","metadata":)" + meta + R"(,"files":[],"rating":256})",
       "invalid value: integer `256`, expected u8"},
      {R"({"uuid":"u","added_at":"a","metadata":)" + meta + R"(,"files":[],"rating":4.0})",
       "invalid type: floating point `4.0`, expected u8"},
      {R"({"uuid":"u","added_at":"a","metadata":)" + meta + R"(,"files":[],"rating":0})", ""},
      {R"({"uuid":"u","added_at":"a","metadata":)" + meta + R"(,"files":[)" + file + "]}", ""},
      {R"({"uuid":"u","added_at":"a","metadata":)" + meta +
           R"(,"files":[{"path":"p","format":"epub","protection":"none","size":5}]})",
       "missing field `sha256`"},
      {R"({"uuid":"u","added_at":"a","metadata":)" + meta +
           R"(,"files":[{"path":"p","format":"epub","protection":"none","size":-1,"sha256":"x"}]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"uuid":"u","added_at":"a","metadata":)" + meta +
           R"(,"files":[],"position":{"chapter":"c","offset":4294967296,"progress":0.5}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"uuid":"u","added_at":"a","metadata":)" + meta +
           R"(,"files":[],"position":{"chapter":"c","offset":1,"progress":null}})",
       "invalid type: null, expected f64"},
      {R"({"uuid":"u","added_at":"a","metadata":null,"files":[]})", "invalid type: null, expected struct Metadata"},
      {R"({"uuid":"u","added_at":"a","metadata":["T",[],null,null,null,[],null,3,[]],"files":[]})", ""},
      {R"("a book")", "invalid type: string \"a book\", expected struct SavedBook"},
  };
  for (const Case& c : cases) {
    auto book = decode_json_value<SavedBook>(Json::parse(c.json));
    if (c.error.empty()) {
      EXPECT_TRUE(book.ok()) << c.json << "\n" << book.error().display();
    } else {
      ASSERT_FALSE(book.ok()) << c.json;
      // The text is the bare message; display() would put "json error: " in front, as the reader's
      // tests expect it.
      EXPECT_EQ(book.error().text, c.error) << c.json;
    }
  }
  // The metadata array has nine elements and no tenth for published, which therefore stays unset.
  // The integer 3 in the eighth place reads as the series index 3.0.
  SavedBook minimal = *decode_json_value<SavedBook>(
      Json::parse(R"({"uuid":"u","added_at":"a","metadata":["T",[],null,null,null,[],null,3,[]],"files":[]})"));
  EXPECT_FALSE(minimal.starred);
  EXPECT_EQ(minimal.status, ReadingStatus::none);
  EXPECT_EQ(minimal.rating, std::nullopt);
  EXPECT_EQ(minimal.position, std::nullopt);
  EXPECT_EQ(minimal.cover, std::nullopt);
  EXPECT_EQ(minimal.metadata.series_index, 3.0);
  EXPECT_EQ(minimal.metadata.published, std::nullopt);
}

TEST(BackupManifest, SeriesMarksAndCollectionsNeedEveryKeyWhileTheManifestToleratesMissingLists) {
  struct Case {
    std::string json;
    std::string error;
  };
  // A missing key and a null are different things here: collections and series may be left out and
  // then read as empty, but null is refused as not being a sequence. The lists' own records have
  // no such defaults, so a series mark without starred fails, as does an array of two where three
  // are needed.
  const Case cases[] = {
      {R"({"kesta_backup":1,"app":"1.3.0","created":"c","books":[]})", ""},
      {R"({"kesta_backup":1,"app":"1.3.0","created":"c"})", "missing field `books`"},
      {R"({"kesta_backup":1,"app":"1.3.0","created":"c","books":null})", "invalid type: null, expected a sequence"},
      {R"({"kesta_backup":1,"app":"1.3.0","created":"c","books":[],"collections":null})",
       "invalid type: null, expected a sequence"},
      {R"({"kesta_backup":1,"app":"1.3.0","created":"c","books":[],"series":[{"name":"S","status":"none"}]})",
       "missing field `starred`"},
      {R"({"kesta_backup":1,"app":"1.3.0","created":"c","books":[],"series":[["S",true]]})",
       "invalid length 2, expected struct SeriesMark with 3 elements"},
      {R"({"kesta_backup":1,"app":"1.3.0","created":"c","books":[],"collections":[["C",["u"]]]})", ""},
      {R"({"kesta_backup":1,"app":"1.3.0","created":"c","books":[],"collections":[{"books":[]}]})",
       "missing field `name`"},
  };
  for (const Case& c : cases) {
    auto manifest = manifest_from_value(Json::parse(c.json));
    if (c.error.empty()) {
      ASSERT_TRUE(manifest.ok()) << c.json << "\n" << manifest.error().display();
      EXPECT_TRUE(manifest->settings.is_null());
    } else {
      ASSERT_FALSE(manifest.ok()) << c.json;
      EXPECT_EQ(manifest.error().kind, CoreError::Kind::Json);
      EXPECT_EQ(manifest.error().text, c.error) << c.json;
    }
  }
}

TEST(BackupEntryNames, DateNumbersAndTheEntryTime) {
  using Numbers = std::vector<std::uint16_t>;
  // A run of digits counts as a number only if it fits 16 bits. 99999 is above 65535 and is
  // dropped, and in "12:70000:3" the middle number disappears while its neighbours stay. The
  // separators may be letters or multi-byte dashes.
  EXPECT_EQ(split_date_numbers(""), Numbers{});
  EXPECT_EQ(split_date_numbers("abc"), Numbers{});
  EXPECT_EQ(split_date_numbers("99999"), Numbers{});
  EXPECT_EQ(split_date_numbers("12:70000:3"), (Numbers{12, 3}));
  EXPECT_EQ(split_date_numbers("2024/5/6 7h8m9s"), (Numbers{2024, 5, 6, 7, 8, 9}));
  EXPECT_EQ(split_date_numbers("2024–05–06"), (Numbers{2024, 5, 6}));

  struct Case {
    std::string created;
    std::uint16_t date;
    std::uint16_t time;
  };
  // The first day a DOS date can hold, 1 January 1980: 0 * 512 + 1 * 32 + 1 = 33. A date that
  // cannot be used falls back to it, with the time at 0.
  const std::uint16_t epoch_date = 33;
  // A DOS date is years since 1980 times 512, plus month times 32, plus day; a time is hour times
  // 2048, plus minute times 32, plus half the seconds. So 53 seconds become 26, and 60 is accepted
  // but stored as 29, like 59. The years run from 1980 to 2107, since 127 is the most that seven
  // bits hold. Five or seven numbers instead of six give the fallback, as do days that the month
  // does not have.
  const Case cases[] = {
      {"2025-03-14 09:26:53", (2025 - 1980) * 512 + 3 * 32 + 14, 9 * 2048 + 26 * 32 + 26},
      {"2025-03-14 09:26:59", (2025 - 1980) * 512 + 3 * 32 + 14, 9 * 2048 + 26 * 32 + 29},
      {"2025-03-14 09:26:60", (2025 - 1980) * 512 + 3 * 32 + 14, 9 * 2048 + 26 * 32 + 29},
      {"2024-02-29 00:00:00", (2024 - 1980) * 512 + 2 * 32 + 29, 0},
      {"2023-02-29 00:00:00", epoch_date, 0},
      {"2000-02-29 23:59:00", (2000 - 1980) * 512 + 2 * 32 + 29, 23 * 2048 + 59 * 32},
      {"1900-02-29 00:00:00", epoch_date, 0},
      {"1979-12-31 23:59:59", epoch_date, 0},
      {"2108-01-01 00:00:00", epoch_date, 0},
      {"2107-12-31 23:59:58", (2107 - 1980) * 512 + 12 * 32 + 31, 23 * 2048 + 59 * 32 + 29},
      {"2025-04-31 10:00:00", epoch_date, 0},
      {"2025-03-14 24:00:00", epoch_date, 0},
      {"2025-03-14 09:26:61", epoch_date, 0},
      {"2025-03-14 09:26", epoch_date, 0},
      {"2025-03-14 09:26:53:01", epoch_date, 0},
      {"", epoch_date, 0},
  };
  for (const Case& c : cases) {
    zip::DosDateTime time = backup_entry_time(c.created);
    EXPECT_EQ(time.date, c.date) << c.created;
    EXPECT_EQ(time.time, c.time) << c.created;
  }
}

TEST(BackupEntryNames, BookFilesAreNumberedAcrossTheArchiveIgnoringCaseAndCoversKeepTheirUuid) {
  // Shared by the whole table, so the order of the cases matters: a name once given counts as
  // taken for those that follow.
  BackupFileNames names;
  struct Case {
    std::string title;
    std::vector<std::string> authors;
    std::string stored;
    std::string name;
  };
  // The folder comes from the first author, and a number is added when the full name is taken,
  // compared without case: "Books/b/T.epub" meets the earlier "Books/B/t.epub" and becomes "T
  // (2)". The pdf gets no number because its extension already sets it apart. An extension is put
  // in lower case, and an empty one, one with a dash or one of nine characters becomes bin.
  // Characters such as ":", "?" and "/" turn into dashes before the comparison, which also ignores
  // the case of accented letters.
  const Case cases[] = {
      {"T", {"A"}, "books/ab/abc.epub", "Books/A/T.epub"},
      {"T", {"A"}, "books/ab/abd.epub", "Books/A/T (2).epub"},
      {"T", {"A", "B"}, "books/ab/abe.EPUB", "Books/A/T (3).epub"},
      {"T", {"A"}, "books/ab/abf.pdf", "Books/A/T.pdf"},
      {"t", {"B"}, "x.epub", "Books/B/t.epub"},
      {"T", {"b"}, "y.epub", "Books/b/T (2).epub"},
      {"Nobody's", {}, "z.tar.gz", "Books/Unknown author/Nobody's.gz"},
      {"Web", {"W"}, "page.html5", "Books/W/Web.html5"},
      {"None", {"W"}, "noextension", "Books/W/None.bin"},
      {"Dot", {"W"}, "ends.", "Books/W/Dot.bin"},
      {"Long", {"W"}, "f.abcdefghi", "Books/W/Long.bin"},
      {"Dash", {"W"}, "f.ep-b", "Books/W/Dash.bin"},
      {"Back", {"W"}, "C:\\lib\\file.MOBI", "Books/W/Back.mobi"},
      {"Ärger: ja?", {"Über/Autor"}, "f.epub", "Books/Über-Autor/Ärger- ja-.epub"},
      {"ärger- ja-", {"über-autor"}, "f.epub", "Books/über-autor/ärger- ja- (2).epub"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names.take(Metadata{.title = c.title, .authors = c.authors}, c.stored), c.name) << c.title;
  }
  // The cover is named by the uuid passed in, and the stored path supplies just the extension.
  // Without one, or with one as long as "jpeg12", the name ends in jpg.
  EXPECT_EQ(backup_cover_name("u-1", "/lib/covers/u-1-abc.PNG"), "Covers/u-1.png");
  EXPECT_EQ(backup_cover_name("u-1", "/lib/covers/cover"), "Covers/u-1.jpg");
  EXPECT_EQ(backup_cover_name("u-1", "/lib/covers/c.jpeg12"), "Covers/u-1.jpg");
}

}  // namespace
}  // namespace kesta
