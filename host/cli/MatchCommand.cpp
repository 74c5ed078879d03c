// tintora-host match: applies the effect to a reference picture (or a
// folder of frames), picks a style picture's layer as the colour style,
// presses Match Here (the effect reaches the companion server itself and
// starts it when it is not running), renders every reference frame at the
// Intensity, saves the LUT through Save LUT and draws the effect panel.
//
//   tintora-host match --reference shot.png --style look.png --out out/
//                      [--intensity 100] [--bits 8|16|32] [--host ae|premiere]
//                      [--library PATH]
//
// Writes into the output folder: graded_<frame>.png (.exr at 32 bits), the
// table as <reference layer name>.cube and panel.png.

#include "MatchCommand.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "EffectSession.h"
#include "HostNames.h"
#include "Numbers.h"
#include "Params.h"
#include "StoredStateRecord.h"
#include "host/Host.h"
#include "host/PanelDrawing.h"
#include "host/Project.h"
#include "host/RegularFile.h"
#include "platform/environment.h"
#include "platform/host_executable.h"
#include "platform/save_dialog.h"

const char* const kMatchUsage =
    "usage of the match command:\n"
    "  tintora-host match --reference PICTURE|FOLDER --style PICTURE --out FOLDER\n"
    "                     [--intensity PERCENT] [--bits 8|16|32] [--host ae|premiere] [--library PATH]\n"
    "  Matches the reference's colour look to the style with the companion server (started by the\n"
    "  effect when it is not running) and writes the graded frames, the .cube and panel.png.\n";

namespace {

namespace fs = std::filesystem;

// The answer the save dialog gives, handed from the match to the dialog
// process started by the effect.
constexpr const char* kSaveAsVariable = "TINTORA_MATCH_SAVE_AS";
constexpr const char* kInstallPathVariable = "ORVEL_INSTALL_PATH";
// The effect's client port (7007 unless this names another).
constexpr const char* kCompanionPortVariable = "TINTORA_COMPANION_PORT";

struct MatchOptions {
  std::string reference, style, out, library;
  double intensity = 100;
  int bits = 8;
  bool premiere = false;
};

int Fail(const std::string& what, const std::string& todo = {}) {
  std::fprintf(stderr, "tintora-host match: %s\n", what.c_str());
  if (!todo.empty()) std::fprintf(stderr, "  what to do: %s\n", todo.c_str());
  return 2;
}

void Step(const std::string& text) {
  std::printf("==> %s\n", text.c_str());
  std::fflush(stdout);
}

std::optional<MatchOptions> Parse(int argc, char** argv, const std::string& default_library, std::string& error) {
  MatchOptions options;
  options.library = default_library;
  std::map<std::string, std::string> values;
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    static const char* const kKnown[] = {"--reference", "--style", "--out", "--intensity", "--bits", "--host", "--library"};
    if (std::find(std::begin(kKnown), std::end(kKnown), word) == std::end(kKnown)) {
      error = "unknown argument " + word;
      return std::nullopt;
    }
    if (i + 1 >= argc) {
      error = word + " needs a value";
      return std::nullopt;
    }
    values[word] = argv[++i];
  }
  for (const char* needed : {"--reference", "--style", "--out"}) {
    if (values.count(needed) == 0) {
      error = std::string("missing ") + needed;
      return std::nullopt;
    }
  }
  options.reference = values["--reference"];
  options.style = values["--style"];
  options.out = values["--out"];
  if (values.count("--library")) options.library = values["--library"];
  if (values.count("--intensity")) {
    const std::optional<double> intensity = cli::ParseDecimal(values["--intensity"], 0, 200);
    if (!intensity) {
      error = "--intensity is a percentage from 0 to 200";
      return std::nullopt;
    }
    options.intensity = *intensity;
  }
  if (values.count("--bits")) {
    const std::optional<long long> bits = cli::ParseWholeNumber(values["--bits"], 8, 32);
    if (!bits || (*bits != 8 && *bits != 16 && *bits != 32)) {
      error = "--bits is 8, 16 or 32";
      return std::nullopt;
    }
    options.bits = static_cast<int>(*bits);
  }
  if (values.count("--host")) {
    if (values["--host"] != "ae" && values["--host"] != "premiere") {
      error = "--host is ae or premiere";
      return std::nullopt;
    }
    options.premiere = values["--host"] == "premiere";
  }
  return options;
}

