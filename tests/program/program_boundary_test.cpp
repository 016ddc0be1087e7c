// The real program's socket layer, on each system's own sockets: what a client that misbehaves
// meets, connections beyond the bound, and the page's own lane against local programs that
// attack it.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "program/program_fixture.hpp"
#include "support/pdf_maker.hpp"
#include "support/wait_until.hpp"

namespace velmora::program_tests {
namespace {

// The socket layer in front of the HTTP library, on each system's own sockets: what a client
// that misbehaves meets, and connections beyond the bound.
TEST_F(program_test, the_boundary_holds_against_clients_that_misbehave) {
  auto process = start(dir / "roaming");
  ASSERT_GT(port, 0);
  const std::string host_line = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const auto get_line = [&](const std::string& target, const std::string& extra = {}) {
    return "GET " + target + " HTTP/1.1\r\n" + host_line + extra + "\r\n";
  };

  // Three requests in one write, then the sending side shut: three answers, in order.
  {
    testing::client_connection client(port);
    ASSERT_TRUE(client.send(get_line("/get_init?a=1") + get_line("/heartbeat") +
                            get_line("/nothing_here")));
    client.shut_sending();
    EXPECT_EQ(client.read_reply(60s).header("Content-Type"), "application/json");
    EXPECT_EQ(client.read_reply(60s).body, "{\"status\":\"ok\"}");
    EXPECT_EQ(client.read_reply(60s).status, 404);
  }
  const struct {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"a long query", get_line("/get_init?q=" + std::string(40000, 'a')), 200},
      {"a request line past the bound", get_line("/get_init?q=" + std::string(70000, 'a')), 414},
      {"headers past the bound",
       get_line("/heartbeat", "X-Flood: " + std::string(100000, 'a') + "\r\n"), 431},
      {"a body announced too large",
       "POST /update_paths HTTP/1.1\r\n" + host_line +
           "Content-Type: application/json\r\nContent-Length: 104857600\r\n\r\n",
       413},
      {"a foreign origin", get_line("/heartbeat", "Origin: http://evil.example\r\n"), 403},
      {"a foreign host before a malformed range",
       "GET /heartbeat HTTP/1.1\r\nHost: evil.example\r\nRange: x\r\n\r\n", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::client_connection client(port);
    client.send(c.request);
    EXPECT_EQ(client.read_reply(60s).status, c.status);
  }

  // More idle connections than the bound: the oldest are closed, heartbeats still answered.
  std::vector<std::unique_ptr<testing::client_connection>> idle;
  for (int i = 0; i < 150; ++i) idle.push_back(std::make_unique<testing::client_connection>(port));
  EXPECT_EQ(get("/heartbeat").status, 200);
  EXPECT_TRUE(idle.front()->closed_by_server(60s));
  EXPECT_EQ(get("/heartbeat").status, 200);
  EXPECT_EQ(process->output(), "");
}

// Connections of another local program that misbehave, kept up while they live: each opens
// again at once when the server closes it, as a hostile program would. A sender sends its
// opening and then a byte every half second; a reader sends its request and reads nothing.
class hostile_connections {
 public:
  hostile_connections(int port, std::string opening, int count, bool reads)
      : thread_([=, this](std::stop_token stop) {
          std::vector<std::unique_ptr<testing::client_connection>> held(
              static_cast<std::size_t>(count));
          while (!stop.stop_requested()) {
            for (auto& c : held) {
              // A sender whose connection the server answered or closed, a reader whose
              // connection the server shut, opens a new one.
              if (c && (reads ? c->shut_by_server() : c->answered_or_closed())) c.reset();
              if (!c) {
                c = std::make_unique<testing::client_connection>(port, true, reads ? 4096 : 0);
                if (c->connected()) c->send(opening);
              }
              if (!reads) c->send("x");
            }
            for (int i = 0; i < 10 && !stop.stop_requested(); ++i)
              std::this_thread::sleep_for(50ms);
          }
        }) {}

