/*
 * Asks the kernel for its sockets with one netlink dump request and turns the answer into plain
 * entries. The request goes out on a fresh socket; the reply comes as a series of datagrams, each
 * holding several messages, which are walked until the end marker. Only that marker returns the
 * collected entries, so an error or an early end yields a failure and no partial table.
 */
#include "nettools/linux/socket_table.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "base/fd.hpp"
#include "base/os_error.hpp"

namespace fw::nettools::sys {

namespace {

// The address words are in network order, as inet_ntop expects. For a family it does not know, the
// zeroed buffer gives an empty string.
std::string address_text(int family, const uint32_t* words) {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(family, words, buf, sizeof buf);
  return buf;
}

// A whole netlink message starts at h within the len bytes left: NLMSG_OK
// without its comparison of the signed count with the unsigned length.
bool message_fits(const nlmsghdr* h, int len) {
  // The first test must come first, as it ensures the header's length field lies within the data.
  // len is signed because NLMSG_NEXT subtracts the aligned size: a last message of 17 bytes takes
  // off 20 and leaves -3, which ends the walk.
  return len >= static_cast<int>(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) &&
         h->nlmsg_len <= static_cast<unsigned>(len);
}

}  // namespace

const char* tcp_state_name(int state) {
  switch (state) {
    case 1:
      return "Established";
    case 2:
      return "SynSent";
    case 3:
      return "SynReceived";
    case 4:
      return "FinWait1";
    case 5:
      return "FinWait2";
    case 6:
      return "TimeWait";
    case 7:
      return "Closed";
    case 8:
      return "CloseWait";
    case 9:
      return "LastAck";
    case 10:
      return "Listen";
    case 11:
      return "Closing";
    case 12:
      return "SynReceived";  // TCP_NEW_SYN_RECV
    default:
      return "Unknown";
  }
}

Result<std::vector<SocketEntry>> read_socket_table(int family, int protocol, uint32_t states, bool with_counters) {
  Fd s(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!s.valid()) return fail(errno_text());

  // Header and request travel as one block. The zeroed socket id in it leaves the dump
  // unrestricted by address or port.
  struct {
    nlmsghdr nh;
    inet_diag_req_v2 req;
  } msg{};
  msg.nh.nlmsg_len = sizeof msg;
  msg.nh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  msg.nh.nlmsg_seq = 1;
  msg.req.sdiag_family = static_cast<uint8_t>(family);
  msg.req.sdiag_protocol = static_cast<uint8_t>(protocol);
  msg.req.idiag_states = states;
  // Extensions are asked for by bit, with attribute number n at bit n - 1.
  if (with_counters && protocol == IPPROTO_TCP) msg.req.idiag_ext = 1 << (INET_DIAG_INFO - 1);

  // A port id of 0, left by the zeroing, addresses the kernel.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(s.get(), &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return fail(errno_text());

  std::vector<SocketEntry> out;
  alignas(nlmsghdr) char buf[32768];
  for (;;) {
    ssize_t n = ::recv(s.get(), buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text());
    }
    if (n == 0) return fail("the socket table ended early");
    int len = static_cast<int>(n);
    for (nlmsghdr* h = reinterpret_cast<nlmsghdr*>(buf); message_fits(h, len); h = NLMSG_NEXT(h, len)) {
      if (h->nlmsg_type == NLMSG_DONE) return out;
      if (h->nlmsg_type == NLMSG_ERROR) {
        auto* err = static_cast<nlmsgerr*>(NLMSG_DATA(h));
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return fail("the socket table answered an error");
        // The kernel sends the error as a negative errno value.
        return fail(errno_text(-err->error));
      }
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
      auto* d = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
      SocketEntry e;
      e.family = d->idiag_family;
      // Copied from the argument, because the reply message has no protocol field.
      e.protocol = protocol;
      e.state = d->idiag_state;
      e.local_addr = address_text(d->idiag_family, d->id.idiag_src);
      e.remote_addr = address_text(d->idiag_family, d->id.idiag_dst);
      e.local_port = ntohs(d->id.idiag_sport);
      e.remote_port = ntohs(d->id.idiag_dport);
      e.inode = d->idiag_inode;
      if (with_counters) {
        // What remains after the fixed part is the space taken by the attributes, which start
        // right behind it.
        int attr_len = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(inet_diag_msg)));
        for (rtattr* a = reinterpret_cast<rtattr*>(d + 1); RTA_OK(a, attr_len); a = RTA_NEXT(a, attr_len)) {
          if (a->rta_type != INET_DIAG_INFO) continue;
          size_t payload = RTA_PAYLOAD(a);
          tcp_info info{};
          // The running kernel's tcp_info may be shorter or longer than the one compiled in; only
          // the common part is copied and the rest stays zero.
          std::memcpy(&info, RTA_DATA(a), std::min(payload, sizeof info));
          // A counter is used only when the payload covers the whole field; otherwise the entry
          // keeps its 0.
          if (payload >= offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
            e.bytes_sent = info.tcpi_bytes_acked;
          if (payload >= offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
            e.bytes_received = info.tcpi_bytes_received;
        }
      }
      out.push_back(std::move(e));
    }
  }
}

}  // namespace fw::nettools::sys