// The reference's frames: the picture itself, or a folder's pictures in
// name order.
bool ReferenceFrames(const std::string& reference, std::vector<fs::path>& frames, std::string& error) {
  std::error_code failure;
  if (fs::is_directory(reference, failure)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(reference, failure)) {
      if (entry.is_regular_file() && host::IsPictureFileName(entry.path())) {
        frames.push_back(entry.path());
      }
    }
    std::sort(frames.begin(), frames.end());
    if (frames.empty()) error = "the folder " + reference + " holds no pictures";
  } else if (host::IsRegularFile(reference, error)) {
    frames.push_back(reference);
  } else {
    error = "the reference " + error;
  }
  return !frames.empty();
}

// The effect finds the companion through ORVEL_INSTALL_PATH; this build's
// own companion is the default.
void PointAtCompanion() {
  if (!platform::GetEnv(kInstallPathVariable)) ::setenv(kInstallPathVariable, TINTORA_COMPANION_ROOT, 1);
}

host::CommandOutcome PressOrChange(host::Host& host, host::ProjectEffect& effect, PF_ParamIndex index) {
  PF_UserChangedParamExtra extra{index};
  host::CommandArgs args;
  args.instance = effect.instance.get();
  args.extra = &extra;
  return host.Run(PF_Cmd_USER_CHANGED_PARAM, args);
}

void PrintMisuses(const std::vector<std::string>& misuses) {
  for (const std::string& misuse : misuses) std::printf("    host rule broken: %s\n", misuse.c_str());
}

// The composition After Effects would show: both layers from time 0 for
// the reference's length, 24 frames per second, the playhead at the start.
void BuildComposition(host::Host& host, const host::Project& project, A_long reference, A_long style,
                      const host::ProjectEffect& effect, std::size_t frames, int bits) {
  host::Composition& comp = host.Comp();
  const A_u_long scale = host.Config().time_scale;
  comp.fps = static_cast<double>(scale) / host.Config().time_step;
  comp.bit_depth = bits == 8 ? AEGP_ProjBitDepth_8 : bits == 16 ? AEGP_ProjBitDepth_16 : AEGP_ProjBitDepth_32;
  comp.current_time = A_Time{host.Config().current_time, scale};
  const A_Time duration{static_cast<A_long>(frames) * host.Config().time_step, scale};
  for (const A_long id : {reference, style}) {
    const host::ProjectLayer* layer = project.FindLayer(id);
    comp.AddLayer({id, layer != nullptr ? layer->name : "", A_Time{0, scale}, duration, A_Time{0, scale}});
  }
  comp.BindEffect(effect.instance.get(), reference);
}

std::string RecordError(const StoredStateRecord& record) {
  return std::string(record.error_text, strnlen(record.error_text, sizeof record.error_text));
}

int CompanionFailure(PF_Err result, const StoredStateRecord& record) {
  const std::string port = platform::GetEnv(kCompanionPortVariable).value_or("7007");
  const std::string root = platform::GetEnv(kInstallPathVariable).value_or("");
  if (!RecordError(record).empty()) {
    return Fail("the companion server could not match the pictures: " + RecordError(record),
                "check that both pictures show real content; the server's log is in <temp>/Orvel/Logs/launcher.log");
  }
  return Fail("Match Here did not store a LUT (" + ErrorName(result) + "): the companion server on port " + port +
                  " did not answer",
              "check that " + root + " holds QUILLON/Server and RenderEngine (ORVEL_INSTALL_PATH), that "
              "/usr/bin/python3 has numpy, scipy and msgpack (run scripts/setup.sh), that nothing else uses port " +
                  port + ", and read the server's log in <temp>/Orvel/Logs/launcher.log and the effect's log");
}

