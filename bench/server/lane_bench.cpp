// Figures for the page against other local programs that misbehave, measured on the real
// executable. For each attack, run for SECONDS while a client does what the page does (a
// heartbeat a second, a "/search" and a "/find" a second, a "/preview_page" every 3 s), it
// prints the share of the page's requests answered 200, their p99 and largest time, and whether
// Velmora stayed up; first with the page's token (as the page sends it), then without it.
//
//   lane_bench VELMORA FOLDER WORD [SECONDS]      (default: 60)
//
// VELMORA is the built executable; FOLDER holds one large PDF that has WORD on many pages
// (run_boundary_bench.sh makes it). The
// attacks: connections that send a request body a byte a second, the same with connections that
// send their request heads so, connections that read their answers (the large PDF) a byte a
// second, and connections that send their heads a byte a second. Each attacker opens a new
// connection for each that the server closes, at once, as a hostile program would.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "bench_velmora.hpp"

namespace {

using namespace velmora::bench;

// Waits until a status route's `busy` member is false.
void wait_until_idle(httplib::Client& client, const char* route, const char* busy) {
  for (;;) {
    const auto status = client.Get(route);
    if (status && status->status == 200 &&
        nlohmann::json::parse(status->body, nullptr, false).value(busy, true) == false) {
      return;
    }
    std::this_thread::sleep_for(100ms);
  }
}

// Scans and indexes `folder`; the library path of its one document.
std::string library_of(int port, const std::string& cookie, const std::filesystem::path& folder) {
  httplib::Client client("127.0.0.1", port);
  client.set_default_headers({{"Cookie", cookie}});
  client.set_read_timeout(600, 0);
  const nlohmann::json roots = {{"paths", {folder.string()}}};
  client.Post("/update_paths", roots.dump(), "application/json");
  client.Get("/scan_start");
  wait_until_idle(client, "/scan_status", "is_scanning");
  client.Get("/index_start");
  wait_until_idle(client, "/index_status", "is_indexing");
  const auto tree = client.Get("/get_tree");
  const auto flat = nlohmann::json::parse(tree->body)["flat"];
  return flat.empty() ? std::string() : flat[0]["p"].get<std::string>();
}

int connect_to(int port, int receive_buffer = 0) {
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (sock < 0) return -1;
  if (receive_buffer > 0) {
    ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 &&
      errno != EINPROGRESS) {
    ::close(sock);
    return -1;
  }
  return sock;
}

// One kind of hostile connection: what it sends at once, and whether it then trickles a byte a
// second or reads a byte a second.
struct attacker_kind {
  std::string name;
  std::string opening;
  bool reads = false;
  int count = 0;
};

// Keeps `kind.count` connections of each kind open for as long as it lives; a closed one is
// opened again at the next tick.
class attack {
 public:
  attack(int port, std::vector<attacker_kind> kinds)
      : thread_([this, port, kinds] {
          struct held {
            const attacker_kind* kind;
            int sock = -1;
            std::size_t sent = 0;
          };
          std::vector<held> connections;
          for (const auto& k : kinds) {
            for (int i = 0; i < k.count; ++i) connections.push_back({&k});
          }
          auto next_byte = clock_type::now();
          while (!stop_) {
            const bool byte_now = clock_type::now() >= next_byte;
            if (byte_now) next_byte += 1s;
            for (held& c : connections) {
              if (c.sock >= 0) {
                // A sender is done with once the server answers; a reader once the server has shut
                // its side, whatever is still unread.
                pollfd p{c.sock, static_cast<short>(POLLIN | POLLRDHUP), 0};
                const bool ready = ::poll(&p, 1, 0) == 1;
                const bool closed =
                    ready && (c.kind->reads ? (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0
                                            : c.sent >= c.kind->opening.size());
                if (closed) {
                  ::close(c.sock);
                  c.sock = -1;
                  ++reopened_;
                }
              }
              if (c.sock < 0) {
                c.sock = connect_to(port, c.kind->reads ? 4096 : 0);
                c.sent = 0;
              }
              if (c.sock < 0) continue;
              if (c.sent < c.kind->opening.size()) {
                const ssize_t n = ::send(c.sock, c.kind->opening.data() + c.sent,
                                         c.kind->opening.size() - c.sent, MSG_NOSIGNAL);
                if (n > 0) c.sent += static_cast<std::size_t>(n);
              } else if (byte_now) {
                char byte = 'x';
                if (c.kind->reads) {
                  (void)::recv(c.sock, &byte, 1, 0);
                } else {
                  (void)::send(c.sock, &byte, 1, MSG_NOSIGNAL);
                }
              }
            }
            std::this_thread::sleep_for(10ms);
          }
          for (held& c : connections) {
            if (c.sock >= 0) ::close(c.sock);
          }
        }) {}
  ~attack() {
    stop_ = true;
    thread_.join();
  }
  long reopened() const { return reopened_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> reopened_{0};
  std::thread thread_;
};

// What the page's client saw during one attack.
struct page_figures {
  std::mutex mutex;
  std::vector<double> times_ms;  // guarded by mutex: every request, answered or not
  int asked = 0;                 // guarded by mutex
  int answered = 0;              // guarded by mutex

  void record(double ms, bool ok) {
    std::lock_guard lock(mutex);
    times_ms.push_back(ms);
    ++asked;
    if (ok) ++answered;
  }
};

// Asks `target` every `period` on a keep-alive connection of its own, as the page does, until
// `stop`; a request that fails or takes more than 10 s counts as not answered.
void ask_repeatedly(int port, const std::string& cookie, std::vector<std::string> targets,
                    std::chrono::milliseconds period, const std::atomic<bool>& stop,
                    page_figures& figures) {
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_connection_timeout(10, 0);
  client.set_read_timeout(10, 0);
  if (!cookie.empty()) client.set_default_headers({{"Cookie", cookie}});
  auto next = clock_type::now();
  while (!stop) {
    for (const std::string& target : targets) {
      const auto start = clock_type::now();
      const auto res = client.Get(target.c_str());
      const double ms =
          std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
      figures.record(ms, res && res->status == 200);
    }
    next += period;
    while (!stop && clock_type::now() < next) std::this_thread::sleep_for(20ms);
  }
}

std::string encoded(const std::string& text) { return httplib::detail::encode_query_param(text); }

void run_row(velmora_server& server, const std::string& row,
             const std::vector<attacker_kind>& kinds, const std::string& cookie,
             const std::string& path, const std::string& word, std::chrono::seconds length) {
  const int port = server.port();
  page_figures figures;
  std::atomic<bool> stop{false};
  long reopened = 0;
  {
    attack hostile(port, kinds);
    // The attackers in place first.
    std::this_thread::sleep_for(2s);
    std::vector<std::thread> page;
    page.emplace_back(ask_repeatedly, port, cookie, std::vector<std::string>{"/heartbeat"}, 1000ms,
                      std::cref(stop), std::ref(figures));
    page.emplace_back(
        ask_repeatedly, port, cookie,
        std::vector<std::string>{"/search?q=" + encoded(word), "/find?q=" + encoded(word)}, 1000ms,
        std::cref(stop), std::ref(figures));
    page.emplace_back(ask_repeatedly, port, cookie,
                      std::vector<std::string>{"/preview_page?path=" + encoded(path) +
                                               "&page=3&q=" + encoded(word)},
                      3000ms, std::cref(stop), std::ref(figures));
    std::this_thread::sleep_for(length);
    stop = true;
    for (auto& t : page) t.join();
    reopened = hostile.reopened();
  }
  std::sort(figures.times_ms.begin(), figures.times_ms.end());
  const auto& t = figures.times_ms;
  const double p99 = t.empty() ? 0 : t[std::min(t.size() - 1, t.size() * 99 / 100)];
  std::printf(
      "%-28s %-9s %5.1f %% of %3d answered, p99 %7.1f ms, max %7.1f ms; Velmora %s; "
      "%ld attacking connections opened again\n",
      row.c_str(), cookie.empty() ? "no token" : "token",
      figures.asked == 0 ? 0.0 : 100.0 * figures.answered / figures.asked, figures.asked, p99,
      t.empty() ? 0 : t.back(), server.running() ? "up" : "ENDED", reopened);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: lane_bench VELMORA FOLDER WORD [SECONDS]\n");
    return 2;
  }
  const std::filesystem::path program = std::filesystem::absolute(argv[1]);
  const std::filesystem::path folder = std::filesystem::absolute(argv[2]);
  const std::string word = argv[3];
  const std::chrono::seconds length(argc > 4 ? std::atoi(argv[4]) : 60);
  ::signal(SIGPIPE, SIG_IGN);
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);

