#pragma once
// Who is at the other end of a loopback connection: whether the program that opened it runs as
// the same user as this process. The page's token goes only to such a program (page_token.hpp):
// the user's browser is one, a program of another user of the machine is not. The system's own
// table of TCP connections tells: /proc/net/tcp on Linux, the connection table with the owning
// process on Windows.

#include <optional>
#include <string_view>

#include <httplib.h>

namespace velmora::server {

// True when the program that holds the other end of `sock`, a connection accepted on 127.0.0.1,
// runs as the same user as this process. False when it runs as another user, and also when the
// system does not tell (no table to read, no such entry, a process that may not be asked).
bool peer_is_same_user(socket_t sock);

// The owner (user id) that a Linux table of TCP sockets in the form of /proc/net/tcp gives for
// the socket whose local end is `local_hex` and whose remote end is `remote_hex`, each written
// as that table writes them ("0100007F:1F90"); nothing when no line names that pair.
std::optional<unsigned long> tcp_table_owner(std::string_view table, std::string_view local_hex,
                                             std::string_view remote_hex);

}  // namespace velmora::server
