/*
 * Runs the document routes over real HTTP requests against a test server, with PDFs made on disk
 * and rows for them in the files table. The fixture's SetUp creates the schema, the files and the
 * rows before a test sends its first request, and its `get` builds the escaped targets. Stored
 * files are compared byte for byte with the disk, while generated PDFs are opened again to count
 * pages and highlights or to compare pixels. Files outside the library, rows without a file and
 * unreadable PDFs show how each route fails.
 */
#include "server/document_routes.hpp"

#include <cctype>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/database.hpp"
#include "pdf/mupdf.hpp"
#include "schema/tables.hpp"
#include "server/routes.hpp"
#include "support/pdf_maker.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace velmora::server {
namespace {

using testing::highlight_rects;
using testing::http_reply;
using testing::make_pdf;
using testing::make_shared_resources_pdf;
using testing::page_count_of;
using testing::page_pixels;
using testing::read_file;
using testing::send_request;
using testing::temp_dir;
using testing::write_file;

using testing::query_escape;

// The text of the first line of the only page of a PDF answer.
std::string first_line_of_only_page(const std::string& pdf, const temp_dir& dir) {
  // The answer is opened from a file, and each call overwrites the same one, so calls that share a
  // folder must not overlap.
  write_file(dir / "answer.pdf", pdf);
  // Declared before the document, so that it is destroyed after it.
  pdf::context ctx;
  const pdf::document doc = ctx.open_pdf(dir / "answer.pdf");
  // A wrong page count comes back as text, so the caller's comparison fails and shows the count.
  if (doc.page_count() != 1) return "pages: " + std::to_string(doc.page_count());
  const std::string text = doc.load_page(0).extract_text();
  // Without a line end, find gives npos and substr keeps the whole text.
  return text.substr(0, text.find('\n'));
}

// Entry i belongs to page i + 1. A page without highlights keeps its place with a 0, so the result
// also checks which page was marked.
std::vector<std::size_t> counts_per_page(const std::string& pdf) {
  std::vector<std::size_t> counts;
  for (const auto& page : highlight_rects(pdf)) counts.push_back(page.size());
  return counts;
}

// Every test gets a new fixture, and so its own server object and library folder; a test may add
// or remove files without upsetting the next one.
class document_routes_test : public ::testing::Test {
 protected:
  void SetUp() override {
    schema::init_db(locations.DB_PATH);
    make_pdf(lib / "a.pdf", {"alpha one\ntwo alpha", "nothing here", "x alpha"});
    std::vector<std::string> pages;
    // Each page starts with its own number, so the text of a preview tells which page it holds.
    // Only page 27 contains "needle", twice.
    for (int n = 1; n <= 40; ++n) {
      pages.push_back("page " + std::to_string(n) + (n == 27 ? "\nneedle and needle" : ""));
    }
    make_pdf(lib / "long.pdf", pages);
    make_pdf(lib / named, {"named alpha"});
    write_file(lib / "not-a-pdf.pdf", "plain text that merely carries the name of a PDF\n");
    make_pdf(lib / "locked.pdf", {"alpha locked"}, {.user_password = "pw"});
    // These two lie beside the library folder and get no row: they exist on disk, but the routes
    // must not serve them.
    make_pdf(dir / "outside.pdf", {"alpha outside the library"});
    write_file(dir / "secret.txt", "a file of the machine\n");

    db::connection conn(locations.DB_PATH);
    auto insert = conn.prepare("INSERT INTO files (path, filename, mod_time) VALUES (?, ?, 0)");
    // "gone.pdf" gets a row although no such file was made, which stands for a document deleted
    // after it was listed.
    for (const char* name :
         {"a.pdf", "long.pdf", named, "not-a-pdf.pdf", "locked.pdf", "gone.pdf"}) {
      insert.bind(1, path_of(name)).bind(2, name);
      insert.run();
      // One prepared statement serves all the rows, so it is reset before the next values are
      // bound.
      insert.reset();
    }
  }

  // The same text goes into the row and into the request. The lookup depends on the exact
  // spelling: "A.PDF" does not find "a.pdf".
  std::string path_of(std::string_view name) const { return (lib / name).string(); }