 private:
  std::jthread thread_;
};

// What the page does while another program attacks: a heartbeat, a search and a "/find" four
// times a second and a preview each second, each on a connection of its own, for `length`.
// Every one is to be answered 200 within 1 s; with `cookie` empty (the token cannot be had),
// only the heartbeats.
void act_as_the_page(int port, const std::string& cookie, const std::string& path,
                     std::chrono::seconds length) {
  const std::vector<std::pair<std::string, std::string>> headers =
      cookie.empty() ? std::vector<std::pair<std::string, std::string>>{}
                     : std::vector<std::pair<std::string, std::string>>{{"Cookie", cookie}};
  std::vector<std::string> targets = {"/heartbeat"};
  if (!cookie.empty()) {
    targets.insert(targets.end(), {"/search?q=harmonic+oscillator", "/find?q=oscillator"});
  }
  const auto end = clock_type::now() + length;
  for (int round = 0; clock_type::now() < end; ++round) {
    std::vector<std::string> now = targets;
    if (!cookie.empty() && round % 4 == 0) {
      now.push_back("/preview_page?path=" + query_escape(path) + "&page=2&q=oscillator");
    }
    for (const std::string& target : now) {
      SCOPED_TRACE(target);
      const auto start = clock_type::now();
      const testing::http_reply reply = send_request(port, "GET", target, headers);
      const auto took = clock_type::now() - start;
      EXPECT_EQ(reply.status, 200);
      EXPECT_LT(took, 1s);
    }
    std::this_thread::sleep_for(250ms);
  }
}

// The page's own lane, against each kind of local program that misbehaves: a library with a
// document to search and preview and a large file for slow readers, the page's token from "/"
// (under wine the token cannot be had: its stand-in for Windows' connection table knows no
// Linux program, and the heartbeats alone are asked), then the attack.
class page_lane_test : public program_test {
 protected:
  void SetUp() override {
    program_test::SetUp();
    const fs::path root = dir / "lane";
    testing::make_pdf(root / "notes.pdf",
                      {"first page", "the quantum harmonic oscillator", "last page"});
    // More than every socket buffer on the way holds; the indexer finds no PDF in it.
    write_file(root / "large.pdf", "%PDF-1.4\n" + std::string(24u << 20, 'x'));
    process = start(dir / "roaming");
    ASSERT_GT(port, 0);
    cookie = kind().windows() ? "" : testing::page_cookie_of(port);
    if (!kind().windows()) {
      ASSERT_FALSE(cookie.empty()) << "\"/\" handed no token";
    }
    path = kind().library_path(root / "notes.pdf");
    large = kind().library_path(root / "large.pdf");
    post_json("/update_paths", {{"paths", json::array({kind().system_name(root)})}});
    get_json("/scan_start");
    wait_until_idle("/scan_status", "is_scanning");
    get_json("/index_start");
    wait_until_idle("/index_status", "is_indexing");
  }

  // Runs the attack for a few seconds while the page does its work; `saturates`: the attack
  // fills every place of the general lane, which a request without the token shows (503).
  void withstand(std::unique_ptr<hostile_connections> attack, bool saturates) {
    std::this_thread::sleep_for(2s);  // the attackers in place
    if (saturates) {
      int status = 0;
      testing::wait_until(
          [&] {
            if ((status = get("/get_init").status) == 503) return true;
            get("/heartbeat");
            return false;
          },
          30s, 100ms);
      EXPECT_EQ(status, 503) << "the attack never filled the general lane";
    }
    act_as_the_page(port, cookie, path, 6s);
    attack.reset();
    EXPECT_FALSE(process->wait_for_exit(0ms).has_value()) << "Velmora ended";
    // Once the attack ends, every client is served again.
    int status = 0;
    testing::wait_until(
        [&] {
          if ((status = get("/get_init").status) == 200) return true;
          get("/heartbeat");
          return false;
        },
        30s, 100ms);
    EXPECT_EQ(status, 200);
  }

  std::string host_line() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

  std::unique_ptr<program_process> process;
  std::string cookie;
  std::string path;
  std::string large;
};

TEST_F(page_lane_test, bodies_sent_a_byte_at_a_time_take_nothing_from_the_page) {
  withstand(std::make_unique<hostile_connections>(
                port,
                "POST /history_log HTTP/1.1\r\n" + host_line() +
                    "Content-Type: application/json\r\nContent-Length: 1000000\r\n\r\n",
                64, false),
            true);
}

TEST_F(page_lane_test, answers_read_slowly_take_nothing_from_the_page) {
  withstand(
      std::make_unique<hostile_connections>(
          port, "GET /pdf?path=" + query_escape(large) + " HTTP/1.1\r\n" + host_line() + "\r\n", 64,
          true),
      true);
}

TEST_F(page_lane_test, heads_sent_a_byte_at_a_time_take_nothing_from_the_page) {
  withstand(std::make_unique<hostile_connections>(
                port, "GET /get_init HTTP/1.1\r\n" + host_line() + "X-Slow: ", 128, false),
            false);
}

}  // namespace
}  // namespace velmora::program_tests
