// Figures for the HTTP boundary, printed one per line:
//   - heartbeat round trips on an idle server, and while many requests are blocked in handlers;
//   - streaming a large static file: throughput and the process's peak memory, which stays far
//     below the file's size because the file is sent in pieces;
//   - a JSON answer the size of a full search (300 hits with their snippets), asked for as
//     Chromium asks (it offers Brotli) and without compression: time and bytes sent.
//
//   server_bench [BLOCKED_REQUESTS [FILE_MEGABYTES]]     (defaults: 200, 512)

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "server/http_server.hpp"
#include "server/routes.hpp"
#include "server/server_status.hpp"

namespace {

using namespace velmora::server;
using clock_type = std::chrono::steady_clock;

// Shared by the main thread and the handler threads: slow() polls it, and main() sets it once the
// heartbeats of the blocked phase have been timed.
std::atomic<bool> release{false};

// Holds its handler until `release` is set, then answers. The 5 ms sleep keeps hundreds of waiting
// handlers from using up the processor that the heartbeats are timed on.
void slow(app_context&, const request&, httplib::Response& res) {
  while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  send_json(res, velmora::json{{"status", "ok"}});
}

// Stands for "/search" at its limit of 300 hits, with snippets of some 200 characters.
void full_search(app_context&, const request&, httplib::Response& res) {
  velmora::json hits = velmora::json::array();
  for (int i = 0; i < 300; ++i) {
    // Folders and pages repeat in short cycles: hit 45 gets "Shelf 3" (45 % 7) and page 6 (45 % 40
    // + 1).
    const std::string folder = "Shelf " + std::to_string(i % 7);
    hits.push_back(velmora::json{
        {"path", "/home/user/Books/" + folder + "/Document " + std::to_string(i) + ".pdf"},
        {"name", "Document " + std::to_string(i) + ".pdf"},
        {"folder", folder},
        {"page", i % 40 + 1},
        {"snippet", "... the laws of <b>motion</b> and of gravitation, section " +
                        std::to_string(i) + ", which the reader will find stated in the " +
                        "previous chapter together with the experiments that led to them ..."}});
  }
  send_json(res, hits);
}

double milliseconds_since(clock_type::time_point start) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// Prints median, p99 and maximum over `rounds` requests. One failed request ends the measurement
// with a failure line, so figures are printed only for a full set.
void print_heartbeats(const char* label, int port, int rounds) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    // A new client each round makes every request open its own connection, and the time includes
    // that connect.
    httplib::Client client("127.0.0.1", port);
    const auto start = clock_type::now();
    const auto res = client.Get("/heartbeat");
    if (!res || res->status != 200) {
      std::printf("%s: heartbeat failed\n", label);
      return;
    }
    times.push_back(milliseconds_since(start));
  }
  // The percentiles are read by index from the sorted times: with 500 rounds the median is
  // times[250] and the p99 is times[495].
  std::sort(times.begin(), times.end());
  std::printf("%s: heartbeat median %.2f ms, p99 %.2f ms, max %.2f ms (%d rounds)\n", label,
              times[times.size() / 2], times[times.size() * 99 / 100], times.back(), rounds);
}

// The peak is a high-water mark that never falls, so a reading covers everything the process has
// done so far. Linux reports ru_maxrss in kilobytes, hence the division.
long peak_rss_megabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  const int blocked_count = argc > 1 ? std::atoi(argv[1]) : 200;
  const long file_megabytes = argc > 2 ? std::atol(argv[2]) : 512;

  // The process id in the name keeps runs that overlap from sharing a folder.
  const auto folder =
      std::filesystem::temp_directory_path() / ("velmora-bench-" + std::to_string(getpid()));
  app_context context;
  context.locations.STATIC_FOLDER = folder / "static";
  std::filesystem::create_directories(context.locations.STATIC_FOLDER);
  server_status status;
  context.status = &status;

  // The table is copied so that the two bench routes can be added beside the program's own.
  std::vector<route> routes(route_table().begin(), route_table().end());
  routes.push_back({"/bench/slow", http_method::get, slow});
  routes.push_back({"/bench/full_search", http_method::get, full_search});
  http_server server(context, routes);
  const int port = server.bind_any_port();
  std::thread serving([&] { server.listen(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  print_heartbeats("idle", port, 500);

  std::vector<std::thread> blocked;
  for (int i = 0; i < blocked_count; ++i) {
    blocked.emplace_back([port] {
      httplib::Client client("127.0.0.1", port);
      // The blocked clients get no byte until `release` is set, so this timeout has to outlast the
      // pause and the 200 heartbeats below.
      client.set_read_timeout(60);
      client.Get("/bench/slow");
    });
  }
  // Gives the requests time to reach their handlers before the heartbeats are timed.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string label = std::to_string(blocked_count) + " requests blocked";
  print_heartbeats(label.c_str(), port, 200);
  // Has to come before the joins: each of these threads waits for an answer that slow() holds back
  // until then.
  release = true;
  for (auto& t : blocked) t.join();

  {
    // The inner block closes the stream, so the whole file is written out before it is requested.
    std::ofstream out(context.locations.STATIC_FOLDER / "large.bin", std::ios::binary);
    const std::string megabyte(1 << 20, 'x');
    for (long i = 0; i < file_megabytes; ++i) out << megabyte;
  }
  const long rss_before = peak_rss_megabytes();
  httplib::Client client("127.0.0.1", port);
  std::size_t received = 0;
  const auto start = clock_type::now();
  // The receiver only counts bytes. Client and server share this process, so keeping the body in
  // memory would add the file's size to the peak being measured.
  const auto res = client.Get("/static/large.bin", [&](const char*, std::size_t length) {
    received += length;
    return true;
  });
  const double seconds = milliseconds_since(start) / 1000;
  // "complete" needs status 200 and the exact byte count: 512 MB is 512 << 20 = 536870912 bytes.
  std::printf(
      "static file: %ld MB in %.2f s (%.0f MB/s), %s; peak memory %ld MB before, %ld MB after\n",
      file_megabytes, seconds, static_cast<double>(received) / (1 << 20) / seconds,
      res && res->status == 200 && received == static_cast<std::size_t>(file_megabytes) << 20
          ? "complete"
          : "INCOMPLETE",
      rss_before, peak_rss_megabytes());

  for (const char* coding : {"gzip, deflate, br, zstd", "identity"}) {
    httplib::Client json_client("127.0.0.1", port);
    // Without this the client would unpack the body, and its size would no longer be the number of
    // bytes sent.
    json_client.set_decompress(false);
    std::vector<double> times;
    std::size_t sent = 0;
    std::string encoding;
    for (int i = 0; i < 50; ++i) {
      const auto round_start = clock_type::now();
      const auto answer = json_client.Get("/bench/full_search", {{"Accept-Encoding", coding}});
      times.push_back(milliseconds_since(round_start));
      // Size and coding are kept from the latest answer that arrived; the median covers all 50
      // rounds.
      if (answer) {
        sent = answer->body.size();
        encoding = answer->get_header_value("Content-Encoding");
      }
    }
    std::sort(times.begin(), times.end());
    std::printf("300 search hits asking for \"%s\": %s, %zu bytes sent, median %.2f ms\n", coding,
                encoding.empty() ? "plain" : encoding.c_str(), sent, times[times.size() / 2]);
  }

  // Stopping lets listen() return, so the join can finish. The folder is removed only after that,
  // when nothing serves from it.
  server.stop();
  serving.join();
  std::filesystem::remove_all(folder);
}