  // Only the values are escaped, so parameter names have to be plain. For example, path=x and
  // page=2 on "/hits" give "/hits?path=x&page=2"; with no parameters the target is the bare route.
  http_reply get(std::string_view route,
                 const std::vector<std::pair<std::string, std::string>>& params,
                 const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    std::string target(route);
    for (std::size_t i = 0; i < params.size(); ++i) {
      target += (i == 0 ? '?' : '&') + params[i].first + "=" + query_escape(params[i].second);
    }
    return send_request(server.port(), "GET", target, headers);
  }

  // Non-ASCII letters, quotes and spaces together: what a quoted header value cannot carry as it
  // stands.
  static constexpr const char* named = "\xd7\xa1\xd7\xa4\xd7\xa8 \"quoted\" name.pdf";
  // The order of these members matters: `locations` refers into the server, and `lib` is built
  // from `dir`, so each has to follow what it is initialised from.
  testing::test_server server;
  const data_locations& locations = server.context().locations;
  temp_dir dir;
  std::filesystem::path lib = dir / "lib";
};

TEST_F(document_routes_test, without_a_phrase_the_stored_file_goes_out_with_validators) {
  const std::string stored = read_file(lib / "a.pdf");
  // An empty phrase has to behave exactly like none, with the stored bytes and the validators, and
  // must not start a rewrite.
  for (const bool empty_phrase : {false, true}) {
    SCOPED_TRACE(empty_phrase ? "q given empty" : "q absent");
    std::vector<std::pair<std::string, std::string>> params{{"path", path_of("a.pdf")}};
    if (empty_phrase) params.emplace_back("q", "");
    const auto res = get("/pdf", params);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, stored);
    EXPECT_EQ(res.header("Content-Type"), "application/pdf");
    EXPECT_EQ(res.header("Content-Length"), std::to_string(stored.size()));
    EXPECT_FALSE(res.header("ETag").empty());
    EXPECT_FALSE(res.header("Last-Modified").empty());
    EXPECT_EQ(res.header("Content-Disposition"),
              "inline; filename=\"a.pdf\"; filename*=UTF-8''a.pdf");
  }
}

TEST_F(document_routes_test, the_display_name_is_sent_safely_encoded) {
  const auto res = get("/pdf", {{"path", path_of(named)}});
  EXPECT_EQ(res.status, 200);
  const std::string disposition = res.header("Content-Disposition");
  // The quotes of the name never close the quoted fallback early; the exact name travels
  // percent-encoded.
  EXPECT_EQ(disposition.find("\"quoted\""), std::string::npos) << disposition;
  // Every byte of a letter is escaped on its own, a space becomes %20 and a quote %22.
  EXPECT_NE(disposition.find("filename*=UTF-8''%D7%A1%D7%A4%D7%A8%20%22quoted%22%20name.pdf"),
            std::string::npos)
      << disposition;
  // Read as unsigned because, where char is signed, a byte from 0x80 up would be negative and pass
  // the comparison.
  for (const unsigned char c : disposition) EXPECT_LT(c, 0x80) << disposition;
}

