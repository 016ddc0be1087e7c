// The HTTP boundary over loopback: what the server answers on its own before any handler runs,
// the bare 500, the shared request conventions, and one thread per connection.

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/gzip.hpp"
#include "server/http_server.hpp"
#include "support/test_server.hpp"
#include "support/wait_until.hpp"

namespace velmora::server {
namespace {

using testing::http_reply;
using testing::send_raw;
using testing::send_request;
using testing::test_server;
using header_list = std::vector<std::pair<std::string, std::string>>;

// Shared by the handler threads and the test that waits on them, hence atomic. A test sets it to
// false before it sends requests to /test/block and to true to let them answer.
std::atomic<bool> release_blocked{false};

// The header and the half answer are set before the throw, so that a test can see whether any of
// it still reaches the client.
void throwing(app_context&, const request&, httplib::Response& res) {
  res.set_header("X-Half-Done", "yes");
  res.set_content("half an answer", "text/plain");
  throw std::runtime_error("secret failure detail");
}

// An int is no std::exception, so a catch clause for that type alone would not catch it.
void throwing_anything(app_context&, const request&, httplib::Response&) { throw 42; }

// Stands for a POST route: it needs an object, as every real one does.
void echo(app_context&, const request& in, httplib::Response& res) {
  // By now the server has refused bodies that are no JSON with 400, so what throws here is valid
  // JSON of another kind, such as [1,2] or null, and ends as a 500.
  if (!in.body->is_object()) throw std::runtime_error("not an object");
  send_json(res, *in.body);
}

void fixed_text(app_context&, const request&, httplib::Response& res) {
  send_text(res, 404, "Error opening PDF");
}

void query_echo(app_context&, const request& in, httplib::Response& res) {
  // The flag keeps apart what value_or makes alike: "?q=" gives present true, no q at all gives
  // present false, and both give an empty value.
  const auto q = in.query("q");
  send_json(res, json{{"present", q.has_value()}, {"value", q.value_or("")}});
}

void blocking(app_context&, const request&, httplib::Response& res) {
  // The limit of 20 seconds keeps a test that never sets the flag from hanging; the handler then
  // answers ok all the same.
  testing::wait_until([] { return release_blocked.load(); }, std::chrono::seconds(20));
  send_json(res, json{{"status", "ok"}});
}

// Answers of each kind a handler sets as content, `n` long ("?n=", 0 when absent).
std::size_t length_asked(const request& in) {
  return static_cast<std::size_t>(std::stoul(in.query("n").value_or("0")));
}
void long_json(app_context&, const request& in, httplib::Response& res) {
  // The JSON around the text adds 11 bytes, {"text":" and "}, so the body is a little longer than
  // n.
  send_json(res, json{{"text", std::string(length_asked(in), 'j')}});
}
void long_text(app_context&, const request& in, httplib::Response& res) {
  send_text(res, 404, std::string(length_asked(in), 't'));
}
void long_bytes(app_context&, const request& in, httplib::Response& res) {
  res.set_content(std::string(length_asked(in), 'b'), "application/pdf");
}

const std::vector<route> test_routes = {
    {"/test/json", http_method::get, long_json},
    {"/test/text", http_method::get, long_text},
    {"/test/bytes", http_method::get, long_bytes},
    {"/test/throw", http_method::get, throwing},
    {"/test/throw_anything", http_method::get, throwing_anything},
    {"/test/echo", http_method::post, echo},
    {"/test/fixed_text", http_method::get, fixed_text},
    {"/test/query", http_method::get, query_echo},
    {"/test/block", http_method::get, blocking},
};

class http_server_test : public ::testing::Test {
 protected:
  test_server server{test_routes};
  int port() const { return server.port(); }
};

TEST_F(http_server_test, answers_on_its_own_before_any_handler) {
  const std::string json_type = "application/json";
  const std::string here = "127.0.0.1:" + std::to_string(port());
  struct test_case {
    const char* name;
    std::string method;
    std::string target;
    header_list headers;
    std::string body;
    int expected;
  };
  // Where two rules are broken, the expected status shows the order: host before path, path before
  // method. The oversized body is valid JSON of max_body_bytes + 12 bytes, so only its size can
  // bring the 413; as an array within the limit it would reach echo and give 500.
  const std::vector<test_case> cases = {
      {"known GET route", "GET", "/heartbeat", {}, "", 200},
      {"query parameters change nothing", "GET", "/heartbeat?x=1&y", {}, "", 200},
      {"trailing slash", "GET", "/heartbeat/", {}, "", 404},
      {"unknown path", "GET", "/nothing_here", {}, "", 404},
      {"favicon at the root", "GET", "/favicon.ico", {}, "", 404},
      {"letter case differs", "GET", "/Heartbeat", {}, "", 404},
      {"static without slash", "GET", "/static", {}, "", 404},
      {"POST to a GET route", "POST", "/heartbeat", {{"Content-Type", json_type}}, "{}", 405},
      {"GET of a POST route", "GET", "/test/echo", {}, "", 405},
      {"PUT", "PUT", "/heartbeat", {}, "", 405},
      {"DELETE", "DELETE", "/test/echo", {}, "", 405},
      {"OPTIONS", "OPTIONS", "/heartbeat", {}, "", 405},
      {"HEAD of a GET route", "HEAD", "/heartbeat", {}, "", 405},
      {"unknown path beats wrong method",
       "POST",
       "/nothing_here",
       {{"Content-Type", json_type}},
       "{}",
       404},
      {"form body",
       "POST",
       "/test/echo",
       {{"Content-Type", "application/x-www-form-urlencoded"}},
       "a=1",
       415},
      {"no media type", "POST", "/test/echo", {}, "{}", 415},
      {"text media type", "POST", "/test/echo", {{"Content-Type", "text/plain"}}, "{}", 415},
      {"JSON-like media type",
       "POST",
       "/test/echo",
       {{"Content-Type", "application/json-seq"}},
       "{}",
       415},
      {"JSON with charset",
       "POST",
       "/test/echo",
       {{"Content-Type", "application/json; charset=utf-8"}},
       "{\"a\":1}",
       200},
      {"media type in capitals",
       "POST",
       "/test/echo",
       {{"Content-Type", "Application/JSON"}},
       "{}",
       200},
      {"empty JSON body", "POST", "/test/echo", {{"Content-Type", json_type}}, "", 400},
      {"broken JSON", "POST", "/test/echo", {{"Content-Type", json_type}}, "{\"a\":", 400},
      {"JSON with trailing text", "POST", "/test/echo", {{"Content-Type", json_type}}, "{} x", 400},
      {"byte-order mark",
       "POST",
       "/test/echo",
       {{"Content-Type", json_type}},
       "\xEF\xBB\xBF{}",
       400},
      {"invalid UTF-8 in JSON",
       "POST",
       "/test/echo",
       {{"Content-Type", json_type}},
       "{\"a\":\"\xFF\"}",
       400},
      {"JSON array", "POST", "/test/echo", {{"Content-Type", json_type}}, "[1,2]", 500},
      {"JSON null", "POST", "/test/echo", {{"Content-Type", json_type}}, "null", 500},
      {"JSON text", "POST", "/test/echo", {{"Content-Type", json_type}}, "\"x\"", 500},
      {"handler throws", "GET", "/test/throw", {}, "", 500},
      {"handler throws a non-exception", "GET", "/test/throw_anything", {}, "", 500},
      {"body over the limit",
       "POST",
       "/test/echo",
       {{"Content-Type", json_type}},
       "[" + std::string(max_body_bytes + 10, ' ') + "]",
       413},
      {"localhost host",
       "GET",
       "/heartbeat",
       {{"Host", "localhost:" + std::to_string(port())}},
       "",
       200},
      {"host in capitals",
       "GET",
       "/heartbeat",
       {{"Host", "LOCALHOST:" + std::to_string(port())}},
       "",
       200},
      {"foreign host",
       "GET",
       "/heartbeat",
       {{"Host", "evil.example:" + std::to_string(port())}},
       "",
       403},
      {"host without port", "GET", "/heartbeat", {{"Host", "127.0.0.1"}}, "", 403},
      {"host with another port", "GET", "/heartbeat", {{"Host", "127.0.0.1:1"}}, "", 403},
      {"host of another interface",
       "GET",
       "/heartbeat",
       {{"Host", "0.0.0.0:" + std::to_string(port())}},
       "",
       403},
      {"foreign host on unknown path", "GET", "/nothing_here", {{"Host", "evil.example"}}, "", 403},
      {"cross-site request", "GET", "/heartbeat", {{"Sec-Fetch-Site", "cross-site"}}, "", 403},
      {"same-site request", "GET", "/heartbeat", {{"Sec-Fetch-Site", "same-site"}}, "", 403},
      {"cross-site POST",
       "POST",
       "/test/echo",
       {{"Content-Type", json_type}, {"Sec-Fetch-Site", "cross-site"}},
       "{}",
       403},
      {"same-origin request", "GET", "/heartbeat", {{"Sec-Fetch-Site", "same-origin"}}, "", 200},
      {"typed into the address bar", "GET", "/heartbeat", {{"Sec-Fetch-Site", "none"}}, "", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const http_reply reply = send_request(port(), c.method, c.target, c.headers, c.body);
    EXPECT_EQ(reply.status, c.expected);
    // An answer to HEAD has no body, so only its status and headers can be checked.
    if (c.expected >= 400 && c.method != "HEAD") {
      EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8");
      EXPECT_NE(reply.body.find(std::to_string(c.expected)), std::string::npos) << reply.body;
    }
    if (c.expected == 405) {
      EXPECT_TRUE(reply.has_header("Allow"));
    }
    // Without this header a browser keeps the answers from scripts of other origins; it must be
    // absent from the 200s too.
    EXPECT_FALSE(reply.has_header("Access-Control-Allow-Origin"));
  }
}

TEST_F(http_server_test, a_failing_handler_gives_a_bare_500) {
  for (const char* target : {"/test/throw", "/test/throw_anything"}) {
    SCOPED_TRACE(target);
    const http_reply reply = send_request(port(), "GET", target);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body.find("secret"), std::string::npos);
    EXPECT_EQ(reply.body.find("half"), std::string::npos);
    // EXCEPTION_WHAT is a header in which cpp-httplib can pass on an exception's text when the
    // server does not handle the exception itself.
    EXPECT_FALSE(reply.has_header("EXCEPTION_WHAT"));
    EXPECT_FALSE(reply.has_header("X-Half-Done"));
  }
}

TEST_F(http_server_test, a_handlers_own_error_text_is_kept) {
  const http_reply reply = send_request(port(), "GET", "/test/fixed_text");
  EXPECT_EQ(reply.status, 404);
  // 404 is also the status of the server's generic page, which must not replace a text that the
  // handler has set.
  EXPECT_EQ(reply.body, "Error opening PDF");
  EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8");
}

TEST_F(http_server_test, answers_go_out_gzip_compressed_or_plain_never_otherwise) {
  struct test_case {
    std::string target;
    const char* accept_encoding;
    bool gzip;
  };
  const std::string chromium = "gzip, deflate, br, zstd";
  const std::string large = std::to_string(compress_from_bytes);
  // long_json adds 11 bytes to n, so this body is 9 bytes under the bound and stays plain, while n
  // equal to the bound gives a body 11 bytes above it.
  const std::string small = std::to_string(compress_from_bytes - 20);
  const std::vector<test_case> cases = {
      {"/test/json?n=" + large, "gzip, deflate, br, zstd", true},
      {"/test/json?n=100000", "br", false},
      {"/test/json?n=100000", "br;q=1, gzip;q=0.1", true},
      {"/test/json?n=100000", "identity", false},
      {"/test/json?n=100000", "", false},
      {"/test/json?n=" + small, "gzip, deflate, br, zstd", false},
      {"/test/text?n=5000", "gzip, deflate, br, zstd", true},  // its status kept
      {"/test/text?n=5000", "br", false},
      {"/test/bytes?n=5000", "gzip, deflate, br, zstd", false},  // not text
      {"/", "gzip, deflate, br, zstd", false},                   // no page here: 500
      {"/nothing_here", "gzip, deflate, br, zstd", false},       // the generic 404 page
  };
  // Every target is asked for twice: the first answer, without Accept-Encoding, is the measure for
  // the second. Only the coding may differ, so status, type and decoded body have to agree.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.accept_encoding);
    const http_reply plain = send_request(port(), "GET", c.target);
    EXPECT_FALSE(plain.has_header("Content-Encoding"));
    const http_reply reply =
        send_request(port(), "GET", c.target, {{"Accept-Encoding", c.accept_encoding}});
    EXPECT_EQ(reply.status, plain.status);
    // A type that was added a second time instead of replaced would show here as two.
    EXPECT_EQ(reply.headers.count("content-type"), 1u);
    EXPECT_EQ(reply.header("Content-Type"), plain.header("Content-Type"));
    EXPECT_EQ(reply.header("Content-Encoding"), c.gzip ? "gzip" : "");
    // gzip_decompress gives nothing for a damaged or incomplete stream; the text "not gzip" then
    // makes the comparison fail.
    EXPECT_EQ(c.gzip ? gzip_decompress(reply.body).value_or("not gzip") : reply.body, plain.body);
    // Content-Length counts the bytes sent, so it has to be set from the compressed body, not from
    // the text before.
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
    // Whether the coding depends on the request is said wherever it does.
    if (c.gzip) {
      EXPECT_EQ(reply.header("Vary"), "Accept-Encoding");
    }
  }
}

TEST_F(http_server_test, heartbeat_answers_ok_and_records_the_time) {
  const double before = server.status().last_heartbeat();
  const http_reply reply = send_request(port(), "GET", "/heartbeat");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  EXPECT_EQ(json::parse(reply.body), json({{"status", "ok"}}));
  EXPECT_GT(server.status().last_heartbeat(), before);
}

TEST_F(http_server_test, head_does_not_run_a_get_handler) {
  // cpp-httplib passes HEAD requests to GET handlers, which would record a heartbeat here. The
  // time is compared for exact equality because nothing may write it.
  const double before = server.status().last_heartbeat();
  const http_reply reply = send_request(port(), "HEAD", "/heartbeat");
  EXPECT_EQ(reply.status, 405);
  EXPECT_EQ(reply.header("Allow"), "GET");
  EXPECT_EQ(server.status().last_heartbeat(), before);
}

TEST_F(http_server_test, json_bodies_reach_the_handler_parsed) {
  // Two layers of escapes: the C++ literal's four backslashes are two in the JSON text and one in
  // the parsed path.
  const http_reply reply =
      send_request(port(), "POST", "/test/echo", {{"Content-Type", "application/json"}},
                   "{\"path\": \"C:\\\\ספרים\\\\a.pdf\", \"n\": 0.1}");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(json::parse(reply.body), json({{"path", "C:\\ספרים\\a.pdf"}, {"n", 0.1}}));
}

TEST_F(http_server_test, deeply_nested_body_is_refused_without_a_crash) {
  // Half the limit less 8 for each side gives a body at least 16 bytes under max_body_bytes, so
  // its size passes. The brackets match, so it is valid JSON but an array, which echo answers with
  // 500; the heartbeat after it shows that the process has survived the nesting.
  const std::size_t depth = max_body_bytes / 2 - 8;
  const std::string body = std::string(depth, '[') + std::string(depth, ']');
  const http_reply reply =
      send_request(port(), "POST", "/test/echo", {{"Content-Type", "application/json"}}, body);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(send_request(port(), "GET", "/heartbeat").status, 200);
}

TEST_F(http_server_test, query_parameters_follow_the_shared_conventions) {
  struct test_case {
    const char* target;
    bool present;
    std::string value;
  };
  // The conventions in the table: a name without = counts as present and empty, + and %20 both
  // mean a blank, a plus sign itself comes as %2B, and of repeated names the first wins.
  const std::vector<test_case> cases = {
      {"/test/query", false, ""},
      {"/test/query?q=abc", true, "abc"},
      {"/test/query?q=a+b%20c", true, "a b c"},
      {"/test/query?q", true, ""},
      {"/test/query?q=", true, ""},
      {"/test/query?q=first&q=second", true, "first"},
      {"/test/query?other=1", false, ""},
      {"/test/query?q=%D7%A9%D7%9C%D7%95%D7%9D", true, "שלום"},
      {"/test/query?q=%2B%26%3D", true, "+&="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const http_reply reply = send_request(port(), "GET", c.target);
    ASSERT_EQ(reply.status, 200);
    const json answer = json::parse(reply.body);
    EXPECT_EQ(answer["present"], c.present);
    EXPECT_EQ(answer["value"], c.value);
  }
}

TEST_F(http_server_test, byte_ranges_do_not_cut_json_or_error_answers) {
  for (const char* target : {"/heartbeat", "/nothing_here", "/test/fixed_text"}) {
    SCOPED_TRACE(target);
    const http_reply whole = send_request(port(), "GET", target);
    // The library can cut an answer to the asked range by itself. Bytes 2 to 4 of {"status":"ok"}
    // would be sta with status 206, which is no JSON.
    const http_reply ranged = send_request(port(), "GET", target, {{"Range", "bytes=2-4"}});
    EXPECT_EQ(ranged.status, whole.status);
    EXPECT_EQ(ranged.body, whole.body);
    EXPECT_FALSE(ranged.has_header("Content-Range"));
  }
}

TEST_F(http_server_test, an_unread_body_is_not_taken_for_the_next_request) {
  // A GET that carries a body, and a POST refused before its body is read: what follows on the
  // connection is body, not a second request.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
  // If this were run as a request it would answer 500, so a status of 500 or anything after the
  // first answer gives it away.
  const std::string hidden = "GET /test/throw HTTP/1.1\r\n" + host + "\r\n";
  for (const std::string& first :
       {"GET /heartbeat HTTP/1.1\r\n" + host,
        "POST /test/echo HTTP/1.1\r\nContent-Type: text/plain\r\n" + host,
        "POST /heartbeat HTTP/1.1\r\n" + host}) {
    SCOPED_TRACE(first);
    const http_reply reply = send_raw(
        port(), first + "Content-Length: " + std::to_string(hidden.size()) + "\r\n\r\n" + hidden,
        std::chrono::milliseconds(300));
    EXPECT_NE(reply.status, 500);
    // The server has not read the body, so it cannot tell where a next request would begin and has
    // to give up the connection.
    EXPECT_EQ(reply.header("Connection"), "close");
    EXPECT_EQ(reply.after, "") << "a second answer followed";
  }
}

TEST_F(http_server_test, missing_or_repeated_host_is_refused) {
  // HTTP/1.0 allows a request without Host; the server asks for one all the same.
  EXPECT_EQ(send_raw(port(), "GET /heartbeat HTTP/1.0\r\n\r\n").status, 403);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
  // The right Host comes first, so a check of the first line alone would let this pass.
  EXPECT_EQ(send_raw(port(), "GET /heartbeat HTTP/1.1\r\n" + host +
                                 "Host: evil.example\r\nConnection: close\r\n\r\n")
                .status,
            403);
}

TEST_F(http_server_test, blocked_requests_do_not_delay_a_heartbeat) {
  release_blocked = false;
  std::vector<std::future<http_reply>> blocked;
  for (int i = 0; i < 40; ++i) {
    // std::launch::async gives each request a thread of its own; without it the call could be put
    // off until get() is called, and nothing would be blocked.
    blocked.push_back(std::async(std::launch::async,
                                 [this] { return send_request(port(), "GET", "/test/block"); }));
  }
  // Gives the requests time to reach their handler, as no count tells here when they have.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  const http_reply beat = send_request(port(), "GET", "/heartbeat");
  const auto took = std::chrono::steady_clock::now() - start;
  // Released before the checks and before get(), which would otherwise wait until the handlers'
  // own 20 seconds have passed.
  release_blocked = true;
  EXPECT_EQ(beat.status, 200);
  // The handlers hold for up to 20 seconds, so a heartbeat that had to queue behind them would
  // take far more than one.
  EXPECT_LT(took, std::chrono::seconds(1));
  for (auto& f : blocked) EXPECT_EQ(f.get().status, 200);
}

TEST(http_server_binding, a_busy_port_is_refused) {
  test_server first;
  app_context context;
  // Linux lets two sockets listen on one port when both set SO_REUSEPORT, and a second server
  // would then take part of the first one's connections; bind has to fail instead.
  http_server second(context, {});
  EXPECT_FALSE(second.bind(first.port()));
}

}  // namespace
}  // namespace velmora::server
