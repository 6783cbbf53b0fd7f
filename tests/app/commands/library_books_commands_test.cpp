/*
 * Exercises the commands that read books out of a library: the whole list, single records, facets,
 * and the reads the page repeats after a sync. Tests put rows in through helpers or plain SQL,
 * often in forms the store itself would not write, and then compare the exact text that the
 * commands answer. Much of it rests on agreement between paths: the whole list, the list by uuids,
 * get_book and the packed bytes must describe the same records. Several tests also check that
 * reading does not wake sync.
 */
#include <algorithm>
#include <cmath>
#include <future>
#include <limits>

#include "app/commands/library_book_json.h"
#include "tests/app/commands/library_commands_fixture.h"
#include "core/json/ascii_json.h"
#include "tests/support/gunzip.h"

namespace kesta::app::test {
namespace {

using kesta::test::TestBook;
using kesta::test::titled;

using ListBooksTest = LibraryCommandsTest;

// A book that does not exist is answered with null, not with an error, so callers have to tell
// null from a record.
TEST_F(ListBooksTest, EmptyLibraryAnswersEmptyListsWithoutWakingSync) {
  EXPECT_EQ(call("list_books").text, "[]");
  EXPECT_EQ(call("facets").text, R"({"authors":[],"series":[],"tags":[]})");
  EXPECT_EQ(call("get_book", {{"id", 1}}).text, "null");
  EXPECT_FALSE(sync_woken());
}

TEST_F(ListBooksTest, BookRecordHasEveryKeyInOrder) {
  // The title holds a quote, a backslash, a tab and letters outside ASCII, which together cover
  // the ways a character can need escaping.
  std::int64_t id = with_library([&](Library& library) {
    Metadata metadata = titled("Say \"hi\"\\\tŻółw", {"Ann"});
    metadata.series = "Saga";
    metadata.series_index = 2.0;
    metadata.tags = {"x"};
    // Stored values differ from the record's: starred 1 becomes true, "wtr" becomes
    // "want_to_read", paths relative to the library become absolute, and the position text becomes
    // an object. The time added is not set here, so the expected one comes from a default.
    std::int64_t book =
        kesta::test::insert_book(library, {.uuid = "00000000-0000-4000-8000-0000000000aa",
                                           .metadata = metadata,
                                           .starred = 1,
                                           .status = "wtr",
                                           .rating = 4,
                                           .cover_path = "covers/c.jpg",
                                           .position = R"({"chapter":"ch1.xhtml","offset":12,"progress":0.5})"});
    kesta::test::insert_file(library, book, {.path = "books/ab/f.epub", .size = 10, .sha256 = std::string(64, 'a')});
    return book;
  });
  std::string folder = folder_.path().string();
  // Written as text and not compared as parsed JSON, so that key order, null fields and the form
  // of numbers count too: a whole series_index keeps its fraction and is written as 2.0.
  std::string expected =
      "{\"id\":" + std::to_string(id) +
      ",\"uuid\":\"00000000-0000-4000-8000-0000000000aa\",\"metadata\":{\"title\":\"Say \\\"hi\\\"\\\\\\tŻółw\","
      "\"authors\":[\"Ann\"],\"language\":null,\"publisher\":null,\"description\":null,\"identifiers\":[],"
      "\"series\":\"Saga\",\"series_index\":2.0,\"tags\":[\"x\"],\"published\":null},"
      "\"added_at\":\"2024-05-06 07:08:09\",\"starred\":true,\"status\":\"want_to_read\",\"rating\":4,"
      "\"cover_path\":\"" +
      folder +
      "/covers/c.jpg\","
      "\"position\":{\"chapter\":\"ch1.xhtml\",\"offset\":12,\"progress\":0.5},"
      "\"files\":[{\"id\":1,\"format\":\"epub\",\"protection\":\"none\",\"path\":\"" +
      folder + "/books/ab/f.epub\",\"size\":10,\"sha256\":\"" + std::string(64, 'a') + "\"}],\"elsewhere\":[]}";
  Answer one = call("get_book", {{"id", id}});
  ASSERT_TRUE(one.ok) << one;
  EXPECT_EQ(one.text, expected);
  EXPECT_EQ(call("list_books").text, "[" + expected + "]");
  // Asked for bytes: the same text, as the raw answer.
  Answer bytes = call("list_books", {{"bytes", true}});
  EXPECT_TRUE(bytes.bytes);
  EXPECT_EQ(bytes.text, "[" + expected + "]");
  // Asking with false is the same as not asking: the answer is plain text.
  EXPECT_FALSE(call("list_books", {{"bytes", false}}).bytes);
  // Asked for packed bytes: the same values as a gzip stream of ASCII text.
  Answer packed = call("list_books", {{"bytes", true}, {"gzip", true}});
  EXPECT_TRUE(packed.bytes);
  std::optional<std::string> unpacked = kesta::test::gunzip(packed.text);
  ASSERT_TRUE(unpacked.has_value());
  // The packed form has other bytes than the plain one, because characters outside ASCII are
  // written as escapes, but it parses to the same values.
  EXPECT_EQ(*unpacked, ascii_json("[" + expected + "]"));
  EXPECT_NE(unpacked->find(R"(\t\u017b\u00f3\u0142w")"), std::string::npos) << *unpacked;
  // gzip without bytes changes nothing.
  EXPECT_EQ(call("list_books", {{"gzip", true}}).text, "[" + expected + "]");
  EXPECT_FALSE(sync_woken());
}

// Calls the writer directly, without a library, to give it values that are awkward to store. JSON
// has no form for NaN or infinity, so both are written as null, like an absent value.
TEST(BookRecordWriter, AbsentAndNonFiniteValuesAreNull) {
  BookRecord book;
  book.id = -3;
  book.uuid = "u";
  book.metadata.title = "T";
  book.metadata.series_index = std::numeric_limits<double>::quiet_NaN();
  // The offset is the greatest 32-bit unsigned number. It must come out as 4294967295 and not wrap
  // to -1.
  book.position = ReadingPosition{"c", 4294967295u, std::numeric_limits<double>::infinity()};
  // The last member, the extension "pdf", does not appear in the expected record: the writer
  // leaves it out.
  book.elsewhere.push_back(RemoteFile{"s", FileFormat::pdf, Protection::drm, 7, true, "pdf"});
  EXPECT_EQ(book_to_json(book),
            "{\"id\":-3,\"uuid\":\"u\",\"metadata\":{\"title\":\"T\",\"authors\":[],\"language\":null,"
            "\"publisher\":null,\"description\":null,\"identifiers\":[],\"series\":null,\"series_index\":null,"
            "\"tags\":[],\"published\":null},\"added_at\":\"\",\"starred\":false,\"status\":\"none\","
            "\"rating\":null,\"cover_path\":null,"
            "\"position\":{\"chapter\":\"c\",\"offset\":4294967295,\"progress\":null},\"files\":[],"
            "\"elsewhere\":[{\"sha256\":\"s\",\"format\":\"pdf\",\"protection\":\"drm\",\"size\":7,\"ready\":true}]}");
  // Small numbers use the short exponent form, 1e-7, without the padding zero that printf would
  // give (1e-07).
  book.metadata.series_index = 1e-7;
  EXPECT_NE(book_to_json(book).find("\"series_index\":1e-7"), std::string::npos);
}

TEST_F(ListBooksTest, FilterIsDecodedStrictlyAndApplied) {
  std::int64_t a = book("Alpha", {"Ann"});
  std::int64_t b = book("Beta", {"Bob"});
  // Only Beta is starred, so the results below tell a filter that was applied from one that was
  // ignored.
  ASSERT_TRUE(call("set_starred", {{"id", b}, {"starred", true}}).ok);

  auto ids = [](const Answer& answer) {
    std::vector<std::int64_t> out;
    for (const Json& record : answer.json()) out.push_back(record["id"].get<std::int64_t>());
    return out;
  };
  // A null filter means no filter, unknown keys are ignored, and "ANN" finds Ann. The array form
  // gives the six fields by position, with starred_only fifth and the status last; neither book
  // has a status, so "none" matches both.
  EXPECT_EQ(ids(call("list_books", {{"filter", nullptr}})), (std::vector<std::int64_t>{a, b}));
  EXPECT_EQ(ids(call("list_books", {{"filter", {{"starred_only", false}, {"unknown", 1}}}})),
            (std::vector<std::int64_t>{a, b}));
  EXPECT_EQ(ids(call("list_books", {{"filter", {{"starred_only", true}}}})), (std::vector<std::int64_t>{b}));
  EXPECT_EQ(ids(call("list_books", {{"filter", {{"author", "ANN"}, {"starred_only", false}}}})),
            (std::vector<std::int64_t>{a}));
  EXPECT_EQ(ids(call("list_books", {{"filter", Json::parse(R"([null,null,null,null,false,"none"])")}})),
            (std::vector<std::int64_t>{a, b}));

  struct Refusal {
    Json filter;
    std::string reason;
  };
  // Each row breaks one rule: starred_only must be there and be a boolean, and an array must have
  // exactly six elements. "wtr" is the spelling used in the database, and a filter must say
  // want_to_read instead.
  const Refusal refusals[] = {
      {{{"query", "a"}}, "missing field `starred_only`"},
      {{{"starred_only", false}, {"status", "wtr"}}, "unknown variant `wtr`, expected one of `none`, `want_to_read`"},
      {{{"starred_only", nullptr}}, "invalid type: null, expected a boolean"},
      {{{"starred_only", false}, {"query", 5}}, "invalid type: integer `5`"},
      {Json::parse("[null,null,null]"), "invalid length 3, expected struct Filter with 6 elements"},
      {Json::parse("[null,null,null,null,false,null,1]"), "expected fewer elements in array"},
      {Json("x"), "expected struct Filter"},
  };
  for (const Refusal& refusal : refusals) {
    Answer answer = call("list_books", {{"filter", refusal.filter}});
    EXPECT_FALSE(answer.ok) << refusal.filter;
    // The answer has to name the argument as well as the reason, so that a caller can tell which
    // part of the call was wrong.
    EXPECT_NE(answer.text.find("`filter`"), std::string::npos) << answer.text;
    EXPECT_NE(answer.text.find(refusal.reason), std::string::npos) << answer.text;
  }
}

TEST_F(ListBooksTest, NewestAnswersTheLatestAddedFirstAndStopsAtTheCount) {
  // Added out of id order; two share a time, where the greater id comes first.
  std::vector<std::int64_t> ids = with_library([&](Library& library) {
    std::vector<std::int64_t> made;
    const char* times[] = {"2024-01-02 00:00:00", "2024-03-01 00:00:00", "2023-12-31 23:59:59", "2024-03-01 00:00:00",
                           "2024-02-01 00:00:00"};
    // Books 0, 2 and 4 are by "Even" and the others by "Odd", which the filtered case below relies
    // on.
    for (int i = 0; i < 5; ++i) {
      made.push_back(kesta::test::insert_book(
          library,
          {.metadata = titled("Book " + std::to_string(i), {i % 2 == 0 ? "Even" : "Odd"}), .added_at = times[i]}));
    }
    return made;
  });
  auto listed = [](const Answer& answer) {
    std::vector<std::int64_t> out;
    for (const Json& record : answer.json()) out.push_back(record["id"].get<std::int64_t>());
    return out;
  };
  struct Case {
    Json args;
    std::vector<std::int64_t> expected;
  };
  // Books 1 and 3 share the latest time, so the greater id, 3, comes first, then book 4 from
  // February. A count of 9 for five books gives all of them, and 0 gives an empty list. Among the
  // books by "Even" the newest two are 4 and 0; cutting to two before filtering would have left
  // none.
  const Case cases[] = {
      {{{"newest", 3}}, {ids[3], ids[1], ids[4]}},
      {{{"newest", 9}}, {ids[3], ids[1], ids[4], ids[0], ids[2]}},
      {{{"newest", 0}}, {}},
      // The filter applies first: the newest of the matching books.
      {{{"newest", 2}, {"filter", {{"author", "even"}, {"starred_only", false}}}}, {ids[4], ids[0]}},
  };
  for (const Case& each : cases) {
    Answer answer = call("list_books", each.args);
    ASSERT_TRUE(answer.ok) << each.args << answer;
    EXPECT_EQ(listed(answer), each.expected) << each.args;
  }
  // The records are the whole list's records, and the byte answers carry them too.
  Answer all = call("list_books");
  Answer one = call("list_books", {{"newest", 1}});
  // The newest book is the fourth one added. The plain list is in id order, so the same record
  // stands there at index 3.
  EXPECT_EQ(one.json()[0], all.json()[3]);
  Answer bytes = call("list_books", {{"newest", 1}, {"bytes", true}});
  EXPECT_TRUE(bytes.bytes);
  EXPECT_EQ(bytes.text, one.text);

  // A negative count is an error and is not read as "no limit". A number given as text is refused
  // as well.
  Answer refused = call("list_books", {{"newest", -1}});
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.text.find("must not be negative"), std::string::npos) << refused;
  EXPECT_FALSE(call("list_books", {{"newest", "3"}}).ok);
  EXPECT_FALSE(sync_woken());
}

TEST_F(ListBooksTest, FacetsCountExactNamesInByteOrder) {
  // "Zed" stands twice in one book's authors and counts as 2, so names are counted as often as
  // they are listed and not once a book. "Ann" and "ann" stay apart, and byte order puts capitals
  // before small letters. The third book has no names and adds nothing.
  with_library([&](Library& library) {
    Metadata first = titled("One", {"Zed", "ann", "Zed"});
    first.series = "S";
    first.tags = {"b", "A"};
    Metadata second = titled("Two", {"Ann"});
    second.series = "S";
    second.tags = {"b"};
    kesta::test::insert_book(library, {.metadata = first});
    kesta::test::insert_book(library, {.metadata = second});
    kesta::test::insert_book(library, {.metadata = titled("Three")});
    return 0;
  });
  EXPECT_EQ(call("facets").text,
            R"({"authors":[["Ann",1],["Zed",2],["ann",1]],"series":[["S",2]],"tags":[["A",1],["b",2]]})");
}

TEST_F(ListBooksTest, GetBookRefusesAnIdThatIsNotAnInteger) {
  // Digits in a string are not converted to a number, and leaving the id out is refused too.
  Answer answer = call("get_book", {{"id", "7"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.text.find("`id`"), std::string::npos) << answer;
  EXPECT_FALSE(call("get_book").ok);
}

// The whole list reads all books and all files in two passes; the books of given uuids are
// read one by one, each with its own files query. Both must write the same records, with
// files added out of book order, books the filter drops between others, files whose book is
// gone, and books whose only files are in the account.
TEST_F(ListBooksTest, WholeListIsTheBooksReadOneByOne) {
  std::vector<std::string> uuids = with_library([&](Library& library) {
    std::vector<std::string> made;
    // Gives each book a uuid that ends in its place in the list, and remembers it for the read by
    // uuids. The place is one digit, so this makes valid uuids for at most ten books.
    auto add = [&](TestBook book) {
      book.uuid = "00000000-0000-4000-8000-00000000000" + std::to_string(made.size());
      made.push_back(book.uuid);
      return kesta::test::insert_book(library, book);
    };
    Metadata saga = titled("Saga", {"Ann", "Bo"});
    saga.series = "Cycle";
    saga.series_index = 1.5;
    saga.tags = {"sea", "old"};
    std::int64_t first = add({.metadata = saga,
                              .starred = 1,
                              .status = "reading",
                              .rating = 5,
                              .cover_path = "covers/a.jpg",
                              .position = R"({"chapter":"c.xhtml","offset":3,"progress":0.25})"});
    std::int64_t remote = add({.metadata = titled("Remote", {"Ann"})});
    std::int64_t gone_between = add({.metadata = titled("Gone")});
    std::int64_t single = add({.metadata = titled("Single", {"Cy"}), .starred = 1, .cover_path = "covers/b.png"});
    std::int64_t many = add({.metadata = titled("Many", {"Ann"}), .status = "finished"});
    std::int64_t bare = add({.metadata = titled("Bare"), .starred = 1});
    std::int64_t gone_last = add({.metadata = titled("Gone too")});
    // Files are added out of book order, three for many and two for first. Each file's size is its
    // book's id, so a file attached to the wrong book shows up in the checks below.
    for (std::int64_t book : {many, first, many, gone_between, single, gone_last, first, many})
      kesta::test::insert_file(library, book, {.path = "books/" + std::to_string(book) + ".epub", .size = book});
    std::int64_t shelf = kesta::test::insert_collection(library, "Shelf");
    kesta::test::add_to_collection(library, shelf, first);
    kesta::test::add_to_collection(library, shelf, many);
    // The fields of a sync item for a file that only the account has. It has no row in files, so
    // it has to appear under "elsewhere".
    std::string fields =
        R"({"f:)" + std::string(64, 'e') + R"(":[{"format":"pdf","protection":"none","size":12,"ext":"pdf"},1]})";
    // The item's key is the book's uuid. The ids are consecutive here, so remote - first is 1 and
    // picks the second uuid made.
    EXPECT_TRUE(library.conn
                    .execute("INSERT INTO sync_items (kind, key, fields, dirty) VALUES ('book', ?1, ?2, '[]')",
                             made[static_cast<std::size_t>(remote - first)], fields)
                    .ok());
    // Books removed behind the store's back leave their files without a book.
    EXPECT_TRUE(library.conn.execute_batch("PRAGMA foreign_keys = OFF").ok());
    // Foreign keys are off for this statement so that the file rows stay behind. One deleted book
    // lies between listed ones and the other after the last, so the pass over the files meets
    // ownerless rows in both places. The check is switched on again for what follows.
    EXPECT_TRUE(library.conn.execute("DELETE FROM books WHERE id IN (?1, ?2)", gone_between, gone_last).ok());
    EXPECT_TRUE(library.conn.execute_batch("PRAGMA foreign_keys = ON").ok());
    (void)bare;
    return made;
  });
  // The starred and status filters drop books between others, so the files of a dropped book have
  // to be skipped and not given to the next one. The last filter matches nothing, and both ways
  // must answer an empty list.
  const Json filters[] = {
      {{"starred_only", false}},
      {{"starred_only", true}},
      {{"starred_only", false}, {"status", "finished"}},
      {{"starred_only", false}, {"author", "ann"}},
      {{"starred_only", false}, {"tag", "nothing"}},
  };
  for (const Json& filter : filters) {
    Answer whole = call("list_books", {{"filter", filter}});
    // The uuids still include the two deleted books. The read by uuids has to pass over them, or
    // the two texts would differ.
    Answer one_by_one = call("list_books", {{"filter", filter}, {"uuids", uuids}});
    ASSERT_TRUE(whole.ok) << filter << whole;
    EXPECT_EQ(whole.text, one_by_one.text) << filter;
  }
  // The list itself: five books, the many-filed one with its three files in the order added.
  Json all = call("list_books").json();
  // Seven books were added and two deleted. In id order the rest are Saga, Remote, Single, Many
  // and Bare, so index 3 is the book with three files.
  ASSERT_EQ(all.size(), 5u);
  std::vector<std::int64_t> file_ids;
  for (const Json& file : all[3]["files"]) {
    EXPECT_EQ(file["size"], all[3]["id"]);
    file_ids.push_back(file["id"].get<std::int64_t>());
  }
  EXPECT_EQ(file_ids.size(), 3u);
  EXPECT_TRUE(std::is_sorted(file_ids.begin(), file_ids.end()));
  EXPECT_EQ(all[0]["files"].size(), 2u);
  EXPECT_EQ(all[1]["elsewhere"].size(), 1u);
  EXPECT_EQ(all[2]["files"].size(), 1u);
  EXPECT_EQ(all[4]["files"].size(), 0u);
}

// The page's reads after a sync event (the changed books, the series marks, the
// collections) are answered while a sync step holds the library, and see every change
// committed before they were asked for.
TEST_F(ListBooksTest, ListReadsAreAnsweredWhileTheLibraryIsHeld) {
  std::int64_t id = book("Before");
  std::string uuid = text_of("SELECT uuid FROM books WHERE id = " + std::to_string(id));
  with_library([&](Library& library) {
    // Changes the title behind the commands' back and before the lock is taken below. A read that
    // answered from an older copy would still show "Before".
    EXPECT_TRUE(library.conn.execute("UPDATE books SET metadata = json_set(metadata, '$.title', 'After')").ok());
    kesta::test::add_to_collection(library, kesta::test::insert_collection(library, "Shelf"), id);
    EXPECT_TRUE(
        library.conn.execute("INSERT INTO series_marks (name, starred, status) VALUES ('Saga', 1, 'none')").ok());
  });
  struct Read {
    std::string name;
    Json args;
    std::string shows;
  };
  // Each read comes with a word that its answer holds only if it saw the changes just made.
  const Read reads[] = {
      {"list_books", {{"uuids", {uuid}}}, "After"},
      {"list_books", Json::object(), "After"},
      {"series_marks", Json::object(), "Saga"},
      {"list_collections", Json::object(), "Shelf"},
  };
  for (const Read& read : reads) {
    // Declared outside the block that holds the lock. If a read does wait for the library, the
    // lock is released before get() or the future's destructor waits for it, so the test fails
    // with a message and does not hang.
    std::future<Answer> answer;
    {
      auto held = library_->lock();
      ASSERT_TRUE(held.ok());
      answer = std::async(std::launch::async, [&] { return call(read.name, read.args); });
      // The answer has to arrive while held is still alive. Ten seconds is room for a slow
      // machine, not an expected time.
      EXPECT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready)
          << read.name << " waited for the library";
    }
    Answer got = answer.get();
    ASSERT_TRUE(got.ok) << read.name << ": " << got;
    EXPECT_NE(got.text.find(read.shows), std::string::npos) << read.name << ": " << got.text;
  }
  EXPECT_FALSE(sync_woken());
}

// The whole list copies metadata the store wrote as it stands and writes every other
// stored form (sync's key order, blanks, other escapes, the array form) as one book's.
TEST_F(ListBooksTest, MetadataOfEveryStoredFormListsAsItsRecord) {
  // Goes through the fixture's helper, so the list also has a row that was not written by the
  // plain SQL below.
  book("Written");
  // In order: blanks and absent fields; another key order with escapes and a whole number; the
  // usual key order with a number written 2.50; keys sorted by name; and the array form, with
  // fields by position. Copying any of the odd ones unchanged would give a different text from the
  // record's.
  const std::string texts[] = {
      R"({ "title" : "Spaced", "authors" : ["Ann"], "identifiers" : [], "tags" : [] })",
      R"({"tags":[],"identifiers":[],"authors":["B\u00f3"],"title":"Escaped \u0041\/","series_index":3})",
      R"({"title":"Plain","authors":[],"language":null,"publisher":null,"description":null,"identifiers":[],"series":"S","series_index":2.50,"tags":[],"published":null})",
      R"({"authors":["Cy"],"description":null,"identifiers":[],"language":"en","published":null,"publisher":null,"series":null,"series_index":null,"tags":["t"],"title":"Synced"})",
      R"(["Array", [], null, null, null, [], null, null, [], null])",
  };
  std::vector<std::string> uuids = {text_of("SELECT uuid FROM books")};
  with_library([&](Library& library) {
    for (const std::string& text : texts) {
      // One uuid is already in the list, so the last digit runs from 1 to 5 and each uuid is
      // different.
      uuids.push_back("5707ed00-0000-4000-8000-00000000000" + std::to_string(uuids.size()));
      EXPECT_TRUE(library.conn.execute("INSERT INTO books (uuid, metadata) VALUES (?1, ?2)", uuids.back(), text).ok());
    }
    return true;
  });
  Answer whole = call("list_books");
  ASSERT_TRUE(whole.ok) << whole;
  // The list by uuids is the reference here: the whole list must give the same bytes, whichever
  // way it produced each record.
  EXPECT_EQ(whole.text, call("list_books", {{"uuids", uuids}}).text);
  Json all = whole.json();
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[0]["metadata"]["title"], "Written");
  EXPECT_EQ(all[1]["metadata"]["language"], nullptr);
  // The stored text has an escaped A and an escaped slash. Both must come out as the plain
  // characters.
  EXPECT_EQ(all[2]["metadata"]["title"], "Escaped A/");
  EXPECT_EQ(all[2]["metadata"]["authors"][0], "Bó");
  EXPECT_EQ(all[3]["metadata"]["series_index"], 2.5);
  // Stored as the whole number 3, but a record writes series_index with its fraction, as 3.0.
  EXPECT_NE(whole.text.find(R"("series_index":3.0,)"), std::string::npos) << whole;
  EXPECT_EQ(all[4]["metadata"]["title"], "Synced");
  EXPECT_EQ(all[5]["metadata"]["title"], "Array");
  // One book at a time, each is its record as the parsed list writes it.
  for (const Json& listed : all) {
    // A list of one record is that record in square brackets, so cutting the first and last
    // character leaves what get_book answers.
    std::string one = call("list_books", {{"uuids", {listed["uuid"]}}}).text;
    EXPECT_EQ(call("get_book", {{"id", listed["id"]}}).text, one.substr(1, one.size() - 2));
  }
  // One record a line, in the bytes and the packed bytes alike: the page parses a long list
  // a run of whole lines at a time (page/src/commands/listText.ts).
  std::string lines = "[";
  // Rebuilds the expected list from single records: a comma and a line break between two of them,
  // and nothing extra after the opening or before the closing bracket.
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i > 0) lines += ",\n";
    lines += call("get_book", {{"id", all[i]["id"]}}).text;
  }
  lines += "]";
  EXPECT_EQ(whole.text, lines);
  // Six records have five breaks between them. A line break inside a title would be escaped in
  // JSON, so a raw one can only be a separator.
  EXPECT_EQ(std::count(whole.text.begin(), whole.text.end(), '\n'), 5);
  EXPECT_EQ(call("list_books", {{"bytes", true}}).text, lines);
  std::optional<std::string> unpacked = kesta::test::gunzip(call("list_books", {{"bytes", true}, {"gzip", true}}).text);
  ASSERT_TRUE(unpacked.has_value());
  EXPECT_EQ(*unpacked, ascii_json(lines));
}

TEST_F(ListBooksTest, UnreadableMetadataFailsTheWholeList) {
  book("Fine");
  with_library([](Library& library) {
    // The row has a title but no authors. Absent language or series is accepted, as the first text
    // of the test above shows, while authors is required.
    return library.conn.execute("INSERT INTO books (uuid, metadata) VALUES ('bad', '{\"title\":\"x\"}')").ok();
  });
  // One unreadable book fails the whole answer. It is not left out silently, although the other
  // book is fine.
  Answer answer = call("list_books");
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.text.starts_with("json error: missing field `authors`")) << answer;
  // The row was added by plain SQL, so its id is looked up by its uuid. text_of gives text, hence
  // the cast in the query and the conversion back to a number.
  Answer one = call("get_book", {{"id", std::stoll(text_of("SELECT CAST(id AS TEXT) FROM books WHERE uuid = 'bad'"))}});
  EXPECT_FALSE(one.ok);
  // Both ways of reading must report the same error text, so the whole list's own handling of
  // metadata may not word it differently.
  EXPECT_EQ(one.text, answer.text);
}

}  // namespace
}  // namespace kesta::app::test
