/*
 * Runs find against small libraries of generated PDFs and checks which documents come back, in
 * what order, and with what totals, snippets and matched fields. Two suites each build one library
 * before their first test: the constructor makes the index, writes the PDFs, registers them with
 * add_file and runs content_indexer_worker over them. Their tests share that library through a
 * static pointer and must leave it unchanged, so the expected results depend on the exact page
 * texts in the constructors. Tests that damage the index or need other pages make a fixture of
 * their own. parse_find_query is tested alone, without a library.
 */
#include "indexing/ranked_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "indexing/document_fields.hpp"
#include "indexing/indexer_status.hpp"
#include "indexing/library_fixture.hpp"
#include "indexing/page_indexer.hpp"
#include "indexing/page_words.hpp"
#include "support/pdf_maker.hpp"

namespace velmora::indexing {
namespace {

using testing::glyph_run;

// Hebrew words of the tests.
const std::string bayit = "\u05d1\u05d9\u05ea";                            // בית, a house
// The prefixed forms are built from bayit itself, so a page and a query that are meant to share
// the bare word cannot drift apart in spelling.
const std::string ha_bayit = "\u05d4" + bayit;                             // הבית
const std::string uva_bayit = "\u05d5\u05d1" + bayit;                      // ובבית
// The same three letters as bayit with combining points between them. With the points dropped the
// two strings are equal, which is what the pointed cases below count on.
const std::string pointed_bayit = "\u05d1\u05bc\u05b7\u05d9\u05b4\u05ea";  // בַּיִת
const std::string mayim = "\u05de\u05d9\u05dd";                            // מים, water
const std::string gadol = "\u05d2\u05d3\u05d5\u05dc";                      // גדול
const std::string shelanu = "\u05e9\u05dc\u05e0\u05d5";                    // שלנו
const std::string karim = "\u05e7\u05e8\u05d9\u05dd";                      // קרים

// One library for every test here: generated PDFs, indexed by the real indexer.
class ranked_search : public ::testing::Test {
 protected:
  // The page texts are chosen against each other: a new page that holds a word such as "tape",
  // "cats" or "magnetic" changes the expected sets and totals of several tests.
  struct library : testing::library_fixture {
    library() {
      page_words_build_status built;
      // The index is made while the library is still empty and is not built again, so whatever the
      // searches find must have entered it after this call, when the worker ran.
      build_page_words(db_path, built);
      std::filesystem::create_directories(dir / "lib");
      // Three pages of the same words and length: only their order and nearness differ. The
      // phrase comes last in library order, so that only its rank can put it first.
      add_latin("apart.pdf", {"the tape drive stands here and far away the controller waits"});
      add_latin("order.pdf", {"the controller drive stands here and far away the tape waits"});
      add_latin("phrase.pdf", {"the tape controller stands here and far away the drive waits"});
      add_latin("tape.pdf", {"magnetic tape only"});
      add_latin("stems.pdf", {"indexing many files"});
      add_latin("index.pdf", {"one index alone"});
      add_latin("quotes.pdf", {"foo bar baz"});
      // Holds "or", "near" and "and" as plain words but no "not". That is why "cats OR dogs" finds
      // this page while "cats NOT dogs" finds none.
      add_latin("operators.pdf", {"cats or dogs near x and y"});
      add_latin("cats.pdf", {"only cats here"});
      add_latin("contents.pdf",
                {"Contents\nMagnetic media . . . . . . . . . . . . . . 45\nPaper . . . . . . 46"});
      // A table of contents whose entry holds the words side by side, and the page it points
      // to, longer and with the words less close.
      add_latin("toc.pdf",
                {"Contents\nKeyboards . . . . . . . . . . . . 3\n"
                 "Monitors . . . . . . . . . . . . . 9\nOptical discs . . . . . . . . 14\n"
                 "Scanners . . . . . . . . . . . . 21\nPlotters . . . . . . . . . . . . 26\n"
                 "Modems . . . . . . . . . . . . . 30\nSwitches . . . . . . . . . . . 35"});
      add_latin("discs.pdf", {"A disc holds data in pits that a laser reads. Discs are cheap to "
                              "make and last long; the laser and its optical head read the disc "
                              "as it spins."});
      // Six pages, of which the third lacks "alpha": the tests expect five matching pages,
      // numbered 1, 2, 4, 5 and 6.
      add_latin("many.pdf", {"alpha one", "alpha two", "no match here", "alpha three", "alpha four",
                             "alpha five"});
      add_hebrew("bayit.pdf", {bayit + " " + gadol});
      add_hebrew("ha_bayit.pdf", {ha_bayit + " " + "\u05d4" + gadol});
      add_hebrew("uva_bayit.pdf", {uva_bayit + " " + shelanu});
      add_hebrew("pointed.pdf", {pointed_bayit + " " + gadol});
      add_hebrew("mayim.pdf", {mayim + " " + karim});
      add_hebrew("ha_mayim.pdf", {"\u05d4" + mayim + " " + karim});
      indexer_status status;
      EXPECT_TRUE(status.begin_run());
      content_indexer_worker(db_path, status);
      // A file that a scan removed keeps its pages, which no search may show.
      add_latin("removed.pdf", {"magnetic tape removed"});
      // Each worker run gets its own status, on which begin_run has to succeed first. This second
      // run takes in the file added since the first.
      indexer_status again;
      EXPECT_TRUE(again.begin_run());
      content_indexer_worker(db_path, again);
      // Only the row in files goes. The page still says "magnetic tape", so a search that did not
      // check files would return it for "magnetic" and count five documents for "tape" instead of
      // four.
      exec("DELETE FROM files WHERE filename = 'removed.pdf'");
    }

