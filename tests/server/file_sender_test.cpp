// Static files and the file sender: media types, validators, conditional requests, byte ranges,
// names for inline documents, and no way out of the static folder.

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/file_sender.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace velmora::server {
namespace {

using testing::http_reply;
using testing::send_request;
using testing::test_server;
using testing::write_file;
using header_list = std::vector<std::pair<std::string, std::string>>;

// Byte i is 'A' + i % 26, so the alphabet repeats: offset 0 is 'A', 42 is 'Q', 90 is 'M' and 99 is
// 'V'. A range served from a slightly wrong offset therefore shows up in the body, though offsets
// 26 apart look the same.
std::string hundred_bytes() {
  std::string text;
  for (int i = 0; i < 100; ++i) text.push_back(static_cast<char>('A' + i % 26));
  return text;
}

// Sends a library-style document with an inline name, as document delivery does.
void inline_document(app_context& context, const request& in, httplib::Response& res) {
  const auto name = in.query("name");
  // A false result means nothing was sent, so the caller writes its own error. The end of the
  // inline document test removes doc.pdf to take this branch.
  if (!send_file(in.http, res, context.locations.DATA_DIR / "doc.pdf", "application/pdf", name)) {
    send_text(res, 404, "Error opening PDF");
  }
}

// GoogleTest builds a new fixture object for each test, so each has its own server and freshly
// written files, and a test may add or overwrite files without touching the others.
class static_files_test : public ::testing::Test {
 protected:
  // The server member is initialized before this body runs, so its folders are already known here.
  static_files_test() {
    const auto& folder = server.context().locations.STATIC_FOLDER;
    write_file(folder / "app.js", "console.log('שלום');\n");
    write_file(folder / "sub" / "deeper" / "style.CSS", "body{}");
    write_file(folder / "hundred.bin", hundred_bytes());
    write_file(folder / "empty.txt", "");
    write_file(folder / "שלום.txt", "hello");
    // Two decoys outside the static folder, in the base folder and in the server's own folder.
    // Their content is the word that the escape test looks for in replies.
    write_file(server.context().locations.BASE_DIR / "secret.txt", "secret");
    write_file(server.folder() / "secret.txt", "secret");
    // One link leads out of the static folder and must be refused; the other points to a file
    // inside it and must be served like that file.
    std::filesystem::create_symlink(server.folder() / "secret.txt", folder / "link-out.txt");
    std::filesystem::create_symlink(folder / "app.js", folder / "link-in.js");
  }

  http_reply get(const std::string& target, const header_list& headers = {}) {
    return send_request(server.port(), "GET", target, headers);
  }

  // The extra route lets the tests reach send_file with a download name, which the static route
  // has no way to pass.
  test_server server{{{"/test/doc", http_method::get, inline_document}}};
};

TEST_F(static_files_test, serves_files_with_media_type_and_validators) {
  struct test_case {
    const char* target;
    const char* media_type;
    std::string body;
  };
  // The percent-encoded target must decode to the Hebrew file name, the upper-case extension must
  // still give text/css, and "?v=3" must play no part in finding the file. An empty file is a
  // normal 200, not an error.
  const std::vector<test_case> cases = {
      {"/static/app.js", "text/javascript; charset=utf-8", "console.log('שלום');\n"},
      {"/static/sub/deeper/style.CSS", "text/css; charset=utf-8", "body{}"},
      {"/static/hundred.bin", "application/octet-stream", hundred_bytes()},
      {"/static/%D7%A9%D7%9C%D7%95%D7%9D.txt", "text/plain; charset=utf-8", "hello"},
      {"/static/empty.txt", "text/plain; charset=utf-8", ""},
      {"/static/link-in.js", "text/javascript; charset=utf-8", "console.log('שלום');\n"},
      {"/static/app.js?v=3", "text/javascript; charset=utf-8", "console.log('שלום');\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const http_reply reply = get(c.target);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), c.media_type);
    EXPECT_EQ(reply.body, c.body);
    // The length counts bytes, not characters: each Hebrew letter takes two in UTF-8, so the 21
    // characters of app.js make 25 bytes.
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(c.body.size()));
    EXPECT_FALSE(reply.header("ETag").empty());
    EXPECT_FALSE(reply.header("Last-Modified").empty());
    EXPECT_EQ(reply.header("Accept-Ranges"), "bytes");
  }
}

TEST_F(static_files_test, streams_a_large_file_whole) {
  // The 17 extra bytes keep the size from being a multiple of a round buffer size, so a sender
  // that drops a short last piece fails here.
  std::string large(3 * 1024 * 1024 + 17, '\0');
  // A fixed seed gives the same bytes on each run, so a failure can be repeated. Random bytes also
  // include zeros, which would cut short a body handled as a C string.
  std::mt19937 random(7);
  for (char& c : large) c = static_cast<char>(random());
  write_file(server.context().locations.STATIC_FOLDER / "large.bin", large);
  const http_reply reply = get("/static/large.bin");
  EXPECT_EQ(reply.status, 200);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 3 MiB strings on failure.
  EXPECT_TRUE(reply.body == large) << "body differs; size " << reply.body.size();
}

TEST_F(static_files_test, never_leaves_the_static_folder) {
  // The rows cover dot segments, encoded separators, backslashes, NUL bytes, absolute and drive
  // paths, links and folders. "/static/./app.js" and "/static/sub//deeper/style.CSS" would name
  // real files once tidied up, yet they get 404 too: such paths are refused, not normalized.
  const std::vector<std::string> targets = {
      "/static/../secret.txt",
      "/static/sub/../../secret.txt",
      "/static/%2e%2e/secret.txt",
      "/static/%2E%2E%2Fsecret.txt",
      "/static/sub/..%2f..%2fsecret.txt",
      "/static/..%5csecret.txt",
      "/static/sub%5c..%5c..%5csecret.txt",
      "/static/%5c..%5csecret.txt",
      "/static/app.js%00.txt",
      "/static/%00",
      "/static//etc/passwd",
      "/static/%2fetc%2fpasswd",
      "/static/C:%2fWindows%2fwin.ini",
      "/static/C:secret.txt",
      "/static/./app.js",
      "/static/sub//deeper/style.CSS",
      "/static/link-out.txt",
      "/static/",
      "/static/sub",
      "/static/sub/",
      "/static/missing.js",
      "/static/app.js/",
  };
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    const http_reply reply = get(target);
    EXPECT_EQ(reply.status, 404);
    // Many targets contain "secret" themselves, so this also fails if the 404 body echoes the
    // requested path. The "root:" check below would catch the contents of a Unix passwd file.
    EXPECT_EQ(reply.body.find("secret"), std::string::npos);
    EXPECT_EQ(reply.body.find("root:"), std::string::npos);
  }
}

TEST_F(static_files_test, answers_conditional_requests) {
  // The validators come from a plain reply, since they belong to the file written for this test
  // and can't be fixed in the table.
  const http_reply first = get("/static/app.js");
  const std::string etag = first.header("ETag");
  const std::string modified = first.header("Last-Modified");
  struct test_case {
    const char* name;
    header_list headers;
    int expected;
  };
  // If-None-Match compares weakly, so the W/ form matches, and "*" matches whatever exists. When
  // both headers are sent the tag alone decides: in the last row the date by itself would give
  // 304, but the foreign tag makes it 200. An unreadable date counts as no condition.
  const std::vector<test_case> cases = {
      {"same tag", {{"If-None-Match", etag}}, 304},
      {"weak form of the tag", {{"If-None-Match", "W/" + etag}}, 304},
      {"tag in a list", {{"If-None-Match", "\"other\", " + etag}}, 304},
      {"any tag", {{"If-None-Match", "*"}}, 304},
      {"other tag", {{"If-None-Match", "\"other\""}}, 200},
      {"same date", {{"If-Modified-Since", modified}}, 304},
      {"later date", {{"If-Modified-Since", "Fri, 31 Dec 2100 23:59:59 GMT"}}, 304},
      {"earlier date", {{"If-Modified-Since", "Thu, 01 Jan 1970 00:00:01 GMT"}}, 200},
      {"unreadable date", {{"If-Modified-Since", "yesterday"}}, 200},
      {"tag decides over date",
       {{"If-None-Match", "\"other\""}, {"If-Modified-Since", modified}},
       200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const http_reply reply = get("/static/app.js", c.headers);
    EXPECT_EQ(reply.status, c.expected);
    // A 304 has no body but repeats the tag, so the client can tell which stored copy is still
    // good.
    if (c.expected == 304) {
      EXPECT_TRUE(reply.body.empty());
      EXPECT_EQ(reply.header("ETag"), etag);
    } else {
      EXPECT_EQ(reply.body, first.body);
    }
  }
}

TEST_F(static_files_test, a_changed_file_gets_a_new_tag) {
  const std::string before = get("/static/app.js").header("ETag");
  // The new text has another length, 31 bytes instead of 25, so the versions differ in size even
  // if both writes get the same modification time.
  write_file(server.context().locations.STATIC_FOLDER / "app.js",
             "changed, and longer than before");
  // Sending the old tag proves the file is checked again on each request: a remembered tag would
  // give 304 here.
  const http_reply reply = get("/static/app.js", {{"If-None-Match", before}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.header("ETag"), before);
}

TEST_F(static_files_test, answers_single_byte_ranges) {
  const std::string body = hundred_bytes();
  const http_reply first = get("/static/hundred.bin");
  const std::string etag = first.header("ETag");
  const std::string modified = first.header("Last-Modified");
  struct test_case {
    const char* name;
    header_list headers;
    int expected;
    std::string content_range;
    std::string part;
  };
  // Both ends are inclusive, so 0-9 is ten bytes. A suffix counts from the end: -10 of 100 starts
  // at 90. Ends past the file are cut to 99, and a suffix of 500 starts at 0 but stays a 206. A
  // start of 100 is already outside, giving 416 with the size in Content-Range. If-Range needs an
  // exact match, so the weak tag that satisfies If-None-Match gets the whole file here.
  const std::vector<test_case> cases = {
      {"first ten", {{"Range", "bytes=0-9"}}, 206, "bytes 0-9/100", body.substr(0, 10)},
      {"one byte", {{"Range", "bytes=42-42"}}, 206, "bytes 42-42/100", body.substr(42, 1)},
      {"open end", {{"Range", "bytes=90-"}}, 206, "bytes 90-99/100", body.substr(90)},
      {"suffix", {{"Range", "bytes=-10"}}, 206, "bytes 90-99/100", body.substr(90)},
      {"end past the file", {{"Range", "bytes=95-5000"}}, 206, "bytes 95-99/100", body.substr(95)},
      {"suffix longer than the file", {{"Range", "bytes=-500"}}, 206, "bytes 0-99/100", body},
      {"start at the end", {{"Range", "bytes=100-"}}, 416, "bytes */100", ""},
      {"start past the end", {{"Range", "bytes=500-600"}}, 416, "bytes */100", ""},
      {"empty suffix", {{"Range", "bytes=-0"}}, 416, "bytes */100", ""},
      {"several ranges: sent whole", {{"Range", "bytes=0-1,5-6"}}, 200, "", body},
      {"If-Range with the tag",
       {{"Range", "bytes=0-9"}, {"If-Range", etag}},
       206,
       "bytes 0-9/100",
       body.substr(0, 10)},
      {"If-Range with the date",
       {{"Range", "bytes=0-9"}, {"If-Range", modified}},
       206,
       "bytes 0-9/100",
       body.substr(0, 10)},
      {"If-Range with another tag",
       {{"Range", "bytes=0-9"}, {"If-Range", "\"other\""}},
       200,
       "",
       body},
      {"If-Range with a weak tag",
       {{"Range", "bytes=0-9"}, {"If-Range", "W/" + etag}},
       200,
       "",
       body},
      {"If-Range with another date",
       {{"Range", "bytes=0-9"}, {"If-Range", "Thu, 01 Jan 1970 00:00:01 GMT"}},
       200,
       "",
       body},
      {"If-Range without Range", {{"If-Range", etag}}, 200, "", body},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const http_reply reply = get("/static/hundred.bin", c.headers);
    EXPECT_EQ(reply.status, c.expected);
    // The 200 rows expect an empty string, meaning that a whole reply carries no Content-Range.
    EXPECT_EQ(reply.header("Content-Range"), c.content_range);
    // The empty part in the 416 rows is only a filler, so the body and length of an error reply
    // are not compared.
    if (c.expected != 416) {
      EXPECT_EQ(reply.body, c.part);
      EXPECT_EQ(reply.header("Content-Length"), std::to_string(c.part.size()));
    }
  }
}

TEST_F(static_files_test, head_gives_the_headers_only) {
  const http_reply reply = send_request(server.port(), "HEAD", "/static/hundred.bin");
  EXPECT_EQ(reply.status, 200);
  // HEAD must announce the length GET would have, although no body follows.
  EXPECT_EQ(reply.header("Content-Length"), "100");
  EXPECT_TRUE(reply.body.empty());
  EXPECT_EQ(send_request(server.port(), "HEAD", "/static/missing.js").status, 404);
}

TEST_F(static_files_test, an_inline_document_is_named_safely) {
  write_file(server.context().locations.DATA_DIR / "doc.pdf", "%PDF-1.4\n");
  struct test_case {
    const char* name_query;
    std::string disposition;
  };
  // The plain filename is an ASCII fallback: quotes, backslashes, percent signs, control
  // characters and non-ASCII characters become "_", one per character, so three Hebrew letters in
  // six bytes give "___". The filename* form keeps the exact name, percent-encoded as UTF-8. The
  // row with CR LF would start a header of its own if the bytes went through unchanged.
  const std::vector<test_case> cases = {
      {"plain.pdf", "inline; filename=\"plain.pdf\"; filename*=UTF-8''plain.pdf"},
      {"%D7%A1%D7%A4%D7%A8.pdf",
       "inline; filename=\"___.pdf\"; filename*=UTF-8''%D7%A1%D7%A4%D7%A8.pdf"},
      {"a%22b%5Cc%25d%3B%20e.pdf",
       "inline; filename=\"a_b_c_d; e.pdf\"; filename*=UTF-8''a%22b%5Cc%25d%3B%20e.pdf"},
      {"x%0D%0AEvil:%201.pdf",
       "inline; filename=\"x__Evil: 1.pdf\"; filename*=UTF-8''x%0D%0AEvil%3A%201.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name_query);
    const http_reply reply = get(std::string("/test/doc?name=") + c.name_query);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "application/pdf");
    EXPECT_EQ(reply.header("Content-Disposition"), c.disposition);
    EXPECT_FALSE(reply.has_header("Evil"));
    EXPECT_EQ(reply.body, "%PDF-1.4\n");
  }
  std::filesystem::remove(server.context().locations.DATA_DIR / "doc.pdf");
  const http_reply missing = get("/test/doc?name=x.pdf");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Error opening PDF");
  // A failed send must leave no validators behind on the error reply.
  EXPECT_FALSE(missing.has_header("ETag"));
}

TEST(file_sender, parses_range_headers_against_a_size) {
  using kind = range_request::kind;
  // The fields first and last count only in rows of kind part; elsewhere they are zero fillers and
  // are not compared.
  struct test_case {
    const char* header;
    std::uint64_t size;
    kind what;
    std::uint64_t first;
    std::uint64_t last;
  };
  // Numbers too big for 64 bits count as past the end, not as malformed: as a last byte they are
  // cut to 9, as a first byte they make the range unsatisfiable. The largest 64-bit value catches
  // code that adds one before cutting, since that would wrap to 0. With size 0 no range can be
  // met. Reversed, signed, multiple or malformed ranges are ignored and mean the whole file.
  const std::vector<test_case> cases = {
      {"bytes=0-0", 10, kind::part, 0, 0},
      {"bytes=3-", 10, kind::part, 3, 9},
      {" bytes = 3 - 4 ", 10, kind::part, 3, 4},
      {"bytes=-3", 10, kind::part, 7, 9},
      {"bytes=9-100", 10, kind::part, 9, 9},
      {"bytes=0-18446744073709551615", 10, kind::part, 0, 9},
      {"bytes=0-99999999999999999999999", 10, kind::part, 0, 9},
      {"bytes=10-", 10, kind::unsatisfiable, 0, 0},
      {"bytes=99999999999999999999999-", 10, kind::unsatisfiable, 0, 0},
      {"bytes=0-", 0, kind::unsatisfiable, 0, 0},
      {"bytes=-1", 0, kind::unsatisfiable, 0, 0},
      {"bytes=-0", 10, kind::unsatisfiable, 0, 0},
      {"bytes=5-2", 10, kind::whole, 0, 0},
      {"bytes=-", 10, kind::whole, 0, 0},
      {"bytes=a-b", 10, kind::whole, 0, 0},
      {"bytes=+1-2", 10, kind::whole, 0, 0},
      {"bytes=0-1,3-4", 10, kind::whole, 0, 0},
      {"items=0-1", 10, kind::whole, 0, 0},
      {"bytes 0-1", 10, kind::whole, 0, 0},
      {"", 10, kind::whole, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    const range_request r = parse_range(c.header, c.size);
    EXPECT_EQ(r.what, c.what);
    if (c.what == kind::part) {
      EXPECT_EQ(r.range.first, c.first);
      EXPECT_EQ(r.range.last, c.last);
    }
  }
}

TEST(file_sender, writes_and_reads_http_dates) {
  EXPECT_EQ(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(http_date(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  // Writing and then reading must give back the same second, from the epoch to far beyond 32-bit
  // signed time.
  for (std::int64_t t : {0LL, 784111777LL, 951782400LL, 4102444799LL}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(parse_http_date(http_date(t)), t);
  }
  // Only the fixed-length GMT form is read. The two older HTTP date forms, a missing zone, an
  // unknown month, 31 February and hour 25 all give no value instead of a nearby date.
  for (const char* bad : {"", "Sun, 06 Nov 1994 08:49:37", "Sunday, 06-Nov-94 08:49:37 GMT",
                          "Sun Nov  6 08:49:37 1994", "Sun, 31 Feb 1994 08:49:37 GMT",
                          "Sun, 06 Xyz 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:49:37 GMT"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_http_date(bad).has_value());
  }
}

// Only the last extension counts, in any letter case, so archive.tar.gz is judged by ".gz". An
// unlisted extension or none falls back to application/octet-stream.
TEST(file_sender, media_types_follow_the_extension) {
  EXPECT_EQ(media_type_for("favicon.ico"), "image/x-icon");
  EXPECT_EQ(media_type_for("a/b/PAGE.HTML"), "text/html; charset=utf-8");
  EXPECT_EQ(media_type_for("doc.pdf"), "application/pdf");
  EXPECT_EQ(media_type_for("font.woff2"), "font/woff2");
  EXPECT_EQ(media_type_for("no_extension"), "application/octet-stream");
  EXPECT_EQ(media_type_for("archive.tar.gz"), "application/octet-stream");
}

}  // namespace
}  // namespace velmora::server
