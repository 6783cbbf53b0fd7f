/*
 * Checks that a manifest read from a stream in small pieces equals one decoded from a complete
 * JSON tree, and that malformed or oversized input ends with a fixed sentence. Sample manifests
 * are written out, fed back through a callback that copies the next bytes and advances an offset,
 * and compared with the original or with the tree's result. The callback answers 0 once the text
 * is used up, which tells the reader that the input has ended. Later tests cover the form that
 * hands books to the caller and the cutting of long texts and lists.
 */
#include "core/backup/manifest_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/json/json.h"
#include "core/store/metadata_limits.h"

namespace kesta {
namespace {

// The text handed over in pieces of `piece` bytes, as an archive's stream hands it.
CoreResult<Manifest> streamed(std::string_view text, std::size_t piece, const ManifestLimits& limits = {}) {
  std::size_t at = 0;
  return read_backup_manifest(
      [&](std::span<std::uint8_t> out) -> CoreResult<std::size_t> {
        // The smallest of three bounds: the reader's buffer, the piece size and what is left. With
        // 10 bytes of text and pieces of 7, the calls answer 7, 3 and then 0.
        std::size_t n = std::min({out.size(), piece, text.size() - at});
        std::memcpy(out.data(), text.data() + at, n);
        at += n;
        return n;
      },
      limits);
}

std::string outcome(const CoreResult<Manifest>& read) { return read.ok() ? "" : read.error().display(); }

SavedBook book_titled(std::string title, int n) {
  SavedBook book;
  // The digit completes the last group of the uuid to twelve characters, so n has to stay between
  // 0 and 9.
  book.uuid = "00000000-0000-4000-8000-00000000000" + std::to_string(n);
  book.added_at = "2024-01-01 00:00:00";
  book.metadata.title = std::move(title);
  book.metadata.authors = {"Ann \"Q\" Writer", "B"};
  // Brackets, braces, quotes and a backslash inside strings: a reader that looked for the end of a
  // record by counting brackets without following strings would stop too early here.
  book.metadata.description = "Line one\nline two \\ with [brackets] and {braces}, \"quoted\"";
  book.metadata.tags = {"ficção", "]", "}"};
  book.status = ReadingStatus::reading;
  book.position = ReadingPosition{"c1.xhtml", 3, 0.25};
  book.cover = "Covers/" + book.uuid + ".jpg";
  book.files = {SavedFile{"Books/B/" + book.metadata.title + ".epub", FileFormat::epub, Protection::none, 12,
                          std::string(64, 'a')}};
  return book;
}

Manifest sample() {
  Manifest manifest;
  manifest.app = "1.3.0";
  manifest.created = "2025-03-14 09:26:53";
  manifest.books = {book_titled("One", 1), book_titled("Two, [and] {three}", 2)};
  manifest.collections = {SavedCollection{"Shelf", {manifest.books[0].uuid, manifest.books[1].uuid}}};
  manifest.series = {SeriesMark{"Saga", true, ReadingStatus::finished}};
  manifest.settings = Json::parse(R"({"kindle":{"email":"a@b.c","nested":[[1,{"x":[]}],"]"]}})");
  return manifest;
}

TEST(ManifestReader, ReadsInPiecesWhatTheWholeTextReadsTheSameWay) {
  const Manifest manifest = sample();
  auto pretty = write_backup_manifest(manifest);
  ASSERT_TRUE(pretty.ok());
  const std::string compact = R"({"kesta_backup":1,"app":"a","created":"c","books":[],"collections":[],"series":[]})";
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"the written form", *pretty},
      {"compact", write_json(Json::parse(*pretty))},
      {"empty lists with blanks", R"({ "kesta_backup" : 1 , "app":"a","created":"c","books":[ ],"series":[ ] } )"},
      {"lists before the version", R"({"series":[],"books":[],"created":"c","app":"a","kesta_backup":1})"},
      {"an escaped key", R"({"kesta_backup":1,"app":"a","created":"c","b\u006foks":[]})"},
      {"a repeated list, the last kept", R"({"kesta_backup":1,"app":"a","created":"c","books":[7],"books":[]})"},
      {"a repeated version", R"({"kesta_backup":2,"app":"a","created":"c","books":[],"kesta_backup":1})"},
      {"unknown members", R"({"kesta_backup":1,"app":"a","created":"c","books":[],"more":[[{}],"x"],"n":-1.5})"},
      {"no optional lists", compact},
  };
  for (const auto& [what, text] : texts) {
    // Two of the texts repeat a key, so the tree has to be parsed with duplicates allowed to serve
    // as the reference.
    auto parsed = read_json(text, JsonReadOptions{.allow_duplicate_keys = true});
    ASSERT_TRUE(parsed.ok()) << what;
    auto tree = manifest_from_value(*parsed);
    ASSERT_TRUE(tree.ok()) << what << ": " << tree.error().display();
    // Pieces of 1 byte put a break inside each key, escape and multi-byte character; 7 gives
    // uneven breaks, and 1 MiB leaves the reader's own buffer as the bound.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
      auto read = streamed(text, piece);
      ASSERT_TRUE(read.ok()) << what << ", pieces of " << piece << ": " << read.error().display();
      EXPECT_EQ(*read, *tree) << what << ", pieces of " << piece;
    }
  }
  // The loop shows that the two ways of reading agree; this shows that what they agree on is the
  // manifest first written.
  auto read = streamed(*pretty, 5);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, manifest);
}

