#pragma once
// Who is on the other end of a loopback connection: the user that owns the
// peer socket, looked up in the kernel's socket table. Host and Origin checks
// stop web pages; this stops other local accounts. Any thread.

#include <sys/types.h>

#include <optional>

namespace ondrel::api {

// The owner of the peer of connected IPv4 socket `fd`: sock_diag for the
// exact address pair, else /proc/net/tcp. Nothing when it cannot be found.
std::optional<uid_t> peerOwner(int fd);

// The two lookups alone (tests run both).
std::optional<uid_t> peerOwnerFromDiag(int fd);
std::optional<uid_t> peerOwnerFromProc(int fd);

}  // namespace ondrel::api
