// Request heads before httplib sees them: where they end, the bounds that cut them off as the
// bytes arrive, and the form they are handed on in.

#include "server/request_head.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::server {
namespace {

// Builds `count` header lines of exactly `line_length` bytes, the line end included: a length of
// 10 gives "X-0: vvv\r\n". The length must leave room for the name, the colon, the space and the
// line end, because resize would cut a longer start short.
std::string header_lines(std::size_t count, std::size_t line_length) {
  std::string lines;
  for (std::size_t i = 0; i < count; ++i) {
    std::string line = "X-" + std::to_string(i) + ": ";
    line.resize(line_length - 2, 'v');
    lines += line + "\r\n";
  }
  return lines;
}

TEST(head_scanner, finds_the_end_or_the_first_bound_passed) {
  // The default bounds. The long cases compute their sizes from them, so they follow when a bound
  // is changed.
  const head_limits limits;
  const std::string line = "GET / HTTP/1.1\r\n";
  struct test_case {
    const char* name;
    std::string bytes;
    head_scan expected;
    // Compared only when the head is complete; the other cases leave it at 0.
    std::size_t head_length = 0;
  };
  // "GET /" takes 5 bytes and " HTTP/1.1\r\n" takes 11, hence the 16. The line end counts towards
  // the bound.
  const std::string longest_line =
      "GET /" + std::string(limits.max_request_line - 16, 'a') + " HTTP/1.1\r\n";
  ASSERT_EQ(longest_line.size(), limits.max_request_line);
  // The expected length runs through the blank line: "Host: x\r\n\r\n" adds 11 bytes to the
  // request line, and bytes of a following request add nothing. The overlong lines come without a
  // line end, since the scanner must refuse them before one arrives. In the last case each line is
  // within its own bound, but nine of them together are too much.
  const std::vector<test_case> cases = {
      {"a head", line + "Host: x\r\n\r\n", head_scan::complete, line.size() + 11},
      {"a head and the next request", line + "Host: x\r\n\r\n" + line, head_scan::complete,
       line.size() + 11},
      {"no header lines", line + "\r\n", head_scan::complete, line.size() + 2},
      {"bare line feeds end nothing", line + "Host: x\n\n", head_scan::incomplete},
      {"half a head", line + "Host: x\r\n", head_scan::incomplete},
      {"the longest request line", longest_line + "\r\n", head_scan::complete,
       longest_line.size() + 2},
      {"a request line one byte longer, its end still to come",
       "GET /" + std::string(limits.max_request_line, 'a'), head_scan::request_line_too_long},
      {"the longest header line", line + header_lines(1, limits.max_header_line) + "\r\n",
       head_scan::complete, line.size() + limits.max_header_line + 2},
      {"a header line one byte longer, its end still to come",
       line + "X: " + std::string(limits.max_header_line, 'v'), head_scan::headers_too_large},
      {"as many header lines as allowed", line + header_lines(limits.max_header_count, 10) + "\r\n",
       head_scan::complete, line.size() + limits.max_header_count * 10 + 2},
      {"one header line more", line + header_lines(limits.max_header_count + 1, 10),
       head_scan::headers_too_large},
      {"header lines too large together", line + header_lines(9, limits.max_header_line),
       head_scan::headers_too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // However the bytes arrive, the outcome must be the same. Each round gets a new scanner, so
    // nothing it remembers carries over.
    for (const bool bytewise : {false, true}) {
      SCOPED_TRACE(bytewise ? "a byte at a time" : "all at once");
      head_scanner scanner(limits);
      head_scan outcome = head_scan::incomplete;
      if (bytewise) {
        // Each call passes everything received so far, not just the new byte, as with a growing
        // buffer. The loop ends at the first outcome other than incomplete, so bytes after the end
        // of a head are not fed in.
        for (std::size_t n = 1; n <= c.bytes.size() && outcome == head_scan::incomplete; ++n) {
          outcome = scanner.scan(std::string_view(c.bytes).substr(0, n));
        }
      } else {
        outcome = scanner.scan(c.bytes);
      }
      EXPECT_EQ(outcome, c.expected);
      if (c.expected == head_scan::complete) {
        EXPECT_EQ(scanner.head_length(), c.head_length);
      }
    }
  }
}

TEST(prepare_head, hands_httplib_a_head_it_reads_whole) {
  struct test_case {
    const char* name;
    std::string head;
    std::string text;
    std::string target = {};  // empty: no query held
    std::string query = {};
  };
  // With "/x?q=1#part?y" the fragment goes first, the line keeps "/x", and "/x?q=1" and "q=1" are
  // handed over separately. A "?" inside a fragment starts no query. Range lines are renamed
  // whatever their case, and lines that arrive under the held name are removed, so those left come
  // from the renaming. A POST with neither a length nor a transfer encoding gets "Content-Length:
  // 0" before the blank line; an empty length stays but does not count as one.
  const std::vector<test_case> cases = {
      {"no query", "GET /x HTTP/1.1\r\nHost: h\r\n\r\n", "GET /x HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"a query travels beside the line", "GET /search?q=abc&x HTTP/1.1\r\nHost: h\r\n\r\n",
       "GET /search HTTP/1.1\r\nHost: h\r\n\r\n", "/search?q=abc&x", "q=abc&x"},
      {"a fragment is dropped first", "GET /x?q=1#part?y HTTP/1.1\r\n\r\n",
       "GET /x HTTP/1.1\r\n\r\n", "/x?q=1", "q=1"},
      {"a query inside the fragment", "GET /x#a?q=1 HTTP/1.1\r\n\r\n",
       "GET /x#a?q=1 HTTP/1.1\r\n\r\n"},
      {"a target that begins with the query", "GET ?q=1 HTTP/1.1\r\n\r\n",
       "GET ?q=1 HTTP/1.1\r\n\r\n"},
      {"a line httplib refuses is left to it", "GET /x?q=1 HTTP/1.1 extra\r\n\r\n",
       "GET /x?q=1 HTTP/1.1 extra\r\n\r\n"},
      {"Range under the held name", "GET /f HTTP/1.1\r\nrange: bytes=0-1\r\nRange: x\r\n\r\n",
       "GET /f HTTP/1.1\r\nVelmora-Held-Range: bytes=0-1\r\nVelmora-Held-Range: x\r\n\r\n"},
      {"the held name is not the client's to send",
       "GET /f HTTP/1.1\r\nvelmora-held-range: bytes=0-1\r\n\r\n", "GET /f HTTP/1.1\r\n\r\n"},
      {"a name with a space before its colon is another name",
       "GET /f HTTP/1.1\r\nRange : x\r\n\r\n", "GET /f HTTP/1.1\r\nRange : x\r\n\r\n"},
      {"a POST declares its empty body", "POST /p HTTP/1.1\r\nHost: h\r\n\r\n",
       "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n"},
      {"a POST with a length", "POST /p HTTP/1.1\r\nContent-Length: 2\r\n\r\n",
       "POST /p HTTP/1.1\r\nContent-Length: 2\r\n\r\n"},
      {"a chunked POST", "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
       "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"an empty length declares nothing", "POST /p HTTP/1.1\r\nContent-Length:\r\n\r\n",
       "POST /p HTTP/1.1\r\nContent-Length:\r\nContent-Length: 0\r\n\r\n"},
      {"a GET declares no body", "GET /g HTTP/1.1\r\n\r\n", "GET /g HTTP/1.1\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const prepared_head prepared = prepare_head(c.head);
    EXPECT_EQ(prepared.text, c.text);
    // An empty expected target stands for a head from which no query was taken, so the flag is
    // derived from it and needs no field of its own.
    EXPECT_EQ(prepared.query_held, !c.target.empty());
    EXPECT_EQ(prepared.target, c.target);
    EXPECT_EQ(prepared.query, c.query);
  }
}

TEST(prepare_head, notes_headers_sent_empty) {
  const prepared_head prepared =
      prepare_head("GET / HTTP/1.1\r\nSec-Fetch-Site:\r\nOrigin: \t \r\nHost: h\r\nbare:\n\r\n");
  // Names are found whatever their case, and a value of only spaces and tabs, like that of Origin
  // here, counts as empty.
  EXPECT_TRUE(prepared.sent_empty("sec-fetch-site"));
  EXPECT_TRUE(prepared.sent_empty("origin"));
  EXPECT_FALSE(prepared.sent_empty("host"));
  EXPECT_FALSE(prepared.sent_empty("bare")) << "httplib passes over lines without \\r\\n";
}

TEST(query_pieces, splits_as_httplib_splits_a_target) {
  struct test_case {
    std::string query;
    std::size_t pieces;
  };
  for (const auto& c : std::vector<test_case>{
           {"", 0}, {"q=1", 1}, {"?q=1", 1}, {"q=1?", 1}, {"q=1?x", 2}, {"a??b", 2}}) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(query_pieces(c.query).size(), c.pieces);
  }
}

}  // namespace
}  // namespace velmora::server
