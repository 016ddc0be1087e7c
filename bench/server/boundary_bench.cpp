// Figures for the HTTP boundary under load, measured on the real executable, one per line:
//   - the server process's peak memory while 8 "/pdf" rewrites of one large document are asked
//     for at once, with the time until all 8 answers are in;
//   - heartbeat round trips on fresh connections while many idle connections are open, with
//     the descriptors and threads the server holds meanwhile.
// The client side runs in this process, so the server's figures are its own.
//
//   boundary_bench VELMORA FOLDER PHRASE [IDLE_CONNECTIONS]      (default: 1000)
//
// VELMORA is the built executable; FOLDER holds the large document and nothing else.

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
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "bench_velmora.hpp"

namespace {

using namespace velmora::bench;

// A field of /proc/PID/status, in its own unit (kB for memory).
long status_field(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon keeps a field from matching a longer name that starts the same. atol skips the
    // blanks and stops at the unit: "VmRSS:   20480 kB" gives 20480.
    if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
  }
  // Reached when the process is gone or has no such field.
  return -1;
}

// Counts the entries of /proc/PID/fd. The error_code overloads keep a vanished process from
// throwing: the loop just ends with what it has counted.
long open_descriptors(pid_t pid) {
  long count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && it != end; it.increment(error)) {
    ++count;
  }
  return count;
}

// The library path of the one document in `folder`, once a scan has found it.
std::string scan_for_document(int port, const std::filesystem::path& folder) {
  httplib::Client client("127.0.0.1", port);
  const nlohmann::json roots = {{"paths", {folder.string()}}};
  client.Post("/update_paths", roots.dump(), "application/json");
  client.Get("/scan_start");
  for (;;) {
    const auto status = client.Get("/scan_status");
    // A poll without an answer counts as still scanning and is tried again.
    if (status && nlohmann::json::parse(status->body)["is_scanning"] == false) break;
    std::this_thread::sleep_for(50ms);
  }
  const auto tree = client.Get("/get_tree");
  const auto flat = nlohmann::json::parse(tree->body)["flat"];
  // Takes the first entry, which is why the folder should hold just one document. An empty string
  // tells the caller that none was found.
  return flat.empty() ? std::string() : flat[0]["p"].get<std::string>();
}

void rewrites_at_once(const velmora_server& server, const std::string& path,
                      const std::string& phrase) {
  const long before_kb = status_field(server.pid(), "VmRSS");
  // Writing 5 to clear_refs resets the peak (VmHWM) to the present resident size, so the figure
  // printed below leaves out the scan. The temporary stream is closed at the end of this
  // statement, before a request starts.
  std::ofstream("/proc/" + std::to_string(server.pid()) + "/clear_refs") << "5";
  const std::string target = "/pdf?path=" + httplib::detail::encode_query_param(path) +
                             "&q=" + httplib::detail::encode_query_param(phrase);
  std::atomic<int> complete{0};
  std::atomic<std::size_t> largest{0};
  const auto start = clock_type::now();
  std::vector<std::thread> requests;
  // Sized before the threads start, so each one writes its own slot without a lock. The slots are
  // read only after the joins.
  std::vector<double> finished(8, 0);
  for (int i = 0; i < 8; ++i) {
    requests.emplace_back([&, i] {
      httplib::Client client("127.0.0.1", server.port());
      client.set_read_timeout(600, 0);
      std::size_t received = 0;
      // The receiver counts the bytes and drops them, so this process doesn't hold eight copies of
      // the document. The result's body stays empty, hence the check on `received` below.
      const auto res = client.Get(target.c_str(), [&](const char*, std::size_t length) {
        received += length;
        return true;
      });
      finished[static_cast<std::size_t>(i)] =
          std::chrono::duration<double>(clock_type::now() - start).count();
      if (res && res->status == 200 && received > 0) {
        ++complete;
        largest = std::max(largest.load(), received);
      }
    });
  }
  for (auto& t : requests) t.join();
  std::sort(finished.begin(), finished.end());
  std::printf(
      "8 rewrites at once: %d of 8 answered 200 (%.1f MB each); first in %.2f s, last in %.2f "
      "s; server memory %ld MB before, peak %ld MB\n",
      complete.load(), static_cast<double>(largest.load()) / (1 << 20), finished.front(),
      finished.back(), before_kb / 1024, status_field(server.pid(), "VmHWM") / 1024);
}

