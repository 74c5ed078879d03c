#include "LutExport.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <locale>
#include <vector>

#include "HostCallChain.h"
#include "ProductIdentity.h"
#include "Suites.h"
#include "log.h"
#include "platform/save_dialog.h"

namespace {

constexpr int kGrid = render::kLutGridSize;
constexpr std::size_t kFilePathCapacity = 260;  // the dialog's file buffer, as on Windows

// The table in the file's order (red fastest, then green, then blue): the
// strip keeps blue before green, so whole runs of 32 red entries move.
std::vector<float> CubeOrder(const render::LutStrip& lut) {
  std::vector<float> cube(render::kLutFloatCount);
  for (int gi = 0; gi < kGrid; ++gi) {
    for (int bi = 0; bi < kGrid; ++bi) {
      const float* run = lut.values + render::LutStripTriple(0, gi, bi);
      std::memcpy(cube.data() + render::CubeOrderTriple(0, gi, bi), run, sizeof(float) * 3 * kGrid);
    }
  }
  return cube;
}

// The default file name: the effect layer's name in After Effects, "LUT" in
// Premiere Pro. Host failures are logged and kept in `calls`.
std::string DefaultLutName(PF_InData* in_data, HostCallChain& calls) {
  if (IsPremiere(in_data)) return "LUT";
  SuiteCache suites(in_data->pica_basicP);
  AEGP_LayerH layer = nullptr;
  calls.Check(suites.Get<AEGP_PFInterfaceSuite1>()->AEGP_GetEffectLayer(in_data->effect_ref, &layer));
  A_char name[AEGP_MAX_LAYER_NAME_SIZE] = {};
  if (calls.ok()) calls.Check(suites.Get<AEGP_LayerSuite11>()->AEGP_GetLayerName(layer, nullptr, name));
  return std::string(name, strnlen(name, sizeof name));
}

}  // namespace

PF_Err HandleExportLUTButton(PF_InData* in_data, PF_OutData* /*out_data*/, StoredStateRecord* state) {
  LogStatement(LogLevel::info) << "Exporting LUT";
  HostCallChain calls;
  std::string file_name = DefaultLutName(in_data, calls) + ".cube";
  file_name.resize(std::min(file_name.size(), kFilePathCapacity - 1));

  const platform::SaveDialogResult chosen =
      platform::ShowSaveDialog({"Export LUT", file_name, "Cube LUT Format", "*.cube"});
  if (chosen.status != platform::SaveDialogStatus::Chosen) {
    if (chosen.status == platform::SaveDialogStatus::Failed) {
      LogStatement(LogLevel::warn) << "Save dialog failed: " << chosen.failure;
    }
    LogStatement(LogLevel::err) << "Unable to retrieve the save file dialog directory";
    return calls.result();
  }

  const std::int64_t start = MonotonicNanoseconds();
  PF_Err result = calls.result();
  if (result == PF_Err_NONE) result = LogHostError(WriteCubeFile(&state->lut, chosen.path));
  LOG_TIMING("LUTSaved", start);
  return result;
}

PF_Err WriteCubeFile(const render::LutStrip* lut, const std::string& path) {
  std::ofstream file(path, std::ios::out | std::ios::trunc);
  if (!file.is_open()) {
    LogStatement(LogLevel::err) << "Unable to open file for writing: " << path;
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  // The file format wants a decimal point, whatever the host's locale says.
  file.imbue(std::locale::classic());
  const std::vector<float> cube = CubeOrder(*lut);
  file << "TITLE \"" << kProductName << "\"\n";
  file << "LUT_3D_SIZE " << kGrid << "\n";
  file << "DOMAIN_MIN 0.0 0.0 0.0\n";
  file << "DOMAIN_MAX 1.0 1.0 1.0\n";
  file.setf(std::ios::fixed, std::ios::floatfield);
  file.precision(6);
  for (std::size_t i = 0; i < cube.size(); ++i) {
    if (i % 3 == 0 && i != 0) file << '\n';
    file << cube[i] << ' ';
  }
  file << '\n';
  file.close();
  // A full disk or a failing device would leave a cut-off table behind.
  if (file.fail()) {
    LogStatement(LogLevel::err) << "Unable to write the whole file: " << path;
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  LogStatement(LogLevel::info) << "LUT Saved to " << path;
  return PF_Err_NONE;
}
