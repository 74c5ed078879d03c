#include "platform/StackTrace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace platform {

namespace {

struct SpanSearch {
  std::uintptr_t base = 0;  // in: the module's base; out: unchanged
  std::size_t size = 0;     // out: the extent of its loaded segments
  bool want_first = false;  // take the first module (the executable)
  bool found = false;
};

int MeasureModule(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<SpanSearch*>(data);
  std::uintptr_t low = UINTPTR_MAX, high = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    low = std::min<std::uintptr_t>(low, segment.p_vaddr);
    high = std::max<std::uintptr_t>(high, segment.p_vaddr + segment.p_memsz);
  }
  if (low > high) return 0;
  std::uintptr_t base = info->dlpi_addr + low;
  if (search->want_first) {
    search->base = base;
    search->found = true;
    return 1;
  }
  if (base != search->base) return 0;
  search->size = high - low;
  search->found = true;
  return 1;
}

std::string Undecorated(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                    &std::free);
  return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

void CopyText(char* out, std::size_t capacity, const char* text) {
  std::size_t i = 0;
  for (; text[i] != '\0' && i + 1 < capacity; ++i) out[i] = text[i];
  out[i] = '\0';
}

}  // namespace

ModuleSpan ModuleContaining(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) != 0 && info.dli_fbase != nullptr) {
    SpanSearch search;
    search.base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    dl_iterate_phdr(MeasureModule, &search);
    return ModuleSpan{search.base, search.found ? search.size : 0};
  }
  SpanSearch first;
  first.want_first = true;
  dl_iterate_phdr(MeasureModule, &first);
  return ModuleSpan{first.base, 0};
}

void PrepareFaultSymbols() {
  // The first backtrace loads the unwinder, which allocates; do that now
  // rather than inside a crash.
  void* warm_up[4];
  backtrace(warm_up, 4);
}

std::size_t CaptureReturnAddresses(void** addresses, std::size_t max) {
  int count = backtrace(addresses, static_cast<int>(std::min<std::size_t>(max, 1024)));
  return count > 0 ? static_cast<std::size_t>(count) : 0;
}

bool LookUpFaultSymbol(const void* address, FaultSymbol& symbol) {
  // Only exported names are known here; demangling would allocate, so the
  // fault path keeps the name as the loader has it.
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_sname == nullptr) return false;
  CopyText(symbol.name, sizeof(symbol.name), info.dli_sname);
  symbol.file[0] = '\0';
  symbol.line = 0;
  return true;
}

// Not inlined, so that its return address is its caller's frame.
__attribute__((noinline)) std::vector<StackFrame> CaptureStackFrames(std::size_t skip, std::size_t max) {
  constexpr std::size_t kOwnFrames = 1;
  constexpr std::size_t kSpareFrames = 4;  // an interposed backtrace (a sanitizer's) adds frames of its own
  std::vector<void*> addresses(skip + max + kOwnFrames + kSpareFrames);
  int captured = backtrace(addresses.data(), static_cast<int>(addresses.size()));
  std::size_t count = captured > 0 ? static_cast<std::size_t>(captured) : 0;
  // The caller's frame is the one this function returns to.
  void* caller = __builtin_return_address(0);
  std::size_t first = kOwnFrames;
  for (std::size_t i = 0; i < count; ++i) {
    if (addresses[i] == caller) {
      first = i;
      break;
    }
  }
  std::vector<StackFrame> frames;
  for (std::size_t i = first + skip; i < count && frames.size() < max; ++i) {
    StackFrame frame;
    frame.address = reinterpret_cast<std::uintptr_t>(addresses[i]);
    Dl_info info{};
    if (dladdr(addresses[i], &info) != 0 && info.dli_sname != nullptr) frame.function = Undecorated(info.dli_sname);
    frames.push_back(std::move(frame));
  }
  return frames;
}

}  // namespace platform