// Opens a loopback connection and sends nothing on it. The caller owns the descriptor and must
// close it; -1 means that no connection was made.
int connect_idle(int port) {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (sock >= 0 &&
      ::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(sock);
    return -1;
  }
  return sock;
}

void heartbeats_beside_idle_connections(const velmora_server& server, int idle_count) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // Each idle connection costs this process a descriptor, so the soft limit is raised to the hard
  // one. The server is already running and its own limit isn't changed by this.
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  std::vector<int> idle;
  for (int i = 0; i < idle_count; ++i) {
    const int sock = connect_idle(server.port());
    if (sock >= 0) idle.push_back(sock);
  }
  // Gives the server time to take up the new connections before its descriptors and threads are
  // counted.
  std::this_thread::sleep_for(500ms);
  const long descriptors = open_descriptors(server.pid());
  const long threads = status_field(server.pid(), "Threads");

  std::vector<double> times;
  int failed = 0;
  for (int i = 0; i < 200; ++i) {
    // A new client each round, so the time includes connecting. Failed rounds are counted apart
    // and don't enter the percentiles.
    httplib::Client client("127.0.0.1", server.port());
    client.set_connection_timeout(10, 0);
    const auto start = clock_type::now();
    const auto res = client.Get("/heartbeat");
    if (!res || res->status != 200) {
      ++failed;
      continue;
    }
    times.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - start).count());
  }
  int closed = 0;
  for (const int sock : idle) {
    pollfd p{sock, POLLIN, 0};
    char byte = 0;
    // With a zero timeout, poll reports a quiet open connection as not ready. A readable one
    // counts as closed when recv gives 0 (end of stream) or an error; a byte of data means it is
    // still open.
    if (::poll(&p, 1, 0) == 1 && ::recv(sock, &byte, 1, MSG_DONTWAIT) <= 0) ++closed;
    ::close(sock);
  }
  std::sort(times.begin(), times.end());
  // The indexing and back() below need at least one time.
  if (times.empty()) {
    std::printf("%zu idle connections: every heartbeat failed\n", idle.size());
    return;
  }
  // With all 200 answered, the median is element 100 of the sorted times and p99 is element 198.
  std::printf(
      "%zu idle connections: heartbeat median %.2f ms, p99 %.2f ms, max %.2f ms, %d of 200 "
      "failed; the server held %ld descriptors and %ld threads, and closed %d idle ones\n",
      idle.size(), times[times.size() / 2], times[times.size() * 99 / 100], times.back(), failed,
      descriptors, threads, closed);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: boundary_bench VELMORA FOLDER PHRASE [IDLE_CONNECTIONS]\n");
    return 2;
  }
  const std::filesystem::path program = std::filesystem::absolute(argv[1]);
  // The server gets this path as text in a request, so it is made independent of the working
  // directory.
  const std::filesystem::path folder = std::filesystem::absolute(argv[2]);
  const std::string phrase = argv[3];
  const int idle_count = argc > 4 ? std::atoi(argv[4]) : 1000;

  // mkdtemp replaces the X's in place, so this has to be a writable array.
  char pattern[] = "/tmp/velmora-boundary-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path home = pattern;
  int status = 0;
  {
    // The enclosing block ends the server's life before remove_all deletes the folder it works in.
    const velmora_server server(program, home);
    if (server.port() <= 0) {
      std::fprintf(stderr, "the server did not start\n");
      status = 1;
    } else {
      // Declared after the server and so destroyed before it: the heartbeats stop while the server
      // still runs.
      const heartbeats keep_alive(server.port());
      const std::string path = scan_for_document(server.port(), folder);
      if (path.empty()) {
        std::fprintf(stderr, "no document in %s\n", folder.c_str());
        status = 1;
      } else {
        rewrites_at_once(server, path, phrase);
        heartbeats_beside_idle_connections(server, idle_count);
      }
    }
  }
  // A failed clean-up doesn't change the exit status.
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return status;
}