TEST(ManifestReader, RefusesWhatIsNoManifestWithTheSentencesOfAWholeReading) {
  const std::string not_a_backup = "This is not a backup made by Kesta";
  // Ends in a comma with the object still open, so a case has to supply the remaining members and
  // the closing brace itself.
  const std::string head = R"({"kesta_backup":1,"app":"a","created":"c",)";
  const std::pair<std::string, std::string> cases[] = {
      {"", not_a_backup},
      {"[]", not_a_backup},
      {"{}", not_a_backup},
      {head + R"("books":[]} x)", not_a_backup},
      {head + R"("books":[],})", not_a_backup},
      {head + R"("books":[{}, ]})", not_a_backup},
      {head + R"("books":[{}})", not_a_backup},
      {head + R"("books":[{"uuid":"x]}]})", not_a_backup},
      {head + R"("books" []})", not_a_backup},
      {head + R"("books":[tru]})", not_a_backup},
      {head + R"("books":[1 2]})", not_a_backup},
      {head + R"(books:[]})", not_a_backup},
      {head + R"(7:[]})", not_a_backup},
      {head + R"("books":[]   )", not_a_backup},
      {head + R"("books":[)" + std::string(200, '[') + std::string(200, ']') + "]}", not_a_backup},
      {"\xEF\xBB\xBF" + head + R"("books":[]})", not_a_backup},
      // A record that does not read is named after the version is checked, and a text
      // broken further on still is no backup.
      {R"({"kesta_backup":2,"books":[{}]})", "This backup was made by a newer Kesta. Update Kesta first"},
      {head + R"("books":[{}]})", "json error: missing field `uuid`"},
      {head + R"("books":[{}],"x":})", not_a_backup},
      {head + R"("books":5})", "json error: invalid type: integer `5`, expected a sequence"},
      {R"({"kesta_backup":1,"app":"a","created":"c"})", "json error: missing field `books`"},
  };
  for (const auto& [text, sentence] : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{1} << 20}) {
      EXPECT_EQ(outcome(streamed(text, piece)), sentence) << text << ", pieces of " << piece;
    }
  }
}

// The text, any one value of it and the records it decodes to are each bounded; the
// reading stops at the first bound passed, whatever form the rest has.
TEST(ManifestReader, StopsAtEachBoundWithItsSentence) {
  const std::string too_large = "This backup's kesta-backup.json is larger than Kesta reads";
  Manifest many = sample();
  for (int i = 3; i < 9; ++i) many.books.push_back(book_titled("Book " + std::to_string(i), i));
  auto text = write_backup_manifest(many);
  ASSERT_TRUE(text.ok());
  // The text bound is inclusive: a limit of exactly the text's size reads, and the first row
  // below, one byte lower, does not.
  auto within =
      streamed(*text, 64, ManifestLimits{.text = text->size(), .element = 4096, .value = 1024, .records = 1 << 20});
  ASSERT_TRUE(within.ok()) << within.error().display();
  EXPECT_EQ(*within, many);

  struct Row {
    const char* what;
    std::string text;
    ManifestLimits limits;
  };
  // A row lowers one limit and leaves the others at their defaults, so the refusal comes from that
  // limit. The 600-character values pass a limit of 500, and a member the manifest does not know
  // still counts towards the text. The records limit is the bare size of eight SavedBook values,
  // as many as the text holds, and the reading has to stop there too.
  const Row rows[] = {
      {"one byte more text", *text, {.text = text->size() - 1}},
      {"a longer book", *text, {.element = 500}},
      {"a longer key", R"({")" + std::string(600, 'k') + R"(":1})", {.value = 500}},
      {"a longer number", R"({"kesta_backup":)" + std::string(600, '1') + "}", {.value = 500}},
      {"a longer setting", R"({"settings":")" + std::string(600, 's') + R"("})", {.value = 500}},
      {"a longer member nobody reads, past the text", R"({"x":")" + std::string(600, 's') + R"("})", {.text = 500}},
      {"more records", *text, {.records = 8 * sizeof(SavedBook)}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(outcome(streamed(row.text, 64, row.limits)), too_large) << row.what;
  }
}

// The books handed over one at a time are the books a whole reading keeps, in order, and
// the manifest keeps none of them; the bounds are the same, and a book the caller refuses
// ends the reading with the caller's error.
TEST(ManifestReader, HandsEachBookOverWithoutKeepingItWithinTheSameBounds) {
  Manifest many = sample();
  for (int i = 3; i < 9; ++i) many.books.push_back(book_titled("Book " + std::to_string(i), i));
  auto text = write_backup_manifest(many);
  ASSERT_TRUE(text.ok());
  // The returned function keeps a reference to the caller's offset, so setting that offset back to
  // 0 rewinds the text for the next reading.
  auto feed = [&](std::size_t& at) {
    return [&](std::span<std::uint8_t> out) -> CoreResult<std::size_t> {
      std::size_t n = std::min({out.size(), std::size_t{64}, text->size() - at});
      std::memcpy(out.data(), text->data() + at, n);
      at += n;
      return n;
    };
  };

  std::vector<SavedBook> handed;
  std::size_t at = 0;
  auto read = read_backup_manifest(feed(at), [&](const SavedBook& book) -> CoreResult<void> {
    handed.push_back(book);
    return {};
  });
  ASSERT_TRUE(read.ok()) << read.error().display();
  EXPECT_EQ(handed, many.books);
  EXPECT_TRUE(read->books.empty());
  Manifest rest = many;
  rest.books.clear();
  EXPECT_EQ(*read, rest);

  at = 0;
  // The callback keeps nothing, yet the limit that stops a whole reading of these eight books
  // stops this one too: handing books over does not lift the records bound.
  auto bounded = read_backup_manifest(
      feed(at), [](const SavedBook&) -> CoreResult<void> { return {}; },
      ManifestLimits{.records = 8 * sizeof(SavedBook)});
  EXPECT_EQ(outcome(bounded), "This backup's kesta-backup.json is larger than Kesta reads");

  at = 0;
  std::size_t seen = 0;
  // The order is "One", "Two, [and] {three}", "Book 3", "Book 4", so the refusal falls on the
  // fourth book. A count of 4 shows that none of the later books was handed over after it.
  auto refused = read_backup_manifest(feed(at), [&](const SavedBook& book) -> CoreResult<void> {
    ++seen;
    if (book.metadata.title == "Book 4") return fail(CoreError::zip("no such file"));
    return {};
  });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, CoreError::Kind::Zip);
  EXPECT_EQ(seen, 4u);
}