std::string FrameName(std::size_t index, int bits) {
  char name[64];
  std::snprintf(name, sizeof name, "graded_%04zu.%s", index, bits == 32 ? "tif" : "png");
  return name;
}

bool RenderFrame(host::Project& project, host::ProjectEffect& effect, int bits, const fs::path& file,
                 std::string& error) {
  host::FrameResult frame;
  if (!project.Render(effect, bits, {}, frame, error)) return false;
  if (frame.result != PF_Err_NONE) {
    error = "the render failed: " + ErrorName(frame.result);
    return false;
  }
  return host::WriteImageFile(file, host::ImageFromWorld(frame.output.World(), frame.output.Format()), bits, error);
}

// Further frames of a sequence: each a picture layer of its own with an
// instance holding the matched record (what the host's copy of the value
// gives every frame of the layer).
bool RenderSequenceFrame(host::Host& host, const StoredStateRecord& matched, const fs::path& picture,
                         const MatchOptions& options, const fs::path& file, std::string& error) {
  host::Project project(host);
  A_long layer = 0;
  std::size_t index = 0;
  if (!project.AddLayer(picture, layer, error) || !project.ApplyEffect(layer, index, error)) return false;
  host::ProjectEffect& effect = project.Effects()[index];
  {
    LockedRecord record(host, project, effect);
    if (record.get() == nullptr) {
      error = "the effect holds no stored state record";
      return false;
    }
    std::memcpy(record.get(), &matched, sizeof matched);
  }
  project.SetFloatParam(effect, PARAM_INTENSITY, options.intensity);
  return RenderFrame(project, effect, options.bits, file, error);
}

