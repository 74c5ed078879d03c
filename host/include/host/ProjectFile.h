#pragma once

// The stand-in host's project file: a composition, its layers (pictures by
// file path) and the effect instances with their saved parameter values.
// docs/project-file-format.md describes the format. Reading checks every
// length against the file and every chunk against its CRC-32, so a damaged
// file is refused with a message saying what is wrong and where.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "AE_Effect.h"
#include "host/HostIdentity.h"

namespace host {

struct SavedParam {
  enum class Kind : std::uint8_t {
    None = 0,
    Layer = 1,
    Float = 2,
    Flat = 3
  };
  PF_ParamIndex index = 0;
  PF_ParamType type = PF_Param_RESERVED;
  A_long disk_id = 0;
  Kind kind = Kind::None;
  A_long layer_id = 0;             // Kind::Layer: 0 for none
  double value = 0;                // Kind::Float
  std::vector<std::uint8_t> flat;  // Kind::Flat: the flattened arbitrary data
};

struct SavedEffect {
  A_long layer_id = 0;  // the layer it is applied to
  std::string match_name;
  std::vector<std::uint8_t> sequence_data;
  std::vector<SavedParam> params;
};

struct SavedLayer {
  A_long id = 0;
  std::string name;
  std::string image_path;  // as given when the layer was added
};

struct ProjectData {
  A_long appl_id = kDefaultApplId;
  PF_SpecVersion version = kDefaultSpecVersion;
  A_long width = 0;
  A_long height = 0;
  A_u_long time_scale = kDefaultTimeScale;
  A_long time_step = kDefaultTimeStep;
  A_long current_time = 0;
  std::vector<SavedLayer> layers;
  std::vector<SavedEffect> effects;
};

// The file's bytes for `project`, and back. Decoding never reads outside
// `bytes`; on failure `error` says why.
std::vector<std::uint8_t> EncodeProject(const ProjectData& project);
bool DecodeProject(const std::vector<std::uint8_t>& bytes, ProjectData& project, std::string& error);

bool WriteProjectFile(const std::filesystem::path& path, const ProjectData& project, std::string& error);
bool ReadProjectFile(const std::filesystem::path& path, ProjectData& project, std::string& error);

}  // namespace host