// The validators of a first plain answer are sent back in the later requests, so they are tested
// as a client would use them, whatever form they have.
TEST_F(document_routes_test, conditional_and_range_requests_of_the_stored_file) {
  const std::string stored = read_file(lib / "a.pdf");
  const auto first = get("/pdf", {{"path", path_of("a.pdf")}});
  const std::string etag = first.header("ETag");
  const std::string modified = first.header("Last-Modified");

  const auto same_tag = get("/pdf", {{"path", path_of("a.pdf")}}, {{"If-None-Match", etag}});
  EXPECT_EQ(same_tag.status, 304);
  EXPECT_TRUE(same_tag.body.empty());

  const auto same_time =
      get("/pdf", {{"path", path_of("a.pdf")}}, {{"If-Modified-Since", modified}});
  EXPECT_EQ(same_time.status, 304);

  const auto other_tag =
      get("/pdf", {{"path", path_of("a.pdf")}}, {{"If-None-Match", "\"other\""}});
  EXPECT_EQ(other_tag.status, 200);
  EXPECT_EQ(other_tag.body, stored);

  // Both ends of a byte range are included, so 10-109 is 100 bytes from offset 10.
  const auto part = get("/pdf", {{"path", path_of("a.pdf")}}, {{"Range", "bytes=10-109"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, stored.substr(10, 100));
  EXPECT_EQ(part.header("Content-Range"), "bytes 10-109/" + std::to_string(stored.size()));

  // A range without a start counts from the end: the last 20 bytes.
  const auto tail = get("/pdf", {{"path", path_of("a.pdf")}}, {{"Range", "bytes=-20"}});
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, stored.substr(stored.size() - 20));

  // A stale If-Range sends the whole file instead of the part.
  const auto stale = get("/pdf", {{"path", path_of("a.pdf")}},
                         {{"Range", "bytes=0-9"}, {"If-Range", "\"stale\""}});
  EXPECT_EQ(stale.status, 200);
  EXPECT_EQ(stale.body, stored);

  // A range past the end is one of this route's failures.
  const auto beyond = get("/pdf", {{"path", path_of("a.pdf")}},
                          {{"Range", "bytes=" + std::to_string(stored.size()) + "-"}});
  // The last byte has offset size - 1, so a range starting at size holds nothing. The route gives
  // its fixed 404 here rather than the usual 416, and none of the headers of a file answer may
  // remain on it.
  EXPECT_EQ(beyond.status, 404);
  EXPECT_EQ(beyond.body, "Error opening PDF");
  EXPECT_FALSE(beyond.has_header("Content-Range"));
  EXPECT_FALSE(beyond.has_header("ETag"));
}

TEST_F(document_routes_test, with_a_phrase_every_hit_is_highlighted_in_a_rewritten_file) {
  const std::string stored = read_file(lib / "a.pdf");
  struct case_t {
    const char* name;
    std::string phrase;
    std::vector<std::size_t> highlights;
  };
  // Highlights are counted per page of a.pdf. "alpha" stands twice on page 1, nowhere on page 2
  // and once on page 3. A single space is a real phrase, found once in each of page 1's two lines.
  // "one two" is a single hit broken over two lines, and it gets two rectangles.
  const case_t cases[] = {
      {"hits on two pages", "alpha", {2, 0, 1}},
      {"case is ignored", "ALPHA", {2, 0, 1}},
      {"no hit", "omega", {0, 0, 0}},
      {"a phrase of spaces", " ", {2, 1, 1}},
      {"a phrase across a line end", "one two", {2, 0, 0}},
      {"invalid utf-8", "\xff\xfe", {0, 0, 0}},
      {"a nul byte alone", std::string("\0", 1), {0, 0, 0}},
      {"hebrew", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A Range header must not cut a generated answer.
    const auto res =
        get("/pdf", {{"path", path_of("a.pdf")}, {"q", c.phrase}}, {{"Range", "bytes=0-9"}});
    // A full 200 despite the Range header. The generated bytes also go out without validators, so
    // a client cannot mistake them for the stored file.
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.header("Content-Type"), "application/pdf");
    EXPECT_EQ(res.header("Content-Length"), std::to_string(res.body.size()));
    EXPECT_FALSE(res.has_header("ETag"));
    EXPECT_FALSE(res.has_header("Last-Modified"));
    EXPECT_FALSE(res.has_header("Content-Disposition"));
    // Holds for the phrases without a hit too: a phrase given always leads to a rewritten file,
    // never to the stored one.
    EXPECT_NE(res.body, stored);
    EXPECT_EQ(page_count_of(res.body), 3);
    EXPECT_EQ(counts_per_page(res.body), c.highlights);
  }
  // The rectangles lie over the hits in the order found: first line, then the lower second line.
  const auto res = get("/pdf", {{"path", path_of("a.pdf")}, {"q", "alpha"}});
  const auto rects = highlight_rects(res.body);
  // y grows downwards, so the hit on the second line has the larger value. It also starts further
  // right, because "two " stands before it.
  EXPECT_LT(rects[0][0].y1, rects[0][1].y1);
  EXPECT_GT(rects[0][1].x0, rects[0][0].x0);
}

TEST_F(document_routes_test, concurrent_rewrites_take_turns_within_the_bound) {
  // Each page holds "alpha" three times and "beta" once, which gives the 3 highlights per preview
  // and the 300 hits expected below. The many pages keep the rewrites busy long enough to overlap.
  std::vector<std::string> pages(300, "alpha beta alpha\ngamma alpha");
  make_pdf(lib / "large.pdf", pages);
  {
    db::connection conn(locations.DB_PATH);
    conn.prepare("INSERT INTO files (path, filename, mod_time) VALUES (?, 'large.pdf', 0)")
        .bind(1, path_of("large.pdf"))
        .run();
    // Committed before the first request, since the server can only find the new row once it is
    // stored.
    conn.commit();
  }
  std::vector<std::future<http_reply>> whole;
  std::vector<std::future<http_reply>> previews;
  std::vector<std::future<http_reply>> hit_lists;
  // Eight rounds of three kinds make 24 requests under way together, each on a thread of its own.
  for (int i = 0; i < 8; ++i) {
    hit_lists.push_back(std::async(std::launch::async, [&] {
      return get("/hits", {{"path", path_of("large.pdf")}, {"q", "beta"}});
    }));
    whole.push_back(std::async(std::launch::async, [&] {
      return get("/pdf", {{"path", path_of("large.pdf")}, {"q", "alpha"}});
    }));
    // `i` is captured by value, because the loop changes it while the threads are still running.
    previews.push_back(std::async(std::launch::async, [&, i] {
      return get("/preview_page",
                 {{"path", path_of("large.pdf")}, {"page", std::to_string(i + 1)}, {"q", "alpha"}});
    }));
  }
  for (auto& f : whole) {
    const http_reply res = f.get();
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(page_count_of(res.body), 300);
  }
  for (auto& f : previews) {
    const http_reply res = f.get();
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(counts_per_page(res.body), std::vector<std::size_t>{3});
  }
  for (auto& f : hit_lists) {
    const http_reply res = f.get();
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(json::parse(res.body).size(), 300u) << "one hit on each page";
  }
  // Read only after every answer has arrived. The server runs in this process, so the test sees
  // the same slots that the routes use.
  EXPECT_LE(rewrite_slots().peak_in_use(), max_rewrites_at_once);
  EXPECT_EQ(rewrite_slots().in_use(), 0u) << "every slot is given back once its answer is sent";
}

TEST_F(document_routes_test, pdf_failures_and_foreign_paths_answer_the_fixed_text) {
  struct case_t {
    const char* name;
    std::vector<std::pair<std::string, std::string>> params;
  };
  // Taken by its text, lib/sub/../../outside.pdf comes to dir/outside.pdf, a PDF that exists
  // outside the library.
  const std::string climb = path_of("sub") + "/../../outside.pdf";
  // Missing, unreadable and foreign files must all give the same answer, so that a client cannot
  // learn from it what exists on the machine. The unreadable library files appear only with a
  // phrase, because without one they are sent as they are.
  const case_t cases[] = {
      {"no path", {}},
      {"no path, with a phrase", {{"q", "alpha"}}},
      {"empty path", {{"path", ""}}},
      {"a row whose file is gone", {{"path", path_of("gone.pdf")}}},
      {"a row whose file is gone, with a phrase", {{"path", path_of("gone.pdf")}, {"q", "x"}}},
      {"a library file that is no PDF, with a phrase",
       {{"path", path_of("not-a-pdf.pdf")}, {"q", "text"}}},
      {"a password-protected PDF, with a phrase",
       {{"path", path_of("locked.pdf")}, {"q", "alpha"}}},
      {"a PDF outside every root", {{"path", (dir / "outside.pdf").string()}}},
      {"a PDF outside every root, with a phrase",
       {{"path", (dir / "outside.pdf").string()}, {"q", "alpha"}}},
      {"a climb out of the library", {{"path", climb}}},
      {"a climb out of the library, with a phrase", {{"path", climb}, {"q", "alpha"}}},
      {"a file of the machine", {{"path", (dir / "secret.txt").string()}}},
      {"a system file", {{"path", "/etc/passwd"}}},
      {"a library path in other letter case", {{"path", path_of("A.PDF")}}},
      {"the library folder itself", {{"path", lib.string()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto res = get("/pdf", c.params);
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.body, "Error opening PDF");
    EXPECT_EQ(res.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_FALSE(res.has_header("ETag"));
    EXPECT_FALSE(res.has_header("Content-Disposition"));
  }
}

// The same two files answer 404 when a phrase is given, since highlighting has to open them as
// PDFs.
TEST_F(document_routes_test, without_a_phrase_unreadable_library_files_go_out_unchanged) {
  // The viewer, not the server, decides what to make of them (and asks for the password).
  for (const char* name : {"not-a-pdf.pdf", "locked.pdf"}) {
    SCOPED_TRACE(name);
    const auto res = get("/pdf", {{"path", path_of(name)}});
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, read_file(lib / name));
    EXPECT_EQ(res.header("Content-Type"), "application/pdf");
  }
}

TEST_F(document_routes_test, preview_holds_the_one_page_asked_for) {
  struct case_t {
    const char* name;
    std::vector<std::pair<std::string, std::string>> params;
    std::string first_line;
    std::size_t highlights;
  };
  const std::string path = path_of("long.pdf");
  // The page number may carry a sign, blanks around it, a non-ASCII one included, and leading
  // zeros. Page 26 is asked for with a phrase that only page 27 holds, so a mark there would mean
  // that the wrong page was searched.
  const case_t cases[] = {
      {"no page means page 1", {{"path", path}}, "page 1", 0},
      {"a page with hits", {{"path", path}, {"page", "27"}, {"q", "needle"}}, "page 27", 2},
      {"hits on another page stay there",
       {{"path", path}, {"page", "26"}, {"q", "needle"}},
       "page 26",
       0},
      {"the phrase given empty", {{"path", path}, {"page", "27"}, {"q", ""}}, "page 27", 0},
      {"sign and spaces around",
       {{"path", path}, {"page", " +40\xe3\x80\x80"}, {"q", "page"}},
       "page 40",
       1},
      {"leading zeros", {{"path", path}, {"page", "0003"}}, "page 3", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto res = get("/preview_page", c.params);
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.header("Content-Type"), "application/pdf");
    EXPECT_FALSE(res.has_header("ETag"));
    EXPECT_EQ(page_count_of(res.body), 1);
    // The page count alone would accept any single page; the first line proves that it is the one
    // asked for.
    EXPECT_EQ(first_line_of_only_page(res.body, dir), c.first_line);
    EXPECT_EQ(counts_per_page(res.body), (std::vector<std::size_t>{c.highlights}));
  }
}

TEST_F(document_routes_test, a_preview_carries_only_what_its_page_draws) {
  // Every page shares one dictionary of 40 images of about 27 KB each: a copy of a page with
  // that dictionary would carry all of them.
  make_shared_resources_pdf(lib / "shared.pdf", 12, 40);
  {
    db::connection conn(locations.DB_PATH);
    auto insert = conn.prepare("INSERT INTO files (path, filename, mod_time) VALUES (?, ?, 0)");
    insert.bind(1, path_of("shared.pdf")).bind(2, "shared.pdf");
    insert.run();
  }
  const std::string source = read_file(lib / "shared.pdf");
  // Checks the premise: the source is over 40 × 20,000 = 800,000 bytes, while a preview must stay
  // under 2 × 96 × 96 × 3 = 55,296. With a small source that limit would prove nothing.
  ASSERT_GT(source.size(), 40u * 20000u);
  for (const int page : {1, 2, 3, 7, 11, 12}) {
    SCOPED_TRACE(page);
    const http_reply reply =
        get("/preview_page",
            {{"path", path_of("shared.pdf")}, {"page", std::to_string(page)}, {"q", "marker"}});
    ASSERT_EQ(reply.status, 200);
    // One image of 96 by 96 pixels of noise, its font and its page: well under two images.
    EXPECT_LT(reply.body.size(), 2u * 96u * 96u * 3u) << reply.body.size();
    EXPECT_EQ(page_count_of(reply.body), 1);
    EXPECT_EQ(counts_per_page(reply.body), (std::vector<std::size_t>{1}));
    // It draws what the page draws, its line in its place: a lost image or glyph would be
    // whole levels of grey apart.
    const auto shown = page_pixels(reply.body, 0);
    // Pages are counted from 0 here but from 1 in the request. The preview's only page is
    // therefore 0, while its original is page - 1.
    const auto original = page_pixels(source, page - 1);
    // Has to hold before the loop, which uses one index for both images.
    ASSERT_EQ(shown.size(), original.size());
    // The largest difference at any one position. The values are widened to int first, so that a
    // darker pixel gives a negative difference that abs can turn round.
    int most = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      most = std::max(most, std::abs(int(shown[i]) - int(original[i])));
    }
    // A few levels of difference are allowed for drawing the page from another file.
    EXPECT_LE(most, 8);
  }
}

TEST_F(document_routes_test, preview_failures) {
  struct case_t {
    const char* name;
    std::vector<std::pair<std::string, std::string>> params;
    int status;
    std::string body;
  };
  const std::string path = path_of("long.pdf");
  const std::string failed = "Error previewing";
  // long.pdf has 40 pages, so 41 is the first number too high. 4294967297 is 2^32 + 1: cut to 32
  // bits it would become 1 and wrongly serve the first page. Numbers too large for 64 bits are
  // still integers, and so count as a missing page rather than as bad input.
  const case_t cases[] = {
      {"page 0", {{"path", path}, {"page", "0"}}, 404, failed},
      {"a negative page", {{"path", path}, {"page", "-1"}}, 404, failed},
      {"one past the last page", {{"path", path}, {"page", "41"}}, 404, failed},
      {"a page that wraps to 1 in 32 bits", {{"path", path}, {"page", "4294967297"}}, 404, failed},
      {"a page past 64 bits", {{"path", path}, {"page", "99999999999999999999"}}, 404, failed},
      {"no path", {{"page", "1"}}, 404, failed},
      {"a row whose file is gone", {{"path", path_of("gone.pdf")}}, 404, failed},
      {"a library file that is no PDF", {{"path", path_of("not-a-pdf.pdf")}}, 404, failed},
      {"a password-protected PDF", {{"path", path_of("locked.pdf")}}, 404, failed},
      {"a PDF outside every root", {{"path", (dir / "outside.pdf").string()}}, 404, failed},
      {"a climb out of the library", {{"path", path_of("x") + "/../../outside.pdf"}}, 404, failed},
      {"a file of the machine", {{"path", "/etc/passwd"}}, 404, failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto res = get("/preview_page", c.params);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
    EXPECT_EQ(res.header("Content-Type"), "text/html; charset=utf-8");
  }
}

TEST_F(document_routes_test, a_page_that_is_no_integer_is_the_generic_error) {
  const std::string path = path_of("long.pdf");
  // An empty page is not the same as an absent one, which means page 1. "1.0" and "1e2" are
  // numbers, but are refused because they are not written as integers.
  for (const char* page : {"", "abc", "1.0", "0x10", "1e2", "2 3", "--1"}) {
    SCOPED_TRACE(page);
    const auto res = get("/preview_page", {{"path", path}, {"page", page}});
    EXPECT_EQ(res.status, 500);
    EXPECT_NE(res.body, "Error previewing");
  }
  // The page is read before the route's own fallback: no path does not turn it into a 404.
  const auto res = get("/preview_page", {{"page", "abc"}});
  EXPECT_EQ(res.status, 500);
}

TEST(document_route_table, each_document_route_is_registered_once) {
  for (const std::string_view path : {"/pdf", "/preview_page"}) {
    SCOPED_TRACE(path);
    int rows = 0;
    // Counts the rows instead of looking for one, so that a path registered twice fails as well.
    for (const route& r : route_table()) rows += r.path == path ? 1 : 0;
    EXPECT_EQ(rows, 1);
  }
}

TEST_F(document_routes_test, hits_tell_where_the_phrase_lies_in_page_order) {
  const http_reply reply = get("/hits", {{"path", path_of("a.pdf")}, {"q", "alpha"}});
  ASSERT_EQ(reply.status, 200);
  const json hits = json::parse(reply.body);
  // One entry for each hit, with pages counted from 1: two on page 1, none for page 2 and one on
  // page 3.
  ASSERT_EQ(hits.size(), 3u);
  std::vector<int> pages;
  for (const json& hit : hits) {
    pages.push_back(hit.at("page").get<int>());
    EXPECT_EQ(hit.at("page_width"), 612);
    EXPECT_EQ(hit.at("page_height"), 792);
    EXPECT_GT(hit.at("width").get<double>(), 0);
    EXPECT_GT(hit.at("height").get<double>(), 0);
    EXPECT_GE(hit.at("y").get<double>(), 0);
    EXPECT_LT(hit.at("y").get<double>(), 792);
  }
  EXPECT_EQ(pages, (std::vector<int>{1, 1, 3}));
  // The second line of page 1 lies below its first.
  EXPECT_GT(hits[1].at("y").get<double>(), hits[0].at("y").get<double>());
  // The same hits the highlight pass marks (an annotation's rectangle has a margin of its own).
  const auto marked =
      highlight_rects(get("/pdf", {{"path", path_of("a.pdf")}, {"q", "alpha"}}).body);
  // Both positions are measured in the same page units; the 5 allow for the annotation's margin.
  EXPECT_NEAR(hits[0].at("x").get<double>(), marked[0][0].x0, 5);

  const json far = json::parse(get("/hits", {{"path", path_of("long.pdf")}, {"q", "needle"}}).body);
  ASSERT_EQ(far.size(), 2u);
  EXPECT_EQ(far[0].at("page"), 27);

  // Here a missing path, a foreign or unreadable file and an absent phrase all give 200 with an
  // empty list, where the other two routes answer 404 for such files. A caller can thus always
  // parse the body.
  for (const auto& params : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {{"path", path_of("a.pdf")}},
           {{"path", path_of("a.pdf")}, {"q", ""}},
           {{"path", path_of("a.pdf")}, {"q", "absent phrase"}},
           {{"q", "alpha"}},
           {{"path", (dir / "outside.pdf").string()}, {"q", "alpha"}},
           {{"path", path_of("locked.pdf")}, {"q", "alpha"}},
           {{"path", path_of("not-a-pdf.pdf")}, {"q", "alpha"}},
           {{"path", path_of("gone.pdf")}, {"q", "alpha"}}}) {
    SCOPED_TRACE(params.size() > 0 ? params[0].second : "no path");
    const http_reply none = get("/hits", params);
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.body, "[]");
  }
}

TEST_F(document_routes_test, file_status_tells_a_document_that_is_gone_from_one_that_is_there) {
  // A folder under a name that has a row: the path exists on disk, yet it must not count as a
  // document.
  std::filesystem::create_directories(lib / "folder.pdf");
  {
    db::connection conn(locations.DB_PATH);
    conn.prepare("INSERT INTO files (path, filename, mod_time) VALUES (?, 'folder.pdf', 0)")
        .bind(1, path_of("folder.pdf"))
        .run();
  }
  struct case_t {
    const char* name;
    std::vector<std::pair<std::string, std::string>> params;
    const char* expected;
  };
  // The PDF outside the library and the system file are on disk, but "exists" is false for them:
  // the route says nothing about files that are not in the library.
  const case_t cases[] = {
      {"a library file", {{"path", path_of("a.pdf")}}, R"({"in_library":true,"exists":true})"},
      {"a file that no PDF reader opens",
       {{"path", path_of("not-a-pdf.pdf")}},
       R"({"in_library":true,"exists":true})"},
      {"a Hebrew name", {{"path", path_of(named)}}, R"({"in_library":true,"exists":true})"},
      {"a row whose file is gone",
       {{"path", path_of("gone.pdf")}},
       R"({"in_library":true,"exists":false})"},
      {"a row where a folder stands now",
       {{"path", path_of("folder.pdf")}},
       R"({"in_library":true,"exists":false})"},
      {"a PDF outside every root",
       {{"path", (dir / "outside.pdf").string()}},
       R"({"in_library":false,"exists":false})"},
      {"a system file", {{"path", "/etc/passwd"}}, R"({"in_library":false,"exists":false})"},
      {"no path", {}, R"({"in_library":false,"exists":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const http_reply reply = get("/file_status", c.params);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, c.expected);
  }
  // The row stays and only the file goes. The same path answered true above, so the disk has to be
  // looked at again for each request.
  std::filesystem::remove(lib / "a.pdf");
  EXPECT_EQ(get("/file_status", {{"path", path_of("a.pdf")}}).body,
            R"({"in_library":true,"exists":false})");
  EXPECT_EQ(send_request(server.port(), "POST", "/file_status",
                         {{"Content-Type", "application/json"}}, "{}")
                .status,
            405);
}

TEST_F(document_routes_test, only_get_is_answered) {
  // HEAD is refused like POST, not answered as a GET without its body. A slash at the end makes
  // another path, which no route has, hence 404 and not 405.
  for (const char* route : {"/pdf", "/preview_page"}) {
    SCOPED_TRACE(route);
    EXPECT_EQ(
        send_request(server.port(), "POST", route, {{"Content-Type", "application/json"}}, "{}")
            .status,
        405);
    EXPECT_EQ(send_request(server.port(), "HEAD", route).status, 405);
    EXPECT_EQ(send_request(server.port(), "GET", std::string(route) + "/").status, 404);
  }
}

}  // namespace
}  // namespace velmora::server
