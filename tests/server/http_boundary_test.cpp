// The HTTP boundary against clients that misbehave: floods of header bytes, endless request lines,
// long queries, bodies too large or announced too large, pipelined requests, clients that stop
// sending, connections opened by the thousand, and requests whose faults meet several checks at
// once, where the checks of host, origin, route and method come first.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/boundary_routes.hpp"
#include "server/http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/wait_until.hpp"

namespace velmora::server {
namespace {

using namespace std::chrono_literals;
using testing::client_connection;
using testing::get_request;
using testing::http_reply;
using testing::send_raw;
using testing::send_request;
using testing::test_server;
using namespace boundary_tests;
using header_list = std::vector<std::pair<std::string, std::string>>;

class http_boundary_test : public ::testing::Test {
 protected:
  test_server server{test_routes};
  int port() const { return server.port(); }
  std::string here() const { return "127.0.0.1:" + std::to_string(port()); }
};

// The resident memory of this process: now, and at its peak since `reset_peak_memory`.
std::size_t status_kilobytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::stoul(line.substr(field.size() + 1));
  }
  return 0;
}
// Writing 5 to clear_refs makes Linux set the peak, VmHWM, back to the present resident size. The
// temporary stream is destroyed at the end of the statement, which flushes the write before the
// caller goes on.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The expected status names the check that must win: 403 for the host, then 404 for the path, 405
// for the method and 415 for the media type, each ahead of a bad Range or a body past the limit.
// The cases with Content-Length 104857600 announce 100 MiB and send none of it, so the answer has
// to come from the head alone.
TEST_F(http_boundary_test, checks_of_host_origin_route_and_method_come_before_the_rest) {
  const std::string json_type = "application/json";
  struct test_case {
    const char* name;
    std::string method;
    std::string target;
    header_list headers;
    int expected;
  };
  const std::vector<test_case> cases = {
      {"foreign host, bad range", "GET", "/heartbeat", {{"Host", "evil.com"}, {"Range", "x"}}, 403},
      {"foreign origin, bad range",
       "GET",
       "/heartbeat",
       {{"Origin", "http://evil.com"}, {"Range", "x"}},
       403},
      {"unknown path, bad range", "GET", "/nothing_here", {{"Range", "x"}}, 404},
      {"wrong method, bad range", "POST", "/heartbeat", {{"Range", "x"}}, 405},
      {"no JSON, bad range", "POST", "/test/body", {{"Range", "bytes=9-1"}}, 415},
      {"bad range on an answer that has no ranges", "GET", "/heartbeat", {{"Range", "x"}}, 200},
      {"foreign host, body too large",
       "POST",
       "/test/body",
       {{"Host", "evil.com"}, {"Content-Type", json_type}, {"Content-Length", "104857600"}},
       403},
      {"unknown path, body too large",
       "POST",
       "/nothing_here",
       {{"Content-Type", json_type}, {"Content-Length", "104857600"}},
       404},
      {"wrong method, body too large", "PUT", "/heartbeat", {{"Content-Length", "104857600"}}, 405},
      {"no JSON, body too large",
       "POST",
       "/test/body",
       {{"Content-Type", "text/plain"}, {"Content-Length", "104857600"}},
       415},
      {"foreign host, unknown path, wrong method", "PUT", "/nothing", {{"Host", "evil.com"}}, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool has_host = false;
    std::string text = c.method + " " + c.target + " HTTP/1.1\r\n";
    for (const auto& [name, value] : c.headers) {
      has_host = has_host || name == "Host";
      text += name + ": " + value + "\r\n";
    }
    // The own Host is added only where the case brings none: a second Host line would be refused
    // with 403 by itself and hide the check under test.
    if (!has_host) text += "Host: " + here() + "\r\n";
    text += "Connection: close\r\n\r\n";
    EXPECT_EQ(send_raw(port(), text).status, c.expected);
  }
}

// The rule the cases pin down: Origin and Sec-Fetch-Site are looked at first, and the Referer
// decides only where neither is sent. An Origin or Sec-Fetch-Site that is present but empty is
// refused, not treated as absent, and of two Origins or two Referers one foreign value is enough
// for a 403.
TEST_F(http_boundary_test, requests_from_other_origins_are_refused) {
  const std::string own = "http://" + here();
  struct test_case {
    const char* name;
    header_list headers;
    int expected;
  };
  // The address is compared up to the end of its port, not as a prefix: with port 5000, own + "0/"
  // names port 50000, which begins like the own address but is another one.
  const std::vector<test_case> cases = {
      {"foreign origin without Sec-Fetch-Site", {{"Origin", "http://evil.com"}}, 403},
      {"foreign origin on the same port",
       {{"Origin", "http://evil.com:" + std::to_string(port())}},
       403},
      {"opaque origin", {{"Origin", "null"}}, 403},
      {"origin of another port", {{"Origin", "http://127.0.0.1:1"}}, 403},
      {"secure origin of this address", {{"Origin", "https://" + here()}}, 403},
      {"own origin", {{"Origin", own}}, 200},
      {"own origin by name", {{"Origin", "http://localhost:" + std::to_string(port())}}, 200},
      {"own origin with same-origin", {{"Origin", own}, {"Sec-Fetch-Site", "same-origin"}}, 200},
      {"empty origin", {{"Origin", ""}}, 403},
      {"empty Sec-Fetch-Site", {{"Sec-Fetch-Site", ""}}, 403},
      {"Sec-Fetch-Site of spaces", {{"Sec-Fetch-Site", "  "}}, 403},
      {"two origins, one foreign", {{"Origin", own}, {"Origin", "http://evil.com"}}, 403},
      // An older browser's image or link on another site names that site as the Referer only.
      {"foreign Referer alone", {{"Referer", "http://evil.com/page.html"}}, 403},
      {"Referer of another port", {{"Referer", "http://127.0.0.1:1/"}}, 403},
      {"Referer of a port that begins like this one", {{"Referer", own + "0/"}}, 403},
      {"Referer of this address over https", {{"Referer", "https://" + here() + "/"}}, 403},
      {"Referer that is no address", {{"Referer", "about:blank"}}, 403},
      {"two Referers, one foreign", {{"Referer", own + "/"}, {"Referer", "http://evil.com/"}}, 403},
      {"own Referer", {{"Referer", own + "/"}}, 200},
      {"own Referer without a path", {{"Referer", own}}, 200},
      {"own Referer with a query", {{"Referer", own + "?q=1"}}, 200},
      {"own Referer by name",
       {{"Referer", "http://LOCALHOST:" + std::to_string(port()) + "/"}},
       200},
      // Where a browser says more, that decides.
      {"foreign Referer, own Origin", {{"Origin", own}, {"Referer", "http://evil.com/"}}, 200},
      {"foreign Referer, same-origin",
       {{"Sec-Fetch-Site", "same-origin"}, {"Referer", "http://evil.com/"}},
       200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string extra;
    for (const auto& [name, value] : c.headers) extra += name + ":" + value + "\r\n";
    const http_reply reply =
        send_raw(port(), get_request(port(), "/heartbeat", extra + "Connection: close\r\n"));
    EXPECT_EQ(reply.status, c.expected);
  }
  // A reset asked for by another site's image, as an older browser sends it, is refused.
  const http_reply reset =
      send_request(port(), "GET", "/clear_index", {{"Referer", "http://evil.com/cat.html"}});
  EXPECT_EQ(reset.status, 403);
  // A cross-site page's POST, as a browser without Sec-Fetch-Site sends it, changes nothing.
  const http_reply post =
      send_request(port(), "POST", "/test/body",
                   {{"Origin", "http://evil.com"}, {"Content-Type", "application/json"}}, "{}");
  EXPECT_EQ(post.status, 403);
}

// Client and server share this process, so its memory shows what the server stores of a flood.
// Each case resets the peak, floods from a second thread while this one waits for the answer, and
// then compares the new peak with the size before.
TEST_F(http_boundary_test, floods_of_head_bytes_are_cut_off_with_memory_flat) {
  struct test_case {
    const char* name;
    std::string start;  // what the flood continues
    std::string unit;   // sent again and again
    int expected;
  };
  const std::vector<test_case> cases = {
      {"one endless header line", get_request(port(), "/heartbeat").substr(0, 40) + "X-Flood: ",
       std::string(64 * 1024, 'a'), 431},
      {"endless short header lines", "GET /heartbeat HTTP/1.1\r\nHost: " + here() + "\r\n",
       [] {
         std::string lines;
         while (lines.size() < 64 * 1024)
           lines += "X-Flood: " + std::to_string(lines.size()) + "\r\n";
         return lines;
       }(),
       431},
      {"endless request line", "GET /heartbeat?q=", std::string(64 * 1024, 'a'), 414},
  };
  // 256 MiB are four times the growth of 64 MiB allowed below, so a server that kept the whole
  // flood would fail the memory check.
  constexpr std::size_t flood_bytes = 256u << 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_peak_memory();
    const std::size_t before_kb = status_kilobytes("VmRSS");
    client_connection client(port());
    std::atomic<bool> stop{false};
    // A send can block once the socket buffers are full, so the flood needs its own thread. It
    // ends early when a send fails, as happens once the server has closed the connection.
    std::thread flood([&] {
      if (!client.send(c.start)) return;
      for (std::size_t sent = 0; sent < flood_bytes && !stop; sent += c.unit.size()) {
        if (!client.send(c.unit)) return;
      }
    });
    const http_reply reply = client.read_reply(30s);
    // The flag is looked at only between two sends, so the sending side is shut as well before the
    // join. The join must come before the end of the loop body, since the thread uses client, stop
    // and c by reference.
    stop = true;
    client.shut_sending();
    flood.join();
    EXPECT_EQ(reply.status, c.expected);
    EXPECT_EQ(reply.header("Connection"), "close");
    EXPECT_NE(reply.body.find(std::to_string(c.expected)), std::string::npos);
    const std::size_t peak_kb = status_kilobytes("VmHWM");
    // Both numbers are in KiB, so the margin of 64 * 1024 is 64 MiB. The unsigned difference in
    // the message cannot wrap: it is worked out only on failure, when the peak is above the start.
    EXPECT_LT(peak_kb, before_kb + 64 * 1024)
        << "the process grew by " << (peak_kb - before_kb) << " KiB";
  }
  EXPECT_EQ(send_request(port(), "GET", "/heartbeat").status, 200);
}

TEST_F(http_boundary_test, heads_within_the_bounds_are_served) {
  // A long pasted Hebrew phrase: 6 bytes a letter once percent-encoded.
  std::string phrase;
  while (phrase.size() < 9000 * 2) phrase += "שלום ";
  const std::string target = "/test/query?q=" + testing::query_escape(phrase);
  // The phrase of 9 bytes is repeated 2000 times to reach 18000. Percent-encoded, its four letters
  // take 24 bytes and the blank at least one, so the target has over 2000 * 25 = 50,000 bytes and
  // still stays below the 64 KiB that the last check goes past.
  ASSERT_GT(target.size(), 50'000u);
  const http_reply long_query = send_request(port(), "GET", target);
  ASSERT_EQ(long_query.status, 200);
  EXPECT_EQ(json::parse(long_query.body)["q"], phrase);

  std::string many_headers;
  for (int i = 0; i < 90; ++i) many_headers += "X-Header-" + std::to_string(i) + ": value\r\n";
  EXPECT_EQ(send_raw(port(), get_request(port(), "/heartbeat",
                                         many_headers + "X-Long: " + std::string(8000, 'v') +
                                             "\r\nConnection: close\r\n"))
                .status,
            200);

  // Just past the request line's bound.
  const std::string too_long = "/test/query?q=" + std::string(64 * 1024, 'a');
  EXPECT_EQ(send_request(port(), "GET", too_long).status, 414);
}

TEST_F(http_boundary_test, bodies_past_the_limit_get_413_at_once) {
  // A chunked body over the limit.
  std::string chunked = "POST /test/body HTTP/1.1\r\nHost: " + here() +
                        "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  // A chunked body announces no total, so the server can find it too large only by counting as it
  // reads.
  const std::string piece(64 * 1024, ' ');
  char size_line[32];
  // Chunk sizes are written in hexadecimal: 65536 goes out as 10000.
  std::snprintf(size_line, sizeof(size_line), "%zx\r\n", piece.size());
  // With <= the loop ends only after the sum has passed the limit: were the limit two pieces, it
  // would add one at 0, 1 and 2 pieces, three in all.
  for (std::size_t sent = 0; sent <= max_body_bytes; sent += piece.size()) {
    chunked += size_line + piece + "\r\n";
  }
  chunked += "0\r\n\r\n";
  EXPECT_EQ(send_raw(port(), chunked).status, 413);

  // A chunked body within the limit is read.
  const std::string small = "POST /test/body HTTP/1.1\r\nHost: " + here() +
                            "\r\nContent-Type: application/json\r\nTransfer-Encoding: "
                            "chunked\r\nConnection: close\r\n\r\n2\r\n{}\r\n0\r\n\r\n";
  const http_reply read = send_raw(port(), small);
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.body, "{\"size\":2}");

  // A claimed body of 100 MiB is refused from its head: the body trickles in, one byte at a time,
  // and the answer comes while nearly all of it is still to come.
  client_connection client(port());
  ASSERT_TRUE(
      client.send("POST /test/body HTTP/1.1\r\nHost: " + here() +
                  "\r\nContent-Type: application/json\r\nContent-Length: 104857600\r\n\r\n"));
  // At one byte every 50 ms, the 30 seconds of read_reply allow about 600 of the 104857600 bytes,
  // so an answer in that time cannot have waited for the body.
  std::atomic<bool> answered{false};
  std::thread trickle([&] {
    while (!answered && client.send("x")) std::this_thread::sleep_for(50ms);
  });
  const http_reply refused = client.read_reply(30s);
  answered = true;
  trickle.join();
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.header("Connection"), "close");
  // The rest of the body is still unread, so the connection cannot carry another request and has
  // to be closed.
  EXPECT_TRUE(client.closed_by_server(10s));
}