    void add_latin(const std::string& name, const std::vector<std::string>& pages) {
      testing::make_pdf(dir / "lib" / name, pages);
      add_file(dir / "lib" / name);
    }
    // Makes each string a page of one glyph run drawn from right to left. The text is passed in
    // reading order, first letter first, and the snippet tests expect it back in that same order.
    void add_hebrew(const std::string& name, const std::vector<std::string>& pages) {
      std::vector<std::vector<glyph_run>> runs;
      for (const std::string& text : pages) {
        glyph_run run;
        run.text = text;
        run.x = 500;
        run.order = glyph_run::drawing::right_to_left;
        runs.push_back({run});
      }
      testing::make_glyph_pdf(dir / "lib" / name, runs);
      add_file(dir / "lib" / name);
    }
  };

  // GoogleTest calls this once before the first test of the suite and the teardown once after the
  // last, so the PDFs are made and indexed a single time.
  static void SetUpTestSuite() { shared = new library; }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }
  // Owned by the suite: set in SetUpTestSuite, deleted in TearDownTestSuite, and valid only
  // between the two.
  static library* shared;

  // The default limit of 20 is above the 19 documents left in the library once removed.pdf is
  // gone, so no expected set is cut short. With more documents added, a broad query could need a
  // higher limit.
  static find_results run(const std::string& q, std::int64_t offset = 0, std::int64_t limit = 20) {
    find_request request;
    request.q = q;
    request.offset = offset;
    request.limit = limit;
    return find(shared->db_path, request);
  }
  // Keeps the order of the results and any repeated name, so callers can check both ranking and
  // duplicates.
  static std::vector<std::string> names(const find_results& results) {
    std::vector<std::string> found;
    for (const auto& document : results.documents) found.push_back(document.name);
    return found;
  }
};

ranked_search::library* ranked_search::shared = nullptr;

TEST_F(ranked_search, finds_the_documents_that_hold_every_word) {
  // The expected documents are a set because these cases check only what is found; the ranking
  // tests check order.
  struct case_t {
    const char* name;
    std::string query;
    std::set<std::string> documents;
  };
  // Every term that is not excluded must be on the page. Thus foo"bar asks for "foo" and "bar",
  // which quotes.pdf has, and "content: cats" asks for both words, which no page has together.
  // Hebrew forms widen one way only: the bare word finds its prefixed forms, a prefixed word does
  // not find the bare one. In the last Hebrew pair uva_bayit.pdf is absent because it lacks the
  // second word.
  const case_t cases[] = {
      {"words apart and in any order", "tape controller", {"phrase.pdf", "apart.pdf", "order.pdf"}},
      {"the other order", "controller tape", {"phrase.pdf", "apart.pdf", "order.pdf"}},
      {"an exact phrase", "\"tape controller\"", {"phrase.pdf"}},
      {"an unclosed quote runs to the end", "\"tape controller", {"phrase.pdf"}},
      {"an excluded word", "tape -controller", {"tape.pdf"}},
      {"an excluded phrase", "tape -\"tape controller\"", {"apart.pdf", "order.pdf", "tape.pdf"}},
      {"a quote inside a word is text", "foo\"bar", {"quotes.pdf"}},
      {"a minus inside a word is text", "foo-bar", {"quotes.pdf"}},
      {"OR is a word", "cats OR dogs", {"operators.pdf"}},
      {"NOT is a word", "cats NOT dogs", {}},
      {"NEAR and parentheses are text", "NEAR(x y)", {"operators.pdf"}},
      {"a column filter is text", "content: cats", {}},
      {"a star is no prefix search", "ca*", {}},
      {"a caret is punctuation", "^cats", {"operators.pdf", "cats.pdf"}},
      {"letter case folds", "MAGNETIC Tape", {"tape.pdf"}},
      {"empty", "", {}},
      {"whitespace", " \t\u3000 ", {}},
      {"a lone minus", "-", {}},
      {"a lone quote", "\"", {}},
      {"nothing but exclusions", "-cats", {}},
      {"punctuation only", "*** ::: ((", {}},
      {"English stems", "index", {"stems.pdf", "index.pdf"}},
      {"English stems the other way", "indexing", {"stems.pdf", "index.pdf"}},
      {"an exact phrase is as written", "\"index\"", {"index.pdf"}},
      {"a Hebrew word in its prefixed forms",
       bayit,
       {"bayit.pdf", "ha_bayit.pdf", "uva_bayit.pdf", "pointed.pdf"}},
      {"a pointed query finds unpointed and pointed text",
       pointed_bayit,
       {"bayit.pdf", "ha_bayit.pdf", "uva_bayit.pdf", "pointed.pdf"}},
      {"a Hebrew phrase as written", "\"" + bayit + "\"", {"bayit.pdf", "pointed.pdf"}},
      {"a pointed phrase, its points aside",
       "\"" + pointed_bayit + "\"",
       {"bayit.pdf", "pointed.pdf"}},
      {"a prefixed word finds no bare word", ha_bayit, {"ha_bayit.pdf"}},
      {"a word that starts with a prefix letter finds itself",
       mayim,
       {"mayim.pdf", "ha_mayim.pdf"}},
      {"Hebrew words in any order and forms",
       gadol + " " + bayit,
       {"bayit.pdf", "pointed.pdf", "ha_bayit.pdf"}},
      {"a removed file is never found", "magnetic", {"tape.pdf", "contents.pdf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = names(run(c.query));
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), c.documents);
    // The set above swallows repeats, so a document returned twice would pass that check;
    // comparing the sizes catches it.
    EXPECT_EQ(found.size(), c.documents.size()) << "each document once";
  }
}

TEST_F(ranked_search, ranks_a_phrase_above_words_far_apart) {
  // Both orders must put phrase.pdf first. For "controller tape" the words stand in the typed
  // order in order.pdf, but far apart, so nearness has to outweigh word order.
  for (const char* q : {"tape controller", "controller tape"}) {
    SCOPED_TRACE(q);
    const auto found = names(run(q));
    // Stops the test here when the count is wrong, since front() on an empty vector is undefined.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found.front(), "phrase.pdf");
  }
}

TEST_F(ranked_search, counts_every_page_and_document_and_pages_through_documents) {
  // "OR" counts as a third required word, and no page holds "alpha", "or" and "tape" together, so
  // the total is zero rather than the union of the two words.
  const auto all = run("alpha OR tape");
  EXPECT_EQ(all.total_documents, 0);
  const auto alpha = run("alpha");
  EXPECT_EQ(alpha.total_pages, 5);
  EXPECT_EQ(alpha.total_documents, 1);
  ASSERT_EQ(alpha.documents.size(), 1u);
  EXPECT_EQ(alpha.documents[0].page_count, 5);
  // page_count tells of all five matching pages while the pages given back stop at
  // find_pages_per_document. The equality holds only as long as that constant is at most five.
  EXPECT_EQ(alpha.documents[0].pages.size(), find_pages_per_document);
  EXPECT_EQ(alpha.documents[0].folder, "lib");

  const auto tape = run("tape");
  EXPECT_EQ(tape.total_documents, 4);
  EXPECT_EQ(tape.total_pages, 4);
  std::vector<std::string> paged;
  // Offsets count documents. Offsets 0 to 3 give one each and offset 4 lies past the end: it adds
  // no name, yet still reports the full total of 4. The joined names must equal the single search,
  // so the order has to stay the same from call to call.
  for (std::int64_t offset = 0; offset < 5; ++offset) {
    const auto one = run("tape", offset, 1);
    EXPECT_EQ(one.total_documents, 4);
    for (const auto& name : names(one)) paged.push_back(name);
  }
  EXPECT_EQ(paged, names(tape)) << "one at a time, in the same order";
  EXPECT_TRUE(run("tape", 4).documents.empty());
}

TEST_F(ranked_search, bounds_scoring_and_counting_and_still_pages_through_every_document) {
  find_request request;
  request.q = "tape";
  request.limit = 1;
  // Four pages match "tape", so a limit of one cuts both the scoring and the counting short. The
  // result must say so through its two flags, and its document total stays below 4.
  request.scored_pages_limit = 1;
  request.counted_pages_limit = 1;
  const auto first = find(shared->db_path, request);
  EXPECT_FALSE(first.fully_ranked);
  EXPECT_FALSE(first.exact_totals);
  EXPECT_EQ(first.documents.size(), 1u);
  EXPECT_LT(first.total_documents, 4);
  std::set<std::string> seen;
  // The limits bound the work, not what can be reached: each offset still has to give one
  // document, and the four must differ. Their order is left open, since ranking is not complete
  // here.
  for (request.offset = 0; request.offset < 4; ++request.offset) {
    const auto one = find(shared->db_path, request);
    ASSERT_EQ(one.documents.size(), 1u);
    EXPECT_EQ(one.documents[0].page_count, 1);
    seen.insert(one.documents[0].name);
  }
  EXPECT_EQ(seen.size(), 4u);
  // The loop leaves the offset at 4, past the last document, so it is set back before the next
  // search. Only the counting limit is raised: totals become exact though scoring is still held to
  // one page.
  request.offset = 0;
  request.counted_pages_limit = 1000;
  const auto counted = find(shared->db_path, request);
  EXPECT_TRUE(counted.exact_totals);
  EXPECT_EQ(counted.total_documents, 4);
}

TEST_F(ranked_search, a_path_gives_every_matching_page_of_one_document) {
  find_request request;
  request.q = "alpha";
  // Written with forward slashes by generic_string. A path that names no document gives an empty
  // result, as the end of this test checks.
  request.path = (shared->dir / "lib" / "many.pdf").generic_string();
  const auto found = find(shared->db_path, request);
  ASSERT_EQ(found.documents.size(), 1u);
  std::vector<std::int64_t> pages;
  for (const auto& page : found.documents[0].pages) pages.push_back(page.page);
  // Sorted because the pages' own order is not what this test fixes. Page numbers start at 1, and
  // page 3 is the one without the word.
  std::sort(pages.begin(), pages.end());
  EXPECT_EQ(pages, (std::vector<std::int64_t>{1, 2, 4, 5, 6}));
  request.path = "/no/such.pdf";
  EXPECT_TRUE(find(shared->db_path, request).documents.empty());
}

TEST_F(ranked_search, snippets_mark_the_word_that_matched_in_its_prefixed_form) {
  const auto found = run(bayit);
  const auto it = std::find_if(found.documents.begin(), found.documents.end(),
                               [](const found_document& d) { return d.name == "ha_bayit.pdf"; });
  // Ends the test before the iterator is dereferenced if the document was not found.
  ASSERT_NE(it, found.documents.end());
  ASSERT_EQ(it->pages.size(), 1u);
  EXPECT_EQ(it->pages[0].snippet_parts,
            (std::vector<std::string>{"", ha_bayit, " \u05d4" + gadol}));
  const auto stems = run("index");
  for (const auto& document : stems.documents) {
    SCOPED_TRACE(document.name);
    ASSERT_EQ(document.pages.size(), 1u);
    // The parts are the text before the match, the match and the text after it. The match is the
    // whole word as the page has it: a search for "index" marks "indexing" in stems.pdf, not just
    // the letters typed.
    const auto& parts = document.pages[0].snippet_parts;
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[1], document.name == "stems.pdf" ? "indexing" : "index");
  }
}

