#include "LutExport.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "HostCallChain.h"
#include "ProductIdentity.h"
#include "Suites.h"
#include "Log.h"
#include "platform/OutputFile.h"
#include "platform/SaveDialog.h"
#include "render/CubeFile.h"

namespace {

constexpr std::size_t kFilePathCapacity = 260;  // the dialog's file buffer, as on Windows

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

PF_Err HandleExportLUTButton(PF_InData* in_data, PF_OutData* out_data, StoredStateRecord* state) {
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
  if (result == PF_Err_NONE) {
    std::string failure;
    result = LogHostError(WriteCubeFile(&state->lut, chosen.path, &failure));
    // The user hears what happened to the file, not the error code.
    if (!failure.empty()) ShowHostErrorMessage(in_data, out_data, ("Save LUT: " + failure).c_str());
  }
  LOG_TIMING("LUTSaved", start);
  return result;
}

PF_Err WriteCubeFile(const render::LutStrip* lut, const std::string& path, std::string* failure) {
  std::string reason;
  platform::OutputFile file;
  if (!file.Open(path, reason)) {
    LogStatement(LogLevel::err) << "Unable to open file for writing: " << path;
    LogStatement(LogLevel::err) << reason;
    if (failure != nullptr) *failure = reason;
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  std::ostringstream text;
  render::WriteCube(text, *lut, kProductName);
  // Written whole or not at all: a full disk leaves no cut-off table, and
  // an earlier file of that name stays as it was.
  file.WriteText(text.str());
  if (!file.Commit(reason)) {
    LogStatement(LogLevel::err) << "Unable to write the whole file: " << path;
    LogStatement(LogLevel::err) << reason;
    if (failure != nullptr) *failure = reason;
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  LogStatement(LogLevel::info) << "LUT Saved to " << path;
  return PF_Err_NONE;
}