TEST_F(http_boundary_test, pipelined_requests_are_all_answered_in_order) {
  std::string requests;
  for (int i = 1; i <= 4; ++i) {
    requests += get_request(port(), "/test/query?q=" + std::to_string(i));
  }
  client_connection client(port());
  ASSERT_TRUE(client.send(requests));
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    const http_reply reply = client.read_reply();
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(json::parse(reply.body)["q"], std::to_string(i));
  }

  // A POST with its body, then a GET, in one write.
  const std::string body = "{\"a\":1}";
  client_connection mixed(port());
  // Content-Length is 7, the size of {"a":1}, so the GET begins right after the closing brace. The
  // size in the first answer and the q in the second show that the bytes were divided there.
  ASSERT_TRUE(mixed.send(
      "POST /test/body HTTP/1.1\r\nHost: " + here() +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body + get_request(port(), "/test/query?q=after")));
  EXPECT_EQ(mixed.read_reply().body, "{\"size\":7}");
  EXPECT_EQ(mixed.read_reply().body, "{\"q\":\"after\"}");
}

TEST_F(http_boundary_test, a_client_that_stops_sending_still_gets_its_answers) {
  client_connection client(port());
  ASSERT_TRUE(client.send(get_request(port(), "/test/query?q=one") +
                          get_request(port(), "/test/query?q=two")));
  // Only the sending half is shut: the end of input must not be taken for a client that has gone,
  // as both requests are already on their way and their answers can still be received.
  client.shut_sending();
  EXPECT_EQ(client.read_reply().body, "{\"q\":\"one\"}");
  EXPECT_EQ(client.read_reply().body, "{\"q\":\"two\"}");
  EXPECT_TRUE(client.closed_by_server(10s));

  // A POST without a declared length has no body: what follows is the next request.
  client_connection post(port());
  ASSERT_TRUE(post.send("POST /test/body HTTP/1.1\r\nHost: " + here() +
                        "\r\nContent-Type: application/json\r\n\r\n" +
                        get_request(port(), "/heartbeat")));
  EXPECT_EQ(post.read_reply().status, 400);
  EXPECT_EQ(post.read_reply().status, 200);
}

