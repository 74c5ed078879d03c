/*
 * Finds a six-byte link-layer hardware address of this machine by walking the interface list from
 * getifaddrs. Only Linux packet-family entries are looked at, the first usable one wins, and other
 * systems get nothing.
 */
#include "platform/HardwareAddress.h"

#include <ifaddrs.h>
#include <sys/socket.h>
#if defined(__linux__)
#include <netpacket/packet.h>
#endif

#include <algorithm>

namespace platform {

namespace {

// Usable means exactly six bytes with at least one nonzero; other lengths and the all-zero address
// are skipped.
bool IsUsable(const unsigned char* bytes, unsigned length) {
  if (length != 6) return false;
  return std::any_of(bytes, bytes + length, [](unsigned char b) { return b != 0; });
}

}  // namespace

std::optional<HardwareAddress> FirstHardwareAddress() {
#if defined(__linux__)
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<HardwareAddress> found;
  // Link-layer entries carry the hardware address; the loopback one is all
  // zero and so never chosen.
  for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    if (!IsUsable(link->sll_addr, link->sll_halen)) continue;
    HardwareAddress address{};
    std::copy_n(link->sll_addr, address.size(), address.begin());
    found = address;
  }
  // The loop stops on a find instead of returning, so the list is freed on every path once
  // getifaddrs has succeeded.
  freeifaddrs(list);
  return found;
#else
  return std::nullopt;
#endif
}

}  // namespace platform