// A book is read cut to what a book may hold, to the byte at each limit, and marked cut
// exactly when something was left out.
TEST(ManifestReader, ReadsABookCutToTheLimitsAndMarksItCut) {
  struct Case {
    const char* what;
    std::size_t description;
    std::size_t tags;
    std::size_t tag_bytes;
    bool cut;
  };
  // The first row sits exactly on the limits and must not be marked; the next three pass one limit
  // by one byte or one tag. The last is far past two of them and still has to read under the
  // default manifest limits.
  const Case cases[] = {
      {"at every limit", kMaxDescriptionBytes, kMaxListEntries, kMaxNameBytes, false},
      {"a description a byte longer", kMaxDescriptionBytes + 1, 3, 3, true},
      {"a tag more", 10, kMaxListEntries + 1, 3, true},
      {"a tag a byte longer", 10, 3, kMaxNameBytes + 1, true},
      {"a description of 20 MiB and 200,000 tags", 20u << 20, 200000, 5, true},
  };
  for (const Case& c : cases) {
    Manifest manifest = sample();
    Metadata& m = manifest.books[1].metadata;
    m.description = std::string(c.description, 'd');
    m.tags.clear();
    for (std::size_t i = 0; i < c.tags; ++i) {
      std::string tag = std::to_string(i) + "\"";
      // The number keeps the tags distinct and the quote needs an escape, so a tag is longer in
      // the text than when decoded. The max keeps resize from shortening: with 5 bytes asked for,
      // tag 0 becomes 0"ttt, while tag 199999 stays at its 7 characters.
      tag.resize(std::max(tag.size(), c.tag_bytes), 't');
      m.tags.push_back(std::move(tag));
    }
    auto text = write_backup_manifest(manifest);
    ASSERT_TRUE(text.ok());
    auto read = streamed(*text, 4096);
    ASSERT_TRUE(read.ok()) << c.what << ": " << read.error().display();
    EXPECT_EQ(read->books[0], manifest.books[0]) << c.what;
    EXPECT_EQ(read->books[1].cut_when_read, c.cut) << c.what;
    const Metadata& got = read->books[1].metadata;
    EXPECT_EQ(got.description, std::string(std::min(c.description, kMaxDescriptionBytes), 'd')) << c.what;
    ASSERT_EQ(got.tags.size(), std::min(c.tags, kMaxListEntries)) << c.what;
    for (std::size_t i = 0; i < got.tags.size(); ++i) {
      ASSERT_EQ(got.tags[i], cut_text(m.tags[i], kMaxNameBytes)) << c.what << " tag " << i;
    }
    // The collections follow the books in the text, so they come out right only if the reader
    // finds the true end of the parts it left out.
    EXPECT_EQ(read->collections, manifest.collections) << c.what;
  }
}

}  // namespace
}  // namespace kesta
