/*
 * Joins two system views of the machine's addresses: getifaddrs gives the addresses, masks and
 * loopback state, and an rtnetlink dump gives the kernel flags that tell whether an address is
 * preferred. QueryInterfaceAddresses looks each address up in the dump by interface index, family
 * and bytes, so both sides must build that key the same way. The result is sorted by interface
 * index, and AddUsableAddresses then filters it into the stack's list without changing the order.
 */
#include "net/LocalAddressQuery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "net/AddressText.h"
#include "net/Exceptions.h"
#include "net/StackLocalAddress.h"

namespace net {
namespace {

// Size of one netlink receive, in bytes (a dump arrives in several).
constexpr size_t kNetlinkReceiveSize = 32768;

// Address states that are not preferred.
constexpr uint32_t kNotPreferredFlags = IFA_F_TENTATIVE | IFA_F_DADFAILED | IFA_F_DEPRECATED;

// (interface index, family, 16 address bytes) -> kernel address flags.
using AddressKey = std::tuple<int, int, VxInAddrBytes>;

// Closes the descriptor when the scope ends, which covers the returns and raises in the middle of
// QueryAddressFlags.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : FFd(fd) {}
  ~FileDescriptor() {
    if (FFd >= 0) ::close(FFd);
  }
  // A copy would close the same descriptor twice.
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return FFd; }

 private:
  int FFd;
};

// The payload of a netlink message (NLMSG_DATA without its C cast).
char* MessageData(nlmsghdr* message) {
  return reinterpret_cast<char*>(message) + NLMSG_HDRLEN;
}

// The kernel's flags of every address, from one RTM_GETADDR dump.
std::map<AddressKey, uint32_t> QueryAddressFlags() {
  FileDescriptor fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (fd.Get() < 0) RaiseOSError(errno);

  // Header and body lie next to each other and go out as one message: 16 header bytes plus 8 body
  // bytes make an nlmsg_len of 24.
  struct {
    nlmsghdr header;
    ifaddrmsg body;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
  request.header.nlmsg_type = RTM_GETADDR;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  // Asks for all families in one dump; the loop below keeps IPv4 and IPv6.
  request.body.ifa_family = AF_UNSPEC;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.Get(), &request, request.header.nlmsg_len, 0,
               reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
    RaiseOSError(errno);
  }

  std::map<AddressKey, uint32_t> flags;
  std::vector<char> buffer(kNetlinkReceiveSize);
  for (;;) {
    ssize_t received = ::recv(fd.Get(), buffer.data(), buffer.size(), 0);
    if (received < 0) {
      // A signal interrupted the wait before any data came; the dump is still to be read.
      if (errno == EINTR) continue;
      RaiseOSError(errno);
    }
    if (received == 0) return flags;
    // Unsigned like the lengths the netlink macros compare it with.
    uint32_t remaining = static_cast<uint32_t>(received);
    for (auto* message = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(message, remaining);
         message = NLMSG_NEXT(message, remaining)) {
      // The end mark, not an empty receive, normally ends the dump, since its messages are spread
      // over several receives.
      if (message->nlmsg_type == NLMSG_DONE) return flags;
      if (message->nlmsg_type == NLMSG_ERROR) {
        auto* error = reinterpret_cast<nlmsgerr*>(MessageData(message));
        // The kernel sends the error as a negative errno: -13 is raised as 13, while a value that
        // is not negative becomes EIO.
        RaiseOSError(error->error < 0 ? -error->error : EIO);
      }
      if (message->nlmsg_type != RTM_NEWADDR) continue;
      auto* info = reinterpret_cast<ifaddrmsg*>(MessageData(message));
      if (info->ifa_family != AF_INET && info->ifa_family != AF_INET6) continue;
      // The header has only 8 bits for flags; when an IFA_FLAGS attribute follows, its 32-bit
      // value replaces this one.
      uint32_t addressFlags = info->ifa_flags;
      const void* local = nullptr;
      const void* address = nullptr;
      int attributesLength = static_cast<int>(IFA_PAYLOAD(message));
      for (auto* attribute = IFA_RTA(info); RTA_OK(attribute, attributesLength);
           attribute = RTA_NEXT(attribute, attributesLength)) {
        switch (attribute->rta_type) {
          case IFA_LOCAL:
            local = RTA_DATA(attribute);
            break;
          case IFA_ADDRESS:
            address = RTA_DATA(attribute);
            break;
          case IFA_FLAGS:
            std::memcpy(&addressFlags, RTA_DATA(attribute), sizeof addressFlags);
            break;
          default:
            break;
        }
      }
      // The interface's own address is IFA_LOCAL when given (point-to-point
      // links put the peer in IFA_ADDRESS), as getifaddrs reports it.
      const void* own = local != nullptr ? local : address;
      if (own == nullptr) continue;
      // Zero-filled, because an IPv4 address sets just the first 4 bytes and the rest takes part
      // in the key comparison. QueryInterfaceAddresses fills its key the same way.
      VxInAddrBytes key{};
      std::memcpy(key.data(), own, info->ifa_family == AF_INET ? 4 : 16);
      flags[AddressKey{static_cast<int>(info->ifa_index), info->ifa_family, key}] = addressFlags;
    }
  }
}

