// Shared pieces of the colour-matching workflow tests: a stand-in host set
// up with the effect's parameter list, layer worlds, stored state records.
#pragma once

#include <memory>
#include <string>
#include <vector>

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
      PF_Param_LAYER,  PF_Param_BUTTON,       PF_Param_BUTTON, PF_Param_FLOAT_SLIDER,
      PF_Param_LAYER,  PF_Param_NO_DATA,      PF_Param_BUTTON, PF_Param_BUTTON,
      PF_Param_FLOAT_SLIDER, PF_Param_ARBITRARY_DATA, PF_Param_ARBITRARY_DATA};
  const char* names[PARAM_COUNT] = {"",  "We're here if you need us :)", "Start QUILLON and then: ",
                                     "Connection Timestamp", "Color Style Image", "Style & Reference Images",
                                     "",  "", "Intensity", "ArbData_Old1", "ArbData"};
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

}  // namespace workflow_test
