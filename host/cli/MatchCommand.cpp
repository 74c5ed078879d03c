// tintora-host match: applies the effect to a reference (a picture, a
// folder of frames or a video clip), picks a style picture's layer as the
// colour style, presses Match Here on one frame (the effect reaches the
// companion server itself and starts it when it is not running), grades
// every reference frame with that one LUT at the Intensity, saves the LUT
// through Save LUT and draws the effect panel.
//
//   tintora-host match --reference shot.mp4 --style look.png --out graded.mp4
//                      [--match-frame 24|1.5s] [--intensity 100] [--bits 8|16|32]
//                      [--host ae|premiere] [--library PATH] [--quiet]
//
// Writes the graded clip (or graded_<frame>.png, .tif at 32 bits, into an
// output folder), the table as <reference layer name>.cube, panel.png and
// compare.png (reference, style and graded side by side, the panel, and a
// strip of graded frames for clips and sequences).

#include "MatchCommand.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "EffectSession.h"
#include "HostNames.h"
#include "CommandLine.h"
#include "ComparisonSheet.h"
#include "Numbers.h"
#include "Progress.h"
#include "ReferenceFrames.h"
#include "Params.h"
#include "StoredStateRecord.h"
#include "host/Host.h"
#include "host/PanelDrawing.h"
#include "host/Project.h"
#include "host/RegularFile.h"
#include "host/VideoClip.h"
#include "platform/Environment.h"
#include "platform/HostExecutable.h"
#include "platform/SaveDialog.h"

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
  bool quiet = false;
  cli::FramePick match_frame{std::size_t{0}, std::nullopt};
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
  comp.bit_depth = bits == 8    ? AEGP_ProjBitDepth_8
                   : bits == 16 ? AEGP_ProjBitDepth_16
                                : AEGP_ProjBitDepth_32;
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

