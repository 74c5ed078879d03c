// Shared pieces of the effect lifecycle tests: the effect linked into the
// test and driven through the stand-in host, with its log in a folder of
// the test's own.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../support/LogFolder.h"
#include "EffectMain.h"
#include "GlobalData.h"
#include "Params.h"
#include "StoredStateRecord.h"
#include "host/Host.h"

namespace lifecycle_test {

// The effect's own EffectMain behind the stand-in host. Commands that break
// a host rule fail the test.
class EffectUnderHost : public ::testing::Test {
 protected:
  EffectUnderHost() { host_.UseEntryPoint(&EffectMain); }

  host::CommandOutcome Run(PF_Cmd cmd, host::EffectInstance* instance = nullptr, void* extra = nullptr) {
    host::CommandArgs args;
    args.instance = instance;
    args.extra = extra;
    host::CommandOutcome outcome = host_.Run(cmd, args);
    for (const std::string& misuse : outcome.misuses) ADD_FAILURE() << misuse;
    return outcome;
  }

  // The global data record global set-up made (the host keeps it locked).
  GlobalData& Global() {
    const unsigned char* bytes = host_.Handles().Peek(host_.GlobalData());
    EXPECT_NE(bytes, nullptr);
    return *reinterpret_cast<GlobalData*>(const_cast<unsigned char*>(bytes));
  }

  // The bytes of a live handle.
  std::vector<unsigned char> Bytes(PF_Handle handle) {
    const unsigned char* bytes = host_.Handles().Peek(handle);
    if (bytes == nullptr) return {};
    return std::vector<unsigned char>(bytes, bytes + host_.Handles().Size(handle));
  }

  bool Logged(const std::string& message) const {
    for (const std::string& line : log_.Messages("Tintora_Adobe")) {
      if (line == message) return true;
    }
    for (const std::string& line : log_.Messages()) {
      if (line == message) return true;
    }
    return false;
  }

  testing_support::LogFolder log_;
  host::Host host_;
};

// A stored state record's bytes built from the table of offsets, without
// the record's struct: the layout as a file format.
inline std::vector<unsigned char> ExpectedNewRecord() {
  std::vector<unsigned char> bytes(2083484, 0);
  bytes[0] = 1;
  std::memcpy(&bytes[1], "Tintora", 7);
  bytes[130] = 1;
  bytes[132] = 4;
  bytes[134] = 5;
  bytes[2083222] = 1;  // pending style change
  return bytes;
}

}  // namespace lifecycle_test
