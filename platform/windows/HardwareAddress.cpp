#include "platform/HardwareAddress.h"

// winsock2.h must come before windows.h, which iphlpapi.h pulls in.
#include <winsock2.h>
#include <iphlpapi.h>

#include <algorithm>
#include <vector>

namespace platform {

namespace {

constexpr ULONG kInitialListSize = 15000;

// Lists the adapters of every address family into buffer; enlarges the
// buffer once when the system says the list needs more room.
ULONG ListAdapters(std::vector<unsigned char>& buffer) {
  ULONG size = kInitialListSize;
  buffer.resize(size);
  ULONG result = GetAdaptersAddresses(AF_UNSPEC, 0, nullptr,
                                      reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  if (result == ERROR_BUFFER_OVERFLOW) {
    buffer.resize(size);
    result = GetAdaptersAddresses(AF_UNSPEC, 0, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  return result;
}

}  // namespace

std::optional<HardwareAddress> FirstHardwareAddress() {
  std::vector<unsigned char> buffer;
  if (ListAdapters(buffer) != NO_ERROR) return std::nullopt;
  for (const auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
       adapter != nullptr; adapter = adapter->Next) {
    if (adapter->PhysicalAddressLength != 6) continue;
    const BYTE* bytes = adapter->PhysicalAddress;
    if (std::all_of(bytes, bytes + 6, [](BYTE b) { return b == 0; })) continue;
    HardwareAddress address{};
    std::copy_n(bytes, address.size(), address.begin());
    return address;
  }
  return std::nullopt;
}

}  // namespace platform
