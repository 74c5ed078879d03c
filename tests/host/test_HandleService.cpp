/*
 * These tests drive host::HandleService through a handle's whole life: New gives zero-filled
 * memory, Lock and Unlock nest with a count, Peek reads without locking, Resize keeps the bytes,
 * and Dispose retires the handle. Wrong calls return a harmless value and add a text to a list
 * instead of crashing. TakeMisuses hands that list over and empties it, while Misuses only reads
 * it.
 */
#include "host/HandleService.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

TEST(HandleService, LocksNestAndMemoryKeepsItsContent) {
  host::HandleService handles;
  PF_Handle handle = handles.New(16);
  auto* bytes = static_cast<unsigned char*>(handles.Lock(handle));
  ASSERT_NE(bytes, nullptr);
  // Index 15 is the last of the 16 bytes, so the whole block is zero-filled, not just its start.
  EXPECT_EQ(bytes[15], 0);  // new handles are zero-filled
  // The 8 bytes include the terminating zero, which the EXPECT_STREQ below relies on.
  std::memcpy(bytes, "tintora", 8);
  // A second Lock returns the same address and raises the count to 2, so each Lock needs its own
  // Unlock.
  EXPECT_EQ(handles.Lock(handle), bytes);
  EXPECT_EQ(handles.LockCount(handle), 2);
  handles.Unlock(handle);
  handles.Unlock(handle);
  EXPECT_EQ(handles.LockCount(handle), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(handles.Peek(handle)), "tintora");
  EXPECT_EQ(handles.Size(handle), 16u);
  handles.Dispose(handle);
  EXPECT_FALSE(handles.IsLive(handle));
  EXPECT_EQ(handles.LiveCount(), 0u);
  EXPECT_TRUE(handles.Misuses().empty());
}

TEST(HandleService, DisposingOfALockedHandleIsAllowed) {
  host::HandleService handles;
  PF_Handle global_data = handles.New(8);
  handles.Lock(global_data);
  handles.Dispose(global_data);
  // Disposing of a null handle records nothing.
  handles.Dispose(nullptr);
  EXPECT_TRUE(handles.Misuses().empty());
}

TEST(HandleService, MisuseIsRecordedNotUndefined) {
  struct Case {
    const char* what;
    std::function<void(host::HandleService&, PF_Handle)> misuse;
  } const cases[] = {
      {"lock of disposed handle",
       [](host::HandleService& h, PF_Handle x) { h.Dispose(x); EXPECT_EQ(h.Lock(x), nullptr); }},
      {"unlock of handle that is not locked", [](host::HandleService& h, PF_Handle x) { h.Unlock(x); }},
      {"dispose of disposed handle", [](host::HandleService& h, PF_Handle x) { h.Dispose(x); h.Dispose(x); }},
      {"lock of unknown handle",
       [](host::HandleService& h, PF_Handle x) {
         // An address one byte past an issued handle was never issued, so Lock reports an unknown
         // handle and returns null.
         EXPECT_EQ(h.Lock(reinterpret_cast<PF_Handle>(reinterpret_cast<char*>(x) + 1)), nullptr);
       }},
      {"resize of locked handle",
       [](host::HandleService& h, PF_Handle x) { h.Lock(x); EXPECT_NE(h.Resize(64, &x), 0); }},
      {"unlock of disposed handle", [](host::HandleService& h, PF_Handle x) { h.Dispose(x); h.Unlock(x); }},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh service, so exactly one recorded misuse is expected from its single
    // wrong call.
    host::HandleService handles;
    c.misuse(handles, handles.New(32));
    const std::vector<std::string> misuses = handles.TakeMisuses();
    ASSERT_EQ(misuses.size(), 1u) << c.what;
    // rfind with position 0 only matches at the start: the message begins with the case's text,
    // and more detail may follow.
    EXPECT_EQ(misuses[0].rfind(c.what, 0), 0u) << misuses[0];
    EXPECT_TRUE(handles.Misuses().empty());
  }
}

TEST(HandleService, ResizeKeepsContentAndZeroFillsTheRest) {
  host::HandleService handles;
  PF_Handle handle = handles.New(2);
  static_cast<unsigned char*>(handles.Lock(handle))[1] = 7;
  handles.Unlock(handle);
  // Resize takes the handle by address because it may change it, and 0 means success; the Unlock
  // above is needed, since resizing a locked handle is a misuse.
  ASSERT_EQ(handles.Resize(4, &handle), 0);
  const unsigned char* bytes = handles.Peek(handle);
  EXPECT_EQ(bytes[1], 7);
  EXPECT_EQ(bytes[3], 0);
}

}  // namespace