std::size_t CountLines(const fs::path& file) {
  std::ifstream in(file);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

int Match(const MatchOptions& options) {
  std::string error;
  std::vector<fs::path> frames;
  if (!ReferenceFrames(options.reference, frames, error)) {
    return Fail(error, "give --reference a PNG (8 or 16 bits), a float TIFF, or a folder of them");
  }
  if (!host::IsRegularFile(options.style, error)) {
    return Fail("the style picture " + error, "give --style a PNG or TIFF picture");
  }
  std::error_code made;
  fs::create_directories(options.out, made);
  if (made || !fs::is_directory(options.out)) {
    return Fail("cannot create the output folder " + options.out, "choose a folder you can write to with --out");
  }
  PointAtCompanion();

  host::HostConfig config;
  config.appl_id = options.premiere ? PF_APPL_ID_PREMIERE : PF_APPL_ID_AFTER_EFFECTS;
  EffectSession session(config);
  host::Host& host = session.Host();
  Step("Loading the effect " + options.library + " into the stand-in host (" +
       (options.premiere ? "Premiere Pro" : "After Effects") + ")");
  if (!session.Start(options.library, error)) return Fail(error, "build the effect (target tintora) or pass --library");

  host::Project project(host);
  A_long reference = 0, style = 0;
  std::size_t index = 0;
  Step("Reference: " + frames.front().string() + (frames.size() > 1 ? " (first of " + std::to_string(frames.size()) + " frames)" : ""));
  if (!project.AddLayer(frames.front(), reference, error)) {
    return Fail("cannot read the reference: " + error, "give a PNG (8 or 16 bits) or a 32-bit float TIFF");
  }
  Step("Style: " + options.style);
  if (!project.AddLayer(options.style, style, error)) {
    return Fail("cannot read the style picture: " + error, "give a PNG (8 or 16 bits) or a 32-bit float TIFF");
  }
  if (!project.ApplyEffect(reference, index, error)) return Fail("cannot apply the effect: " + error);
  host::ProjectEffect& effect = project.Effects()[index];
  BuildComposition(host, project, reference, style, effect, frames.size(), options.bits);

  Step("Choosing the style layer");
  if (!project.SetLayerParam(effect, PARAM_STYLE_LAYER, style, error)) return Fail(error);
  if (!project.PrepareLayerWorlds(effect, options.bits, error)) return Fail(error);
  host::CommandOutcome changed = PressOrChange(host, effect, PARAM_STYLE_LAYER);
  PrintMisuses(changed.misuses);
  if (changed.result != PF_Err_NONE) return Fail("the style layer change failed: " + ErrorName(changed.result));

  Step("Pressing Match Here (the effect starts the companion server when it is not running; this can take a few seconds)");
  const auto started = std::chrono::steady_clock::now();
  const host::CommandOutcome matched = PressOrChange(host, effect, PARAM_MATCH_HERE_BTN);
  PrintMisuses(matched.misuses);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  StoredStateRecord matched_record;
  {
    LockedRecord record(host, project, effect);
    if (record.get() == nullptr) return Fail("the effect holds no stored state record");
    if (record.get()->lut_valid != 1) return CompanionFailure(matched.result, *record.get());
    std::memcpy(&matched_record, record.get(), sizeof matched_record);
  }
  std::printf("    LUT stored in %lld ms\n", static_cast<long long>(took.count()));
  for (const std::string& line : host.DefaultInstance().info_panel_lines) std::printf("    Info: %s\n", line.c_str());

  char intensity_text[32];
  std::snprintf(intensity_text, sizeof intensity_text, "%g", options.intensity);
  Step("Rendering " + std::to_string(frames.size()) + " frame(s) at Intensity " + intensity_text + " and " +
       std::to_string(options.bits) + " bits");
  project.SetFloatParam(effect, PARAM_INTENSITY, options.intensity);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const fs::path file = fs::path(options.out) / FrameName(i, options.bits);
    const bool ok = i == 0 ? RenderFrame(project, effect, options.bits, file, error)
                           : RenderSequenceFrame(host, matched_record, frames[i], options, file, error);
    if (!ok) return Fail("frame " + frames[i].string() + ": " + error);
    std::printf("    %s\n", file.string().c_str());
  }

  Step("Save LUT");
  const std::string layer_name = project.FindLayer(reference)->name;
  const fs::path cube = fs::absolute(fs::path(options.out) / ((options.premiere ? std::string("LUT") : fs::path(layer_name).stem().string()) + ".cube"));
  fs::remove(cube, made);
  ::setenv(platform::kSaveDialogProgramVariable, platform::HostExecutablePath().c_str(), 1);
  ::setenv(kSaveAsVariable, cube.c_str(), 1);
  const host::CommandOutcome saved = PressOrChange(host, effect, PARAM_SAVE_LUT_BTN);
  PrintMisuses(saved.misuses);
  if (saved.result != PF_Err_NONE || !fs::exists(cube)) {
    return Fail("Save LUT did not write " + cube.string() + " (" + ErrorName(saved.result) + ")",
                "check that the output folder is writable; the effect's log tells why");
  }
  std::printf("    %s (%zu lines)\n", cube.string().c_str(), CountLines(cube));

  Step("Drawing the effect panel");
  const host::PanelDrawing panel = host::DrawEffectPanel(host, *effect.instance, PARAM_PREVIEW_PANEL, 300, 130);
  PrintMisuses(panel.outcome.misuses);
  const fs::path panel_file = fs::path(options.out) / "panel.png";
  if (panel.outcome.result != PF_Err_NONE || !panel.WritePng(panel_file, error)) {
    return Fail("the effect panel could not be drawn: " + (error.empty() ? ErrorName(panel.outcome.result) : error));
  }
  std::printf("    %s\n", panel_file.string().c_str());
  Step("Done: results in " + fs::absolute(options.out).string());
  return 0;
}

}  // namespace

bool IsMatchCommand(const std::string& word) { return word == "match"; }

int RunMatchCommand(int argc, char** argv, const std::string& default_library) {
  std::string error;
  const std::optional<MatchOptions> options = Parse(argc, argv, default_library, error);
  if (!options) return Fail(error + "\n" + kMatchUsage);
  return Match(*options);
}

bool IsSaveDialogAnswer(int argc, char** argv) {
  return argc > 1 && std::strcmp(argv[1], "--file-selection") == 0 && platform::GetEnv(kSaveAsVariable);
}

int AnswerSaveDialog() {
  std::printf("%s\n", platform::GetEnv(kSaveAsVariable)->c_str());
  return 0;
}