// Empty for a missing mask or one that is not IPv4.
String MaskText(const sockaddr* mask) {
  if (mask == nullptr || mask->sa_family != AF_INET) return String();
  VxInAddrBytes bytes{};
  std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in*>(mask)->sin_addr, 4);
  return AddressToText(bytes, Vx_IPv4);
}

// Interface index of a getifaddrs name ("eth0" or the IPv4 label "eth0:1").
int InterfaceIndexOf(const char* name) {
  std::string interfaceName(name);
  unsigned index = ::if_nametoindex(interfaceName.c_str());
  // Index 0 means the name is unknown. "eth0:1" is then tried as "eth0"; if that fails too, 0 is
  // returned, and the address finds no flags and sorts first.
  if (index == 0) {
    size_t colon = interfaceName.find(':');
    if (colon != std::string::npos)
      index = ::if_nametoindex(interfaceName.substr(0, colon).c_str());
  }
  return static_cast<int>(index);
}

}  // namespace

std::vector<InterfaceAddress> QueryInterfaceAddresses() {
  ifaddrs* first = nullptr;
  if (::getifaddrs(&first) != 0) RaiseOSError(errno);
  // Frees the list on each way out, also when QueryAddressFlags raises. The entries walked below
  // point into it, so it has to live until the loop is over.
  std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(first, ::freeifaddrs);
  std::map<AddressKey, uint32_t> flags = QueryAddressFlags();

  std::vector<InterfaceAddress> result;
  for (ifaddrs* entry = first; entry != nullptr; entry = entry->ifa_next) {
    // getifaddrs also lists interfaces that have no address.
    if (entry->ifa_addr == nullptr) continue;
    int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    InterfaceAddress item;
    item.interfaceIndex = InterfaceIndexOf(entry->ifa_name);
    // These are the interface's IFF_ flags, not the address flags from the netlink dump.
    item.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    VxInAddrBytes bytes{};
    if (family == AF_INET) {
      item.ipVersion = Vx_IPv4;
      std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr,
                  4);
      item.subNetMask = MaskText(entry->ifa_netmask);
    } else {
      item.ipVersion = Vx_IPv6;
      std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr,
                  16);
    }
    item.address = AddressToText(bytes, item.ipVersion);
    auto found = flags.find(AddressKey{item.interfaceIndex, family, bytes});
    // The two queries are separate snapshots, so an address may be absent from the dump; it then
    // counts as preferred. A found one must have none of the tentative, failed or deprecated bits.
    item.preferred = found == flags.end() || (found->second & kNotPreferredFlags) == 0;
    result.push_back(std::move(item));
  }
  // Stable, so that addresses of one interface keep the system's order: indexes 2, 1, 2 become 1,
  // 2, 2 with the two entries of interface 2 in the order they were listed.
  std::stable_sort(result.begin(), result.end(),
                   [](const InterfaceAddress& a, const InterfaceAddress& b) {
                     return a.interfaceIndex < b.interfaceIndex;
                   });
  return result;
}

void AddUsableAddresses(const std::vector<InterfaceAddress>& addresses,
                        VxStackLocalAddressList& list) {
  for (const InterfaceAddress& item : addresses) {
    // The three conditions are independent, and one is enough to drop the address.
    if (item.loopback || item.receiveOnly || !item.preferred) continue;
    if (item.ipVersion == Vx_IPv4) {
      list.AddIPv4(item.address, item.subNetMask);
    } else {
      list.AddIPv6(item.address);
    }
  }
}

}  // namespace net