bool StartsWith(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

// Match Here stored no LUT: what the effect recorded as the reason, and
// what to do about it.
int CompanionFailure(PF_Err result, const StoredStateRecord& record) {
  const std::string port = platform::GetEnv(kCompanionPortVariable).value_or("7007");
  const std::string root = platform::GetEnv(kInstallPathVariable).value_or("");
  const std::string reason = RecordError(record);
  const std::string server_log = "the server's log is in <temp>/Orvel/Logs/launcher.log";
  if (reason.empty()) {
    return Fail("Match Here did not store a LUT (" + ErrorName(result) + ")", "the effect's log tells why");
  }
  const std::string what = "Match Here did not store a LUT: " + reason;
  if (StartsWith(reason, "QUILLON did not answer") || StartsWith(reason, "QUILLON failed")) {
    return Fail(what, "check that " + root + " holds QUILLON/Server and RenderEngine (ORVEL_INSTALL_PATH), that " +
                          "/usr/bin/python3 has numpy, scipy and msgpack (run scripts/setup.sh), that nothing else uses " +
                          "port " + port + ", and read the effect's log; " + server_log);
  }
  if (StartsWith(reason, "No pictures captured") || StartsWith(reason, "Nothing sent")) {
    return Fail(what, "give a reference and a style picture that both show real content");
  }
  if (StartsWith(reason, "Invalid LUT") || StartsWith(reason, "Unreadable answer")) {
    return Fail(what, "the companion server's answer cannot be used; " + server_log);
  }
  return Fail(what, "check that both pictures show real content; " + server_log);
}

std::string FrameName(std::size_t index, int bits) {
  char name[64];
  std::snprintf(name, sizeof name, "graded_%04zu.%s", index, bits == 32 ? "tif" : "png");
  return name;
}

// Where the graded frames go: a clip when --out names one (the .cube and
// the pictures go beside it), else numbered pictures in the --out folder.
struct GradedOutput {
  fs::path folder;
  std::optional<fs::path> clip;
};

GradedOutput OutputFor(const std::string& out) {
  if (host::IsClipFileName(out)) {
    const fs::path clip = fs::absolute(out);
    return {clip.parent_path(), clip};
  }
  return {out, std::nullopt};
}

// The next reference frame becomes the reference layer's picture. At 8 bits
// the frame goes into a world directly, without a float picture; the
// layer's previous world comes back in `spare` for the frame after.
bool NextFrame(host::Project& project, A_long reference_layer, cli::ReferenceFrames& frames, int bits,
               host::OwnedWorld& spare, std::string& error) {
  if (bits == 8) {
    return frames.Next(spare, error) && project.ReplaceLayerWorld(reference_layer, spare, bits, error);
  }
  host::RgbaImage picture;
  return frames.Next(picture, error) && project.ReplaceLayerImage(reference_layer, std::move(picture), error);
}

// Renders every reference frame through the matched instance: each frame
// becomes the picture of the reference layer in turn.
bool RenderAllFrames(host::Project& project, host::ProjectEffect& effect, A_long reference_layer,
                     cli::ReferenceFrames& frames, const MatchOptions& options, const GradedOutput& output,
                     cli::Progress& progress, const std::function<void(std::size_t, const host::OwnedWorld&)>& seen,
                     std::size_t& rendered, std::string& error) {
  host::ClipWriter writer;
  if (output.clip && !writer.Open(*output.clip, *frames.Clip(), error)) return false;
  if (!frames.Rewind(error)) return false;
  progress.Start(frames.CountEstimate());
  rendered = 0;
  // The bar ends on its own line however the loop ends.
  struct EndBar {
    cli::Progress& progress;
    const std::size_t& rendered;
    ~EndBar() { progress.Finish(rendered); }
  } end_bar{progress, rendered};
  // Frames go one after another through the same worlds: the decoder's and
  // the rendered one.
  host::OwnedWorld spare;
  host::FrameResult frame;
  for (; NextFrame(project, reference_layer, frames, options.bits, spare, error); ++rendered) {
    if (!project.Render(effect, options.bits, {}, frame, error)) {
      error = "frame " + std::to_string(rendered) + ": " + error;
      return false;
    }
    if (frame.result != PF_Err_NONE) {
      error = "frame " + std::to_string(rendered) + ": the render failed: " + ErrorName(frame.result);
      return false;
    }
    const bool written =
        output.clip ? writer.WriteFrame(frame.output.World(), frame.output.Format(), error)
                    : host::WriteImageFile(output.folder / FrameName(rendered, options.bits),
                                           host::ImageFromWorld(frame.output.World(), frame.output.Format()),
                                           options.bits, error);
    if (!written) return false;
    seen(rendered, frame.output);
    progress.Frame(rendered + 1);
  }
  if (!error.empty()) return false;
  if (output.clip) {
    if (!writer.Finish(error)) return false;
    if (!writer.AudioNote().empty()) std::printf("    note: %s\n", writer.AudioNote().c_str());
  }
  return true;
}

std::size_t CountLines(const fs::path& file) {
  std::ifstream in(file);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

int Match(const MatchOptions& options) {
  std::string error;
  cli::ReferenceFrames frames;
  if (!frames.Open(options.reference, error)) {
    return Fail(error, "give --reference a picture (JPEG, PNG, TIFF, EXR, DPX, ...), a folder of them, or a video clip");
  }
  if (!host::IsRegularFile(options.style, error)) {
    return Fail("the style picture " + error, "give --style a picture (JPEG, PNG, TIFF, EXR, DPX, ...)");
  }
  const GradedOutput output = OutputFor(options.out);
  if (output.clip && !frames.IsClip()) {
    return Fail("--out names a clip but the reference is not one", "give --out a folder for graded pictures");
  }
  std::error_code made;
  fs::create_directories(output.folder, made);
  if (made || !fs::is_directory(output.folder)) {
    return Fail("cannot create the output folder " + output.folder.string(), "choose a folder you can write to with --out");
  }
  cli::Progress progress(options.quiet);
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
  std::size_t index = 0, match_index = 0;
  host::RgbaImage match_frame;
  if (!frames.ReadPicked(options.match_frame, match_frame, match_index, error)) {
    return Fail("cannot read the reference: " + error,
                "give a picture, a folder of pictures or a clip, and a "
                "--match-frame inside it");
  }
  std::string matched_on;
  if (frames.CountEstimate() > 1 || frames.IsClip()) {
    matched_on = " (matched on frame " + std::to_string(match_index) + " of about " +
                 std::to_string(frames.CountEstimate()) + ")";
  }
  Step("Reference: " + options.reference + matched_on);
  reference = project.AddLayer(match_frame, frames.LayerName());
  Step("Style: " + options.style);
  if (!project.AddLayer(options.style, style, error)) {
    return Fail("cannot read the style picture: " + error, "give a picture (JPEG, PNG, TIFF, EXR, DPX, ...)");
  }
  if (!project.ApplyEffect(reference, index, error)) return Fail("cannot apply the effect: " + error);
  host::ProjectEffect& effect = project.Effects()[index];
  BuildComposition(host, project, reference, style, effect, std::max<std::size_t>(frames.CountEstimate(), 1),
                   options.bits);

  Step("Choosing the style layer");
  if (!project.SetLayerParam(effect, PARAM_STYLE_LAYER, style, error)) return Fail(error);
  if (!project.PrepareLayerWorlds(effect, options.bits, error)) return Fail(error);
  host::CommandOutcome changed = PressOrChange(host, effect, PARAM_STYLE_LAYER);
  PrintMisuses(changed.misuses);
  if (changed.result != PF_Err_NONE) return Fail("the style layer change failed: " + ErrorName(changed.result));

  Step("Pressing Match Here (the effect starts the companion server when it is not running; this can take a few seconds)");
  const auto started = std::chrono::steady_clock::now();
  host::CommandOutcome matched;
  progress.Spin("Matching (waiting on the companion server)",
                [&] { matched = PressOrChange(host, effect, PARAM_MATCH_HERE_BTN); });
  PrintMisuses(matched.misuses);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  {
    LockedRecord record(host, project, effect);
    if (record.get() == nullptr) return Fail("the effect holds no stored state record");
    if (record.get()->lut_valid != 1) return CompanionFailure(matched.result, *record.get());
  }
  std::printf("    LUT stored in %lld ms\n", static_cast<long long>(took.count()));
  for (const std::string& line : host.DefaultInstance().info_panel_lines) std::printf("    Info: %s\n", line.c_str());

  char intensity_text[32];
  std::snprintf(intensity_text, sizeof intensity_text, "%g", options.intensity);
  Step("Rendering the reference's frames at Intensity " + std::string(intensity_text) + " and " +
       std::to_string(options.bits) + " bits into " + (output.clip ? output.clip->string() : output.folder.string()));
  project.SetFloatParam(effect, PARAM_INTENSITY, options.intensity);
  std::size_t rendered = 0;
  const auto render_started = std::chrono::steady_clock::now();
  // What compare.png shows: the matched frame graded, and a strip of
  // graded frames spread over the whole length.
  cli::ComparisonSheet sheet;
  const std::size_t expected = frames.CountEstimate();
  const std::size_t strip_frames = expected > 1 ? std::min<std::size_t>(expected, 6) : 0;
  // Frames taller than the sheet's row are shrunk to it here, straight from
  // the world, rather than kept at full size as float pictures.
  const auto seen = [&](std::size_t frame, const host::OwnedWorld& graded) {
    if (frame == match_index) {
      sheet.graded = {"Graded (Intensity " + std::string(intensity_text) + ")",
                      graded.World().height > cli::kSheetRowHeight
                          ? cli::Thumbnail(graded, cli::kSheetRowHeight)
                          : host::ImageFromWorld(graded.World(), graded.Format())};
    }
    for (std::size_t k = 0; k < strip_frames; ++k) {
      if (frame == k * (expected - 1) / (strip_frames - 1)) {
        sheet.strip.push_back({"frame " + std::to_string(frame), cli::Thumbnail(graded, cli::kSheetStripHeight)});
      }
    }
  };
  if (!RenderAllFrames(project, effect, reference, frames, options, output, progress, seen, rendered, error)) {
    return Fail(error);
  }
  const double render_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - render_started).count();
  std::printf("    %zu frame(s) in %.1f s (%.1f fps)\n", rendered, render_seconds,
              render_seconds > 0 ? static_cast<double>(rendered) / render_seconds : 0.0);

  Step("Save LUT");
  const std::string layer_name = project.FindLayer(reference)->name;
  const fs::path cube = fs::absolute(output.folder / ((options.premiere ? std::string("LUT") : fs::path(layer_name).stem().string()) + ".cube"));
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
  const fs::path panel_file = output.folder / "panel.png";
  if (panel.outcome.result != PF_Err_NONE || !panel.WritePng(panel_file, error)) {
    return Fail("the effect panel could not be drawn: " + (error.empty() ? ErrorName(panel.outcome.result) : error));
  }
  std::printf("    %s\n", panel_file.string().c_str());

  Step("Drawing the comparison");
  sheet.reference = {"Reference (frame " + std::to_string(match_index) + ")", match_frame};
  sheet.style = {"Style", project.FindLayer(style)->image};
  sheet.panel = panel;
  const fs::path compare_file = output.folder / "compare.png";
  if (!cli::WriteComparisonSheet(compare_file, sheet, error)) return Fail(error);
  std::printf("    %s\n", compare_file.string().c_str());
  Step("Done: results in " + fs::absolute(output.folder).string());
  return 0;
}

}  // namespace