  char pattern[] = "/tmp/velmora-lane-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path home = pattern;
  int status = 0;
  {
    velmora_server server(program, home);
    const int port = server.port();
    httplib::Client client("127.0.0.1", port > 0 ? port : 1);
    const auto page = client.Get("/");
    const std::string set_cookie = page ? page->get_header_value("Set-Cookie") : "";
    const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));
    if (port <= 0 || !page) {
      std::fprintf(stderr, "the server did not start\n");
      status = 1;
    } else {
      // A Velmora that hands no token (an earlier version) is measured without one.
      if (cookie.empty()) std::printf("\"/\" handed no token: the rows without it alone\n");
      // The page's heartbeats while the library is made; during the attacks, the page's client
      // sends them.
      const std::string path = [&] {
        const heartbeats keep_alive(port, cookie);
        return library_of(port, cookie, folder);
      }();
      const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
      const attacker_kind slow_body{
          "slow body",
          "POST /history_log HTTP/1.1\r\n" + host +
              "Content-Type: application/json\r\nContent-Length: 1000000\r\n\r\n",
          false, 64};
      const attacker_kind slow_head{"slow head",
                                    "GET /get_init HTTP/1.1\r\n" + host + "X-Slow: ", false, 128};
      // The document with WORD highlighted: a rewrite, and an answer far larger than what the
      // sockets' buffers hold.
      const attacker_kind slow_reader{"slow reader",
                                      "GET /pdf?path=" + encoded(path) + "&q=" + encoded(word) +
                                          " HTTP/1.1\r\n" + host + "\r\n",
                                      true, 64};
      const auto with_count = [](attacker_kind k, int count) {
        k.count = count;
        return k;
      };
      struct row {
        std::string name;
        std::vector<attacker_kind> kinds;
      };
      const std::vector<row> rows = {
          {"64 slow bodies", {slow_body}},
          {"128 slow bodies", {with_count(slow_body, 128)}},
          {"64 slow bodies + 8 slow heads", {slow_body, with_count(slow_head, 8)}},
          {"64 slow readers", {slow_reader}},
          {"128 slow heads", {slow_head}},
      };
      std::printf(
          "each attack %lld s; the page: a heartbeat a second, a search and a \"/find\" a "
          "second, a preview every 3 s\n",
          static_cast<long long>(length.count()));
      std::vector<std::string> tokens = {std::string()};
      if (!cookie.empty()) tokens.insert(tokens.begin(), cookie);
      for (const std::string& token : tokens) {
        for (const row& r : rows) {
          if (!server.running()) break;
          run_row(server, r.name, r.kinds, token, path, word, length);
        }
      }
      if (!server.running()) status = 1;
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return status;
}