// Holds this process's soft limit of open files at `limit` while it lives.
class descriptor_limit {
 public:
  explicit descriptor_limit(rlim_t limit) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    rlimit lowered = old_;
    // The soft limit may not be above the hard one, or setrlimit fails: with a hard limit of 512,
    // a wish for 1024 becomes 512. The hard limit stays as it is, since a process without
    // privileges could not raise it again.
    lowered.rlim_cur = std::min(limit, old_.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~descriptor_limit() { ::setrlimit(RLIMIT_NOFILE, &old_); }

 private:
  rlimit old_{};
};

TEST_F(http_boundary_test, many_idle_connections_leave_room_for_the_heartbeat) {
  // The clients and the server share this process's descriptors: idle connections that the
  // server kept all open would leave it none for a heartbeat.
  const descriptor_limit limit(1024);
  // 600 connections take two descriptors each, one per end, so 1200 if all stayed open, which is
  // more than the limit of 1024.
  constexpr std::size_t count = 600;
  std::vector<std::unique_ptr<client_connection>> idle;
  for (std::size_t i = 0; i < count; ++i) {
    idle.push_back(std::make_unique<client_connection>(port()));
    ASSERT_TRUE(idle.back()->connected());
  }
  for (int beat = 0; beat < 5; ++beat) {
    SCOPED_TRACE(beat);
    EXPECT_EQ(send_request(port(), "GET", "/heartbeat").status, 200);
  }
  // The server closed the oldest idle connections to keep within its bound; the newest serve,
  // and so does a new one.
  EXPECT_TRUE(idle.front()->closed_by_server(10s));
  ASSERT_TRUE(idle.back()->send(get_request(port(), "/test/query?q=newest")));
  EXPECT_EQ(idle.back()->read_reply().body, "{\"q\":\"newest\"}");
  client_connection fresh(port());
  ASSERT_TRUE(fresh.send(get_request(port(), "/test/query?q=fresh")));
  EXPECT_EQ(fresh.read_reply().body, "{\"q\":\"fresh\"}");
}

TEST_F(http_boundary_test, when_every_connection_is_busy_heartbeats_still_get_in) {
  // The flag is shared with the handlers and outlives a test; left true by an earlier one, it
  // would let the requests through at once.
  release_blocked = false;
  std::vector<std::unique_ptr<client_connection>> busy;
  for (std::size_t i = 0; i < max_connections; ++i) {
    busy.push_back(std::make_unique<client_connection>(port()));
    ASSERT_TRUE(busy.back()->send(get_request(port(), "/test/block")));
  }
  // Connections that wait for their answer are never closed for room: every heartbeat still
  // gets in beside them, and so does nothing else.
  testing::wait_until([] { return blocked_now >= max_connections; }, 30s);
  // The wait can also end by its time limit, so the count is checked again. The flag is set before
  // FAIL, which returns at once and would leave the handlers blocked while the server is taken
  // down.
  if (blocked_now != max_connections) {
    release_blocked = true;
    FAIL() << blocked_now << " requests reached their handler";
  }
  for (int beat = 0; beat < 3; ++beat) {
    SCOPED_TRACE(beat);
    EXPECT_EQ(send_request(port(), "GET", "/heartbeat").status, 200);
  }
  EXPECT_EQ(send_request(port(), "GET", "/test/query?q=1").status, 503);
  release_blocked = true;
  for (auto& c : busy) EXPECT_EQ(c->read_reply(30s).status, 200);
  EXPECT_EQ(send_request(port(), "GET", "/test/query?q=1").status, 200);
}

void write_page(const test_server& server) {
  std::ofstream(server.folder() / "app" / "templates" / "index.html") << "<!doctype html>Velmora";
}

TEST_F(http_boundary_test, the_page_route_hands_the_token_to_programs_of_this_user_only) {
  write_page(server);
  const http_reply page = send_request(port(), "GET", "/");
  ASSERT_EQ(page.status, 200);
  const std::string set_cookie = page.header("Set-Cookie");
  EXPECT_TRUE(set_cookie.starts_with("velmora_page=")) << set_cookie;
  // HttpOnly keeps the cookie from the page's scripts, and SameSite=Strict keeps a browser from
  // sending it along with requests that another site starts.
  EXPECT_TRUE(set_cookie.ends_with("; HttpOnly; SameSite=Strict; Path=/")) << set_cookie;
  // The same token at every reload, with the cookie or without it.
  const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));
  EXPECT_EQ(send_request(port(), "GET", "/", {{"Cookie", cookie}}).header("Set-Cookie"),
            set_cookie);
  EXPECT_EQ(testing::page_cookie_of(port()), cookie);
  // No other answer hands it out.
  EXPECT_FALSE(send_request(port(), "GET", "/heartbeat").has_header("Set-Cookie"));

  if (::geteuid() != 0) GTEST_SKIP() << "only root may start a process as another user";
  // A program of another user gets the page, and no token. The child only calls the system:
  // this process has threads.
  const std::string request = get_request(port(), "/", "Connection: close\r\n");
  // fork copies only the calling thread, so a lock that another thread holds at that moment, such
  // as the allocator's, stays locked in the child. That is why the request is built before, the
  // answer goes to a static buffer and the child leaves through _exit, without destructors or
  // GoogleTest's own ending.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: after setuid the process no longer has the right to change it. The
    // socket is opened after both, so that the connection belongs to the other user.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port()));
    if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) ::_exit(3);
    if (::send(sock, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
      ::_exit(4);
    }
    static char answer[65536];
    std::size_t got = 0;
    // Reads until the server closes, as Connection: close asks. One byte is kept for the ending
    // NUL that strstr needs; with the buffer full the length asked for is 0, recv returns 0 and
    // the loop ends.
    for (ssize_t n; (n = ::recv(sock, answer + got, sizeof(answer) - 1 - got, 0)) > 0;) {
      got += static_cast<std::size_t>(n);
    }
    answer[got] = '\0';
    if (::strstr(answer, "200 OK") == nullptr) ::_exit(5);
    ::_exit(::strstr(answer, "Set-Cookie") == nullptr ? 0 : 6);
  }
  int status = -1;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no other user, 3-5: no page, 6: the token was handed";
}

