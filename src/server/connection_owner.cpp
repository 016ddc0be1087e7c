#include "server/connection_owner.hpp"

#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#endif

#include "text/text_rules.hpp"

namespace velmora::server {

namespace {

// The two ends of an accepted IPv4 connection: this server's and its client's.
struct connection_ends {
  sockaddr_in server{};
  sockaddr_in client{};
};

std::optional<connection_ends> ends_of(socket_t sock) {
  connection_ends ends;
#ifdef _WIN32
  int length = sizeof(sockaddr_in);
#else
  socklen_t length = sizeof(sockaddr_in);
#endif
  if (::getsockname(sock, reinterpret_cast<sockaddr*>(&ends.server), &length) != 0 ||
      ends.server.sin_family != AF_INET) {
    return std::nullopt;
  }
  length = sizeof(sockaddr_in);
  if (::getpeername(sock, reinterpret_cast<sockaddr*>(&ends.client), &length) != 0 ||
      ends.client.sin_family != AF_INET) {
    return std::nullopt;
  }
  return ends;
}

#ifdef _WIN32

// The user's security identifier in the access token of `process`; empty when it cannot be read.
std::vector<unsigned char> user_of(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  DWORD needed = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  std::vector<unsigned char> user(needed);
  const bool read =
      needed > 0 && ::GetTokenInformation(token, TokenUser, user.data(), needed, &needed);
  ::CloseHandle(token);
  if (!read) return {};
  return user;
}

bool same_user(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  if (a.empty() || b.empty()) return false;
  return ::EqualSid(reinterpret_cast<const TOKEN_USER*>(a.data())->User.Sid,
                    reinterpret_cast<const TOKEN_USER*>(b.data())->User.Sid) != 0;
}

bool process_of_this_user(DWORD pid) {
  if (pid == 0) return false;
  // A process of another user may not be opened at all: that, too, says it is not ours.
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return false;
  const std::vector<unsigned char> theirs = user_of(process);
  ::CloseHandle(process);
  return same_user(theirs, user_of(::GetCurrentProcess()));
}

#else

// An end as /proc/net/tcp writes it: the address as the number its four bytes make in this
// machine's order, and the port, each in upper-case hexadecimal.
std::string table_form(const sockaddr_in& end) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08X:%04X", static_cast<unsigned>(end.sin_addr.s_addr),
                static_cast<unsigned>(ntohs(end.sin_port)));
  return text;
}

#endif

}  // namespace

std::optional<unsigned long> tcp_table_owner(std::string_view table, std::string_view local_hex,
                                             std::string_view remote_hex) {
  std::size_t start = 0;
  while (start < table.size()) {
    std::size_t end = table.find('\n', start);
    if (end == std::string_view::npos) end = table.size();
    const std::vector<std::string_view> fields =
        text::split_skipping_empty(table.substr(start, end - start), ' ');
    start = end + 1;
    // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ..."
    if (fields.size() < 8 || fields[1] != local_hex || fields[2] != remote_hex) continue;
    const std::string uid(fields[7]);
    if (uid.empty() || uid.find_first_not_of("0123456789") != std::string::npos) return {};
    return std::stoul(uid);
  }
  return std::nullopt;
}

bool peer_is_same_user(socket_t sock) {
  const std::optional<connection_ends> ends = ends_of(sock);
  if (!ends) return false;
#ifdef _WIN32
  ULONG size = 0;
  std::vector<unsigned char> buffer;
  DWORD result = ERROR_INSUFFICIENT_BUFFER;
  // The table may grow between the call that sizes it and the one that fills it.
  for (int attempt = 0; attempt < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    buffer.resize(size);
    result = ::GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, AF_INET,
                                   TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
  }
  if (result != NO_ERROR || buffer.size() < sizeof(MIB_TCPTABLE_OWNER_PID)) return false;
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table->table[i];
    // The client's own row: its local end is the server's remote end. Ports are in network
    // order in the low 16 bits.
    if (row.dwLocalAddr == ends->client.sin_addr.s_addr &&
        (row.dwLocalPort & 0xFFFF) == ends->client.sin_port &&
        row.dwRemoteAddr == ends->server.sin_addr.s_addr &&
        (row.dwRemotePort & 0xFFFF) == ends->server.sin_port) {
      return process_of_this_user(row.dwOwningPid);
    }
  }
  return false;
#else
  std::ifstream file("/proc/net/tcp", std::ios::binary);
  if (!file) return false;
  const std::string table((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::optional<unsigned long> owner =
      tcp_table_owner(table, table_form(ends->client), table_form(ends->server));
  return owner && *owner == static_cast<unsigned long>(::geteuid());
#endif
}

}  // namespace velmora::server