TEST_F(ranked_search, a_table_of_contents_ranks_below_the_page_it_points_to) {
  // Compared as a vector, so order counts. By nearness alone toc.pdf would have the better claim,
  // as its entry has the two words side by side, while discs.pdf has "optical head read the disc".
  EXPECT_EQ(names(run("optical discs")), (std::vector<std::string>{"discs.pdf", "toc.pdf"}));
}

TEST_F(ranked_search, snippets_collapse_dot_leaders) {
  const auto found = run("magnetic media");
  const auto it = std::find_if(found.documents.begin(), found.documents.end(),
                               [](const found_document& d) { return d.name == "contents.pdf"; });
  ASSERT_NE(it, found.documents.end());
  // Each row of spaced dots becomes one ellipsis and each line break a space, while the page
  // numbers 45 and 46 stay.
  EXPECT_EQ(it->pages[0].snippet(), "Contents Magnetic media \u2026 45 Paper \u2026 46");
}

// A library whose documents are found by their fields: names, folders below the root, titles and
// authors in the document information and in XMP, some of them on no page.
class ranked_search_by_fields : public ::testing::Test {
 protected:
  struct library : testing::library_fixture {
    library() {
      page_words_build_status built;
      build_page_words(db_path, built);
      build_document_fields(db_path, {});
      // Set before the worker's options are filled, because the observers below are given this
      // folder. Folder names count as words of a document only below it: "Physics / Optics" does,
      // "Books" does not.
      root = (dir / "Books").generic_string();
      // "ragged2e" is in the name and the title but not on the page, which has only "package". A
      // search for both words must therefore find this document with a page count of 0.
      add("Manuals/ragged2e.pdf", {"This package adjusts the margins."},
          {{"Title", "The ragged2e package"}, {"Author", "Martin Schr\u00f6der"}});
      add("Manuals/ragged2e-examples.pdf", {"ragged2e examples and ragged2e"});
      add("Other/notes.pdf", {"the ragged2e package, and the ragged2e package again"});
      add("Manuals/live.pdf", {"boot images"}, {},
          xmp("<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Live systems "
              "manual</rdf:li></rdf:Alt></dc:title><dc:creator><rdf:Seq><rdf:li>Debian Live "
              "Project</rdf:li></rdf:Seq></dc:creator>"));
      add("Hebrew/calc.pdf", {"limits and series"},
          {{"Title", "\u05de\u05d1\u05d5\u05d0 \u05dc\u05d7\u05e9\u05d1\u05d5\u05df"}});
      add("Physics/Optics/lenses.pdf", {"light bends"});
      add("Themes/beamerThemeMadrid.pdf", {"colours"});
      add("Words/mirror.pdf", {"a mirroring page: mirroring mirrors"});
      add("Words/controls.pdf", {"controlling and more controlling"});
      add("Manuals/withdrawn-guide.pdf", {"pages of a file that left"});
      indexer_status status;
      EXPECT_TRUE(status.begin_run());
      indexer_options options;
      options.observers = standard_observers({root});
      content_indexer_worker(db_path, status, options);
      // A file that a scan removed keeps its rows, which no search may show.
      exec("DELETE FROM files WHERE filename = 'withdrawn-guide.pdf'");
    }