TEST_F(http_boundary_test, the_pages_requests_have_places_no_other_client_can_take) {
  write_page(server);
  // The cookie is fetched while there is still room: this first request carries none yet and would
  // be refused like any other client's once the lane is full.
  const std::string cookie = testing::page_cookie_of(port());
  ASSERT_FALSE(cookie.empty());
  blocked_lane lane(port(), max_connections);
  // Every other client is refused at once, its heartbeats apart; the page is answered.
  EXPECT_EQ(send_request(port(), "GET", "/test/query?q=1").status, 503);
  // The cookie's name alone gives no right to a reserved place; its value has to be the server's
  // token.
  EXPECT_EQ(send_request(port(), "GET", "/test/query?q=1", {{"Cookie", "velmora_page=0"}}).status,
            503);
  EXPECT_EQ(send_request(port(), "GET", "/heartbeat").status, 200);
  // The rounds show that a reserved place is free again after each answer. The a=b in front makes
  // the server find its token among other cookies.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const http_reply found =
        send_request(port(), "GET", "/test/query?q=page", {{"Cookie", "a=b; " + cookie}});
    EXPECT_EQ(found.status, 200);
    EXPECT_EQ(found.body, "{\"q\":\"page\"}");
    EXPECT_EQ(send_request(port(), "POST", "/test/body",
                           {{"Cookie", cookie}, {"Content-Type", "application/json"}}, "{}")
                  .status,
              200);
    EXPECT_EQ(send_request(port(), "GET", "/heartbeat", {{"Cookie", cookie}}).status, 200);
  }
  // The page's keep-alive connection serves on.
  client_connection page(port());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(page.send(
        get_request(port(), "/test/query?q=" + std::to_string(i), "Cookie: " + cookie + "\r\n")));
    EXPECT_EQ(page.read_reply().status, 200);
  }
  lane.release();
  EXPECT_EQ(send_request(port(), "GET", "/test/query?q=1").status, 200);
}

}  // namespace
}  // namespace velmora::server
