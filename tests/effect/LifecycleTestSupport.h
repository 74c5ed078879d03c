// Shared pieces of the effect lifecycle tests: the effect linked into the
// test and driven through the stand-in host, with its log in a folder of
// the test's own.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../support/LogFolder.h"
#include "EffectMain.h"
#include "GlobalData.h"
#include "Params.h"
#include "StoredStateRecord.h"
#include "host/Host.h"
#include "host/Project.h"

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

// A picture whose channels all differ: red by column, green by row, blue by
// both; opaque. Values sit on 8-bit levels, so every depth holds them exactly.
inline host::RgbaImage TestPicture(int width, int height) {
  host::RgbaImage image;
  image.width = width;
  image.height = height;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      image.rgba.push_back(static_cast<float>((x * 37) % 256) / 255.0f);
      image.rgba.push_back(static_cast<float>((y * 53) % 256) / 255.0f);
      image.rgba.push_back(static_cast<float>((x * y + 11) % 256) / 255.0f);
      image.rgba.push_back(1.0f);
    }
  }
  return image;
}

// A globally set-up effect with a project of its own: one picture layer
// (AddLayer gives more) and the effect applied to it. Every host rule the
// project's commands break fails the test.
class EffectInProject : public EffectUnderHost {
 protected:
  void SetUp() override {
    ASSERT_EQ(Run(PF_Cmd_GLOBAL_SETUP).result, PF_Err_NONE);
    project_ = std::make_unique<host::Project>(host_);
    layer_ = project_->AddLayer(TestPicture(23, 11), "picture");
    std::string error;
    std::size_t index = 0;
    ASSERT_TRUE(project_->ApplyEffect(layer_, index, error)) << error;
  }
  void TearDown() override {
    if (project_) {
      project_->Close();
      for (const std::string& misuse : project_->Misuses()) ADD_FAILURE() << misuse;
      project_.reset();
    }
    Run(PF_Cmd_GLOBAL_SETDOWN);
  }

  host::ProjectEffect& Effect(std::size_t index = 0) { return project_->Effects().at(index); }
  host::EffectInstance& Instance(std::size_t index = 0) { return *Effect(index).instance; }
  PF_ParamDef& Param(PF_ParamIndex index) { return Instance().params.at(static_cast<std::size_t>(index)); }

  // The instance's stored state record, as the host holds it.
  StoredStateRecord& Record(std::size_t effect = 0) {
    const unsigned char* bytes = host_.Handles().Peek(project_->ArbValue(Effect(effect), PARAM_ARB_DATA));
    EXPECT_NE(bytes, nullptr);
    return *reinterpret_cast<StoredStateRecord*>(const_cast<unsigned char*>(bytes));
  }

  std::unique_ptr<host::Project> project_;
  A_long layer_ = 0;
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
