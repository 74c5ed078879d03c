// Shared pieces of the colour-matching workflow tests: a stand-in host set
// up with the effect's parameter list, layer worlds, stored state records.
#pragma once

#include <sys/stat.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../support/LogFolder.h"

#include "../render/WorldFixture.h"
#include "AE_Effect.h"
#include "Params.h"
#include "StoredState.h"
#include "host/Host.h"

namespace workflow_test {

using render_test::TestWorld;

// A new stored state record, as a new instance holds it.
inline std::unique_ptr<StoredStateRecord> NewRecord() {
  auto record = std::make_unique<StoredStateRecord>();
  FillNewStoredStateRecord(*record);
  return record;
}

// The effect's parameter list as the host holds it after set-up: the two
// layer parameters, buttons, the sliders and the two arbitrary-data records.
inline void DeclareParams(host::EffectInstance& instance) {
  instance.params.resize(PARAM_COUNT);
  const PF_ParamType types[PARAM_COUNT] = {
      PF_Param_LAYER, PF_Param_BUTTON, PF_Param_BUTTON, PF_Param_FLOAT_SLIDER,
      PF_Param_LAYER, PF_Param_NO_DATA, PF_Param_BUTTON, PF_Param_BUTTON,
      PF_Param_FLOAT_SLIDER, PF_Param_ARBITRARY_DATA, PF_Param_ARBITRARY_DATA};
  const char* names[PARAM_COUNT] = {"", "We're here if you need us :)", "Start QUILLON and then: ",
                                    "Connection Timestamp", "Color Style Image", "Style & Reference Images",
                                    "", "", "Intensity", "ArbData_Old1", "ArbData"};
  for (int i = 0; i < PARAM_COUNT; ++i) {
    PF_ParamDef& param = instance.params[static_cast<std::size_t>(i)];
    param.param_type = types[i];
    std::snprintf(param.name, sizeof param.name, "%s", names[i]);
  }
  instance.num_params = PARAM_COUNT;
}

// 8-bit worlds filled with one colour.
inline void Fill(TestWorld<PF_Pixel8>& world, PF_Pixel8 colour) {
  for (int y = 0; y < world.world.height; ++y) {
    for (int x = 0; x < world.world.width; ++x) world.at(x, y) = colour;
  }
}

// A save dialog that answers without a display: a program named in
// TINTORA_SAVE_DIALOG for the object's life, which records its arguments
// and prints `answer` (or cancels with exit status 1 when there is none).
class AnsweredSaveDialog {
 public:
  explicit AnsweredSaveDialog(const std::optional<std::string>& answer)
      : folder_(testing_support::UniqueTempFolder("save-dialog")),
        program_(folder_ / "dialog"),
        named_("TINTORA_SAVE_DIALOG", program_.string()) {
    std::ofstream script(program_);
    script << "#!/bin/sh\n"
           << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (folder_ / "args").string() << "'\n";
    if (answer) {
      script << "printf '%s\\n' '" << *answer << "'\nexit 0\n";
    } else {
      script << "exit 1\n";
    }
    script.close();
    ::chmod(program_.c_str(), 0755);
  }
  ~AnsweredSaveDialog() { std::filesystem::remove_all(folder_); }

  bool WasShown() const { return std::filesystem::exists(folder_ / "args"); }
  // The arguments the dialog was started with, one per element.
  std::vector<std::string> Arguments() const {
    std::vector<std::string> lines;
    std::ifstream file(folder_ / "args");
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }
  // The "--filename=" argument: the name the dialog offered.
  std::string OfferedName() const {
    for (const std::string& argument : Arguments()) {
      if (argument.rfind("--filename=", 0) == 0) return argument.substr(11);
    }
    return {};
  }

 private:
  std::filesystem::path folder_;
  std::filesystem::path program_;
  testing_support::ScopedEnv named_;
};

// True when one of the log's messages is exactly `message`.
inline bool Logged(const testing_support::LogFolder& log, const std::string& message) {
  for (const std::string& line : log.Messages()) {
    if (line == message) return true;
  }
  return false;
}

}  // namespace workflow_test