    // Puts the given properties into the smallest envelope these tests need, so that a caller
    // writes only the title and creator elements.
    static std::string xmp(const std::string& description) {
      return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description>" + description +
             "</rdf:Description></rdf:RDF></x:xmpmeta>";
    }

    // info fills the document information and packet the XMP metadata; either may be left out, and
    // both are taken by value so they can be moved into the options.
    void add(const std::string& name, const std::vector<std::string>& pages,
             std::vector<std::pair<std::string, std::string>> info = {}, std::string packet = {}) {
      testing::pdf_options options;
      options.info = std::move(info);
      options.xmp = std::move(packet);
      testing::make_pdf(dir / "Books" / name, pages, options);
      add_file(dir / "Books" / name);
    }

    std::string root;
  };

  static void SetUpTestSuite() { shared = new library; }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }
  static library* shared;

  static find_results run(const std::string& q) {
    find_request request;
    request.q = q;
    return find(shared->db_path, request);
  }
};

ranked_search_by_fields::library* ranked_search_by_fields::shared = nullptr;

TEST_F(ranked_search_by_fields, finds_a_document_by_what_its_reader_remembers) {
  using field = document_field;
  struct expected_document {
    // The documents are listed in the order they must rank. matched holds the fields that answered
    // the query with their text as shown, and a page_count of 0 means that no page matched by
    // itself.
    std::string name;
    std::vector<matched_field> matched;
    std::int64_t page_count;
  };
  struct case_t {
    const char* name;
    std::string query;
    std::vector<expected_document> documents;
  };
  const matched_field ragged_title{field::title, "The ragged2e package"};
  // Words may come from different fields. For "manuals examples" the folder gives one and the name
  // the other; the page holds "examples" but not "manuals", so it does not count. Matched fields
  // are also compared in order, the name before the title or the folders.
  const case_t cases[] = {
      {"a title on no page comes first",
       "ragged2e package",
       {{"ragged2e.pdf", {ragged_title}, 0}, {"notes.pdf", {}, 1}}},
      {"the name that is the words comes first, then names that hold them",
       "ragged2e",
       {{"ragged2e.pdf", {{field::name, "ragged2e.pdf"}, ragged_title}, 0},
        {"ragged2e-examples.pdf", {{field::name, "ragged2e-examples.pdf"}}, 1},
        {"notes.pdf", {}, 1}}},
      {"a title in XMP",
       "live systems manual",
       {{"live.pdf", {{field::title, "Live systems manual"}}, 0}}},
      {"a creator in XMP",
       "Debian Live Project",
       {{"live.pdf", {{field::author, "Debian Live Project"}}, 0}}},
      {"an author with accents, typed without",
       "schroder",
       {{"ragged2e.pdf", {{field::author, "Martin Schr\u00f6der"}}, 0}}},
      {"a Hebrew title, its word behind a prefix letter",
       "\u05d7\u05e9\u05d1\u05d5\u05df",
       {{"calc.pdf",
         {{field::title, "\u05de\u05d1\u05d5\u05d0 \u05dc\u05d7\u05e9\u05d1\u05d5\u05df"}},
         0}}},
      {"a folder below the root",
       "optics physics",
       {{"lenses.pdf", {{field::folders, "Physics / Optics"}}, 0}}},
      {"the root's own folders are no words of the document", "books", {}},
      {"a name's words at its case changes",
       "beamer theme madrid",
       {{"beamerThemeMadrid.pdf", {{field::name, "beamerThemeMadrid.pdf"}}, 0}}},
      {"fields together: a folder and a name",
       "manuals examples",
       {{"ragged2e-examples.pdf",
         {{field::name, "ragged2e-examples.pdf"}, {field::folders, "Manuals"}},
         0}}},
      {"an excluded word in a field leaves the document out",
       "ragged2e -package",
       {{"ragged2e-examples.pdf", {{field::name, "ragged2e-examples.pdf"}}, 1}}},
      {"pages alone", "boot images", {{"live.pdf", {}, 1}}},
      {"a file that left the library is never found", "withdrawn guide", {}},
      {"a name that holds the word only in another form ranks among the pages",
       "mirroring",
       {{"mirror.pdf", {{field::name, "mirror.pdf"}}, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const find_results found = run(c.query);
    EXPECT_FALSE(found.failure);
    // Must hold before the loop, which indexes found.documents by the positions of the expected
    // list.
    ASSERT_EQ(found.documents.size(), c.documents.size());
    EXPECT_EQ(found.total_documents, static_cast<std::int64_t>(c.documents.size()));
    for (std::size_t i = 0; i < c.documents.size(); ++i) {
      SCOPED_TRACE(c.documents[i].name);
      EXPECT_EQ(found.documents[i].name, c.documents[i].name);
      EXPECT_EQ(found.documents[i].matched, c.documents[i].matched);
      EXPECT_EQ(found.documents[i].page_count, c.documents[i].page_count);
      // Holds here because no expected count is above one; a document with more matching pages
      // than find_pages_per_document would give back fewer than it counts.
      EXPECT_EQ(found.documents[i].pages.size(),
                static_cast<std::size_t>(c.documents[i].page_count));
    }
  }
}

TEST_F(ranked_search_by_fields, a_broken_index_is_answered_as_a_failure) {
  struct case_t {
    const char* name;
    const char* broken_table;
    const char* failure;
  };
  // Both names follow the pattern of SQLite FTS5's shadow tables, which hold the index's data.
  // Losing one lets the query start and fail while ranking, losing the other fails the statement
  // itself, and each must surface as its own message.
  const case_t cases[] = {
      {"the rank function", "page_words_docsize", "cannot rank"},
      {"the statement", "page_words_idx", "SQL logic error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh library for each case, since dropping a table ruins it for later searches. The page
    // is indexed first so that "anything" would have something to match.
    testing::library_fixture broken;
    page_words_build_status built;
    build_page_words(broken.db_path, built);
    testing::make_pdf(broken.dir / "a.pdf", {"anything at all"});
    broken.add_file(broken.dir / "a.pdf");
    indexer_status status;
    EXPECT_TRUE(status.begin_run());
    content_indexer_worker(broken.db_path, status);
    {
      // Lives only in this inner block, so the connection is closed before find is given the same
      // database path.
      db::connection conn(broken.db_path);
      ASSERT_TRUE(prepare_page_words(conn));
      conn.exec(std::string("DROP TABLE ") + c.broken_table);
    }
    find_request request;
    request.q = "anything";
    const find_results found = find(broken.db_path, request);
    // Guards the dereference of the optional on the next line.
    ASSERT_TRUE(found.failure);
    EXPECT_EQ(*found.failure, c.failure);
    EXPECT_TRUE(found.documents.empty());
    EXPECT_EQ(found.query.terms.size(), 1u) << "the query is still given back";
  }
  // A library without the index at all (a start-up is making it) finds nothing, and no failure.
  testing::library_fixture without;
  find_request request;
  request.q = "anything";
  EXPECT_FALSE(find(without.db_path, request).failure);
}

// A word as typed comes before its other forms: pages that hold it only in another form (the
// same English stem, or a Hebrew word without its prefix letters) come after, however often they
// hold it. Each pair's page with the typed form comes last in library order.
TEST(ranked_search_typed_forms, put_the_word_as_typed_first) {
  testing::library_fixture lib;
  page_words_build_status built;
  build_page_words(lib.db_path, built);
  struct case_t {
    std::string query;
    std::string other_page;
    std::string typed_page;
  };
  // The other page has the advantage in frequency: for "quits" it holds "quite" four times against
  // a single "quits". Only a preference for the typed form can put the second page first.
  const case_t cases[] = {
      {"quits", "quite quite quite good, quite so", "he quits now"},
      {"ordered", "in order to order, in order to", "the list is ordered"},
      {"dotted", "dot com and dot net, dot org", "a dotted line"},
      {"connected", "connect the connections, connecting connect", "nodes connected"},
      {bayit, "\u05d4" + bayit + " \u05d4" + bayit + " \u05d5" + bayit,
       bayit + " \u05d2\u05d3\u05d5\u05dc"},
  };
  int n = 0;
  for (const auto& c : cases) {
    for (const std::string& text : {c.other_page, c.typed_page}) {
      // The number rises with each file, so a pair gets neighbouring names: "quits" has its other
      // form in f0.pdf and its typed form in f1.pdf.
      const auto path = lib.dir / ("f" + std::to_string(n++) + ".pdf");
      // Picks out the Hebrew pages by how they begin: with the prefix letter or with the bare
      // word. A new Hebrew text that starts otherwise would go to make_pdf as if it were Latin.
      if (text.starts_with("\u05d4") || text.starts_with(bayit)) {
        testing::glyph_run run;
        run.text = text;
        run.x = 500;
        run.order = testing::glyph_run::drawing::right_to_left;
        testing::make_glyph_pdf(path, {{run}});
      } else {
        testing::make_pdf(path, {text});
      }
      lib.add_file(path);
    }
  }
  indexer_status status;
  EXPECT_TRUE(status.begin_run());
  content_indexer_worker(lib.db_path, status);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    find_request request;
    request.q = c.query;
    const find_results found = find(lib.db_path, request);
    ASSERT_GE(found.documents.size(), 2u) << "the other form is found too";
    ASSERT_FALSE(found.documents[0].pages.empty());
    // The file names are mere numbers, so the page is recognised by its text. This needs pages
    // short enough for the snippet to show them whole.
    EXPECT_EQ(found.documents[0].pages[0].snippet(), c.typed_page);
    // An exact phrase finds the word as written only.
    request.q = "\"" + c.query + "\"";
    const find_results exact = find(lib.db_path, request);
    ASSERT_EQ(exact.documents.size(), 1u);
    EXPECT_EQ(exact.documents[0].pages[0].snippet(), c.typed_page);
  }
}

TEST(parse_find_query, keeps_the_terms_as_typed) {
  std::string many;
  // Six terms more than the bound, so the parser has to cut the list to exactly max_find_terms.
  for (std::size_t i = 0; i < max_find_terms + 6; ++i) many += "x ";
  struct case_t {
    const char* name;
    std::string text;
    // In each term the first flag marks a quoted phrase and the second an exclusion: -"a b" gives
    // the text "a b" with both set.
    std::vector<find_term> terms;
  };
  // A quote or minus has its special meaning only where a term begins. So foo"bar baz" splits at
  // the space into two plain terms that keep their quotes, and "e-mail" stays one term.
  const case_t cases[] = {
      {"words", "tape  controller", {{"tape", false, false}, {"controller", false, false}}},
      {"a phrase and an exclusion",
       "\"magnetic tape\" -old",
       {{"magnetic tape", true, false}, {"old", false, true}}},
      {"an excluded phrase", "-\"a b\" c", {{"a b", true, true}, {"c", false, false}}},
      {"quotes inside words",
       "foo\"bar baz\"",
       {{"foo\"bar", false, false}, {"baz\"", false, false}}},
      {"punctuation alone is left out", "- *** \"\" x", {{"x", false, false}}},
      {"an unclosed quote takes the rest", "a \"b c", {{"a", false, false}, {"b c", true, false}}},
      {"a minus inside a word", "e-mail", {{"e-mail", false, false}}},
      {"terms past the bound are left out", many,
       std::vector<find_term>(max_find_terms, {"x", false, false})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_find_query(c.text).terms, c.terms);
  }
}

}  // namespace
}  // namespace velmora::indexing
