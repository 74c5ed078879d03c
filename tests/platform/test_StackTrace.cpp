/*
 * Tests how the stack capture names frames and finds loaded modules, against the kernel's own map
 * of the process. Two exported, non-inlined functions form a known call chain: inner captures,
 * outer calls inner, so the skip count decides which of them comes first. A third exported
 * function gives a known address in this program, and getpid gives one in the C library. The
 * fault-path calls are checked for capture limits and name lookups.
 */
#include "platform/StackTrace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

// Exported so that the loader knows their names (this program is linked
// with its symbols exported).
#define TEST_EXPORT extern "C" __attribute__((visibility("default"), noinline))

// Captures at most 15 frames, skipping `skip` of them. The vector goes back on the heap, and the
// caller takes ownership.
TEST_EXPORT std::vector<platform::StackFrame>* tintora_inner_frames(std::size_t skip) {
  auto* frames = new std::vector<platform::StackFrame>(platform::CaptureStackFrames(skip, 15));
  // The empty asm with a memory clobber keeps the compiler from turning the call into a jump,
  // which would drop this frame from the stack.
  asm volatile(""
               :
               :
               : "memory");  // keeps the call from becoming a tail call
  return frames;
}

TEST_EXPORT std::vector<platform::StackFrame>* tintora_outer_frames(std::size_t skip) {
  auto* frames = tintora_inner_frames(skip);
  asm volatile(""
               :
               :
               : "memory");
  return frames;
}

// Gives the tests a known address inside this program with an exported name.
TEST_EXPORT int tintora_named_function(int x) { return x * 3 + 1; }

namespace {

struct Mapping {
  std::uintptr_t start = 0, end = 0;
  std::string path;
};

// The first mapping of the file that holds address, from the kernel's list.
Mapping FirstMappingOfFileHolding(std::uintptr_t address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  std::vector<Mapping> all;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, path;
    // Anonymous mappings have no path field and keep an empty path.
    fields >> range >> perms >> offset >> device >> inode >> path;
    Mapping m;
    m.start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    m.end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
    m.path = path;
    all.push_back(m);
  }
  for (const Mapping& m : all) {
    if (address < m.start || address >= m.end) continue;
    for (const Mapping& first : all)
      if (first.path == m.path) return first;
  }
  return {};
}

}  // namespace

TEST(ModuleContaining, FindsTheLoadAddressOfThisProgramAndOfTheCLibrary) {
  const void* here = reinterpret_cast<const void*>(&tintora_named_function);
  const void* in_libc = reinterpret_cast<const void*>(&::getpid);
  for (const void* address : {here, in_libc}) {
    auto where = reinterpret_cast<std::uintptr_t>(address);
    Mapping mapping = FirstMappingOfFileHolding(where);
    SCOPED_TRACE(mapping.path);
    ASSERT_FALSE(mapping.path.empty());
    platform::ModuleSpan span = platform::ModuleContaining(address);
    // The module base must equal the start of the file's first mapping, and the span must reach
    // past the address it was asked about.
    EXPECT_EQ(span.base, mapping.start);
    EXPECT_GT(span.base + span.size, where);
  }
}

TEST(ModuleContaining, FallsBackToTheExecutableWithoutSize) {
  // 0x10 lies in no module, so the result is the executable's base with a size of 0.
  platform::ModuleSpan span = platform::ModuleContaining(reinterpret_cast<const void*>(0x10));
  Mapping program = FirstMappingOfFileHolding(reinterpret_cast<std::uintptr_t>(&tintora_named_function));
  EXPECT_EQ(span.base, program.start);
  EXPECT_EQ(span.size, 0u);
}

TEST(CaptureStackFrames, SkipsTheAskedFramesAndNamesTheRest) {
  struct Case {
    std::size_t skip;
    const char* first_function;
  };
  // With skip 0 the first frame is the inner function; with skip 1 the inner frame is dropped and
  // the outer one comes first.
  for (Case c : {Case{0, "tintora_inner_frames"}, Case{1, "tintora_outer_frames"}}) {
    std::unique_ptr<std::vector<platform::StackFrame>> frames(tintora_outer_frames(c.skip));
    ASSERT_FALSE(frames->empty());
    EXPECT_EQ(frames->front().function, c.first_function) << "skip " << c.skip;
    EXPECT_LE(frames->size(), 15u);
    for (const auto& frame : *frames) EXPECT_NE(frame.address, 0u);
  }
}

TEST(CaptureStackFrames, UndecoratesCxxNames) {
  std::unique_ptr<std::vector<platform::StackFrame>> frames(tintora_outer_frames(0));
  bool found_capture = false;
  // The capture itself lives in a static library without exported names;
  // what must hold is that no name arrives in its decorated form.
  for (const auto& frame : *frames) {
    // rfind("_Z", 0) returns 0 only when the name begins with "_Z", the prefix of mangled C++
    // names.
    EXPECT_NE(frame.function.rfind("_Z", 0), 0u) << frame.function;
    found_capture |= frame.function == "tintora_outer_frames";
  }
  EXPECT_TRUE(found_capture);
}

TEST(FaultPath, CapturesAddressesAndLooksUpExportedNames) {
  // Prepared before capturing. CaptureReturnAddresses must respect the count it is given, both the
  // 64 here and a smaller 3.
  platform::PrepareFaultSymbols();
  void* addresses[64];
  std::size_t count = platform::CaptureReturnAddresses(addresses, 64);
  EXPECT_GT(count, 2u);
  EXPECT_LE(count, 64u);
  EXPECT_LE(platform::CaptureReturnAddresses(addresses, 3), 3u);

  platform::FaultSymbol symbol;
  ASSERT_TRUE(platform::LookUpFaultSymbol(reinterpret_cast<const void*>(&tintora_named_function), symbol));
  EXPECT_STREQ(symbol.name, "tintora_named_function");
  // An address in no loaded module has no name to look up.
  EXPECT_FALSE(platform::LookUpFaultSymbol(reinterpret_cast<const void*>(0x10), symbol));
}
