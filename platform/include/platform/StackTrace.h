#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Where a loaded module (shared library or executable) lies in memory.
struct ModuleSpan {
  std::uintptr_t base = 0;
  std::size_t size = 0;
};

// The module holding address, looked up without taking a reference to it.
// When none is found: the executable's load address and size 0.
ModuleSpan ModuleContaining(const void* address);

// Loads what stack capture and symbol lookup need, so that the fault path
// loads nothing while the process is crashing. Call once at installation.
void PrepareFaultSymbols();

// Up to max return addresses of the calling thread's stack, innermost
// first. Safe inside a fault handler after PrepareFaultSymbols.
std::size_t CaptureReturnAddresses(void** addresses, std::size_t max);

// What the fault path can learn about one stack address, in fixed buffers.
struct FaultSymbol {
  char name[256] = {};
  char file[256] = {};  // source path, empty when unknown
  unsigned line = 0;    // 0 when unknown
};

// Looks up the symbol of address without allocating; false when no symbol
// is known.
bool LookUpFaultSymbol(const void* address, FaultSymbol& symbol);

// One frame of a stack captured outside the fault path.
struct StackFrame {
  std::uintptr_t address = 0;
  std::string function;  // undecorated name, empty when unknown
  std::string file;      // source path, empty when unknown
  int line = 0;          // 0 when unknown
};

// The calling thread's frames, innermost first, leaving out the caller's
// skip innermost frames (this function's own frame is never included), at
// most max of them.
std::vector<StackFrame> CaptureStackFrames(std::size_t skip, std::size_t max);

}  // namespace platform
