/*
 * Maps code addresses to modules, symbol names and source lines with the DbgHelp symbol engine.
 * Two users share the one engine under g_symbol_engine_lock. The fault path starts it once through
 * PrepareFaultSymbols, with deferred loading, and then looks up symbols into fixed buffers.
 * CaptureStackFrames restarts the engine with its own options for each capture and sets the fault
 * options up again afterwards.
 */
#include "platform/StackTrace.h"

#include <windows.h>
// dbghelp.h and psapi.h need windows.h first.
#include <dbghelp.h>
#include <psapi.h>

#include <algorithm>
#include <mutex>

namespace platform {

namespace {

// Undecorated names, deferred symbol loading, line numbers.
constexpr DWORD kFaultSymbolOptions = SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES;  // 0x16
// Undecorated names, line numbers.
constexpr DWORD kCaptureSymbolOptions = SYMOPT_UNDNAME | SYMOPT_LOAD_LINES;  // 0x12

// The symbol engine is one per process and not thread-safe.
std::mutex g_symbol_engine_lock;
// Set once by PrepareFaultSymbols and never cleared; it tells CaptureStackFrames to restore the
// fault setup.
bool g_fault_symbols_ready = false;

void StartSymbolEngine(DWORD options) {
  SymSetOptions(options);
  // TRUE has the engine take in every module already loaded in the process.
  SymInitialize(GetCurrentProcess(), nullptr, TRUE);
}

template <std::size_t NameLength>
struct SymbolRecord {
  // SYMBOL_INFO ends in a one-character Name array, so name_room placed right after it gives the
  // name NameLength more characters plus a NUL.
  SYMBOL_INFO info;
  char name_room[NameLength + 1];
};

// Looks up the symbol and source line of address; name_out receives at most
// NameLength characters.
template <std::size_t NameLength>
bool LookUpSymbol(const void* address, char* name_out, std::size_t name_capacity, char* file_out,
                  std::size_t file_capacity, unsigned& line_out) {
  SymbolRecord<NameLength> record{};
  record.info.SizeOfStruct = sizeof(SYMBOL_INFO);
  record.info.MaxNameLen = NameLength;
  DWORD64 displacement = 0;
  HANDLE process = GetCurrentProcess();
  DWORD64 where = reinterpret_cast<DWORD64>(address);
  if (!SymFromAddr(process, where, &displacement, &record.info)) return false;
  // lstrcpynA copies at most name_capacity - 1 characters and always terminates.
  lstrcpynA(name_out, record.info.Name, static_cast<int>(name_capacity));
  IMAGEHLP_LINE64 line{};
  line.SizeOfStruct = sizeof(line);
  DWORD line_displacement = 0;
  file_out[0] = '\0';
  line_out = 0;
  if (SymGetLineFromAddr64(process, where, &line_displacement, &line) && line.FileName != nullptr) {
    lstrcpynA(file_out, line.FileName, static_cast<int>(file_capacity));
    line_out = line.LineNumber;
  }
  return true;
}

constexpr std::size_t kCaptureNameLength = 2000;

}  // namespace

ModuleSpan ModuleContaining(const void* address) {
  HMODULE module = nullptr;
  // With UNCHANGED_REFCOUNT the module handle needs no release here.
  DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  if (!GetModuleHandleExA(flags, static_cast<LPCSTR>(address), &module) || module == nullptr) {
    // When no module contains the address, the span falls back to the executable's base with size
    // 0.
    return ModuleSpan{reinterpret_cast<std::uintptr_t>(GetModuleHandleA(nullptr)), 0};
  }
  MODULEINFO info{};
  std::size_t size = 0;
  // The size stays 0 when the module information cannot be read.
  if (GetModuleInformation(GetCurrentProcess(), module, &info, sizeof(info))) size = info.SizeOfImage;
  return ModuleSpan{reinterpret_cast<std::uintptr_t>(module), size};
}

void PrepareFaultSymbols() {
  std::lock_guard<std::mutex> lock(g_symbol_engine_lock);
  if (g_fault_symbols_ready) return;
  StartSymbolEngine(kFaultSymbolOptions);
  g_fault_symbols_ready = true;
}

std::size_t CaptureReturnAddresses(void** addresses, std::size_t max) {
  // The return is the number of addresses actually stored, which may be fewer than max.
  DWORD frames = static_cast<DWORD>(std::min<std::size_t>(max, 62));  // the system's limit
  return CaptureStackBackTrace(0, frames, addresses, nullptr);
}

bool LookUpFaultSymbol(const void* address, FaultSymbol& symbol) {
  // NameLength is one less than the name field, so the record's room and the copy's capacity
  // agree: a 256-byte field would hold up to 255 characters plus a NUL.
  return LookUpSymbol<sizeof(symbol.name) - 1>(address, symbol.name, sizeof(symbol.name), symbol.file,
                                               sizeof(symbol.file), symbol.line);
}

// noinline keeps this function as a frame of its own, which the skip + 1 below relies on.
__declspec(noinline) std::vector<StackFrame> CaptureStackFrames(std::size_t skip, std::size_t max) {
  std::vector<void*> addresses(std::min<std::size_t>(skip + max, 62));
  // Frame 0 is this function's own.
  USHORT count = CaptureStackBackTrace(static_cast<DWORD>(skip + 1), static_cast<DWORD>(addresses.size()),
                                       addresses.data(), nullptr);
  std::lock_guard<std::mutex> lock(g_symbol_engine_lock);
  // The engine is started for this capture and cleaned up afterwards; when
  // the crash path had it running, it is started again for the crash path.
  if (g_fault_symbols_ready) SymCleanup(GetCurrentProcess());
  StartSymbolEngine(kCaptureSymbolOptions);
  std::vector<StackFrame> frames;
  // No more than max frames are kept, even when more were captured.
  for (USHORT i = 0; i < count && frames.size() < max; ++i) {
    StackFrame frame;
    frame.address = reinterpret_cast<std::uintptr_t>(addresses[i]);
    std::vector<char> name(kCaptureNameLength + 1), file(MAX_PATH + 1);
    unsigned line = 0;
    if (LookUpSymbol<kCaptureNameLength>(addresses[i], name.data(), name.size(), file.data(), file.size(),
                                         line)) {
      frame.function = name.data();
      frame.file = file.data();
      // A frame whose symbol is not found keeps only its address.
      frame.line = static_cast<int>(line);
    }
    frames.push_back(std::move(frame));
  }
  SymCleanup(GetCurrentProcess());
  if (g_fault_symbols_ready) StartSymbolEngine(kFaultSymbolOptions);
  return frames;
}

}  // namespace platform