void AddMatchCommand(CLI::App& app, const std::string& default_library, cli::CommandRun& run) {
  const auto options = std::make_shared<MatchOptions>();
  options->library = default_library;
  CLI::App* match = app.add_subcommand(
      "match",
      "Matches the reference's colour look to the style with the companion server (started by the effect "
      "when it is not running) on one frame, grades every frame with that one LUT and writes the graded "
      "frames (numbered pictures in FOLDER, or a clip when --out names one: .mp4, .mov, .mkv, ... with the "
      "source's size, frame rate and audio), the .cube, panel.png and compare.png (reference, style and "
      "graded side by side, the panel, graded frames over time). Progress goes to standard error when it "
      "is a terminal.");
  match->add_option("--reference", options->reference, "a picture (JPEG, PNG, TIFF, EXR, DPX, ...), a folder of them or a video clip")
      ->type_name("PICTURE|FOLDER|CLIP")
      ->required();
  match->add_option("--style", options->style, "the style picture")->type_name("PICTURE")->required();
  match->add_option("--out", options->out, "a folder for graded pictures, or a clip to write")
      ->type_name("FOLDER|CLIP")
      ->required();
  match
      ->add_option_function<std::string>(
          "--match-frame", [options](const std::string& text) { options->match_frame = *cli::ParseFramePick(text); },
          "the frame to match on: a frame number from 0, or a time such as 1.5s (default: the first)")
      ->type_name("N|SECONDSs")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return cli::ParseFramePick(text) ? std::string()
                                             : "\"" + text + "\" is not a frame number from 0 (24) or a time in seconds (1.5s)";
          },
          ""));
  match->add_option("--intensity", options->intensity, "the Intensity of the graded frames (default 100)")
      ->type_name("PERCENT")
      ->check(cli::DecimalIn(0, 200, "a percentage from 0 to 200"));
  match->add_option("--bits", options->bits, "bits per channel of the render (default 8)")
      ->type_name("8|16|32")
      ->check(cli::BitsPerChannel());
  match
      ->add_option_function<std::string>(
          "--host", [options](const std::string& which) { options->premiere = which == "premiere"; },
          "the host the effect is told it runs in")
      ->type_name("ae|premiere")
      ->check(cli::HostApplication());
  match->add_option("--library", options->library, "the effect library to load")->type_name("PATH");
  match->add_flag("--quiet", options->quiet, "no progress on standard error");
  match->callback([options, &run] {
    run = [options] { return Match(*options); };
  });
}

bool IsSaveDialogAnswer(int argc, char** argv) {
  return argc > 1 && std::strcmp(argv[1], "--file-selection") == 0 && platform::GetEnv(kSaveAsVariable);
}

int AnswerSaveDialog() {
  std::printf("%s\n", platform::GetEnv(kSaveAsVariable)->c_str());
  return 0;
}
