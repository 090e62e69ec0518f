/*
 * Finds the uid behind the far end of a connected IPv4 socket by looking for the kernel's entry
 * whose source is our peer and whose destination is us. Both lookups start from the same address
 * pair: one asks netlink for that single socket, the other scans the text table line by line. The
 * combined lookup reads the table only when netlink yields nothing. Each call opens its own
 * descriptors, so calls share no state.
 */
#include "api/peer_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace ondrel::api {

namespace {

// The peer's address (the socket we look for) and ours (its destination).
bool addresses(int fd, sockaddr_in& peer, sockaddr_in& local) {
  socklen_t n = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n) != 0 || peer.sin_family != AF_INET) return false;
  // getpeername stored the length it wrote in n, so n is set again before the second call.
  n = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n) != 0 || local.sin_family != AF_INET) return false;
  return true;
}

}  // namespace

std::optional<uid_t> peerOwnerFromDiag(int fd) {
  sockaddr_in peer{}, local{};
  if (!addresses(fd, peer, local)) return std::nullopt;
  const int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return std::nullopt;

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // Without NLM_F_DUMP the request asks for one exact socket, not a listing.
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  // The peer goes in as source because the wanted entry is its own socket; swapped, the query
  // would describe our end and give our uid. Ports and addresses stay in network order.
  message.request.id.idiag_sport = peer.sin_port;
  message.request.id.idiag_dport = local.sin_port;
  message.request.id.idiag_src[0] = peer.sin_addr.s_addr;
  message.request.id.idiag_dst[0] = local.sin_addr.s_addr;
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<uid_t> owner;
  if (::sendto(nl, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof message)) {
    alignas(nlmsghdr) char buffer[8192];
    const ssize_t got = ::recv(nl, buffer, sizeof buffer, 0);
    std::size_t offset = 0;
    const auto size = got > 0 ? static_cast<std::size_t>(got) : 0;
    while (!owner && offset + sizeof(nlmsghdr) <= size) {
      const auto* h = reinterpret_cast<const nlmsghdr*>(buffer + offset);
      // A length of 0 would leave offset where it is and loop forever; one past the received bytes
      // would read beyond them.
      if (h->nlmsg_len < sizeof(nlmsghdr) || offset + h->nlmsg_len > size) break;
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) break;  // NLMSG_ERROR: no such socket
      if (h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        if (m->id.idiag_sport == peer.sin_port && m->id.idiag_dport == local.sin_port &&
            m->id.idiag_src[0] == peer.sin_addr.s_addr && m->id.idiag_dst[0] == local.sin_addr.s_addr)
          owner = m->idiag_uid;
      }
      // Messages start on 4-byte boundaries: a length of 74 advances by 76.
      offset += NLMSG_ALIGN(h->nlmsg_len);
    }
  }
  ::close(nl);
  return owner;
}

std::optional<uid_t> peerOwnerFromProc(int fd) {
  sockaddr_in peer{}, local{};
  if (!addresses(fd, peer, local)) return std::nullopt;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // column titles
  while (std::getline(table, line)) {
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
    unsigned srcIp = 0, srcPort = 0, dstIp = 0, dstPort = 0;
    char rest[64];
    unsigned long uid = 0;
    if (std::sscanf(line.c_str(), " %*s %8X:%4X %8X:%4X %*s %*s %*s %*s %lu %63s", &srcIp, &srcPort, &dstIp,
                    &dstPort, &uid, rest) < 5)
      continue;
    // Addresses are the raw network-order words printed as numbers; ports in host order.
    if (srcIp == peer.sin_addr.s_addr && srcPort == ntohs(peer.sin_port) && dstIp == local.sin_addr.s_addr &&
        dstPort == ntohs(local.sin_port))
      return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

std::optional<uid_t> peerOwner(int fd) {
  // Tests presence, not value: uid 0 is a found owner and does not fall through to the table.
  if (auto uid = peerOwnerFromDiag(fd)) return uid;
  return peerOwnerFromProc(fd);
}

}  // namespace ondrel::api
