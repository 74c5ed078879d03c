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

#include "CompanionServer.h"
#include "ComparisonSheet.h"
#include "EffectSession.h"
#include "HostNames.h"
#include "MatchSteps.h"
#include "OutputFolder.h"
#include "Params.h"
#include "Progress.h"
#include "ReferenceFrames.h"
#include "ShotList.h"
#include "ShotSet.h"
#include "StoredStateRecord.h"
#include "host/Host.h"
#include "host/Images.h"
#include "host/PanelDrawing.h"
#include "host/Project.h"
#include "host/RegularFile.h"

namespace {

namespace fs = std::filesystem;

using cli::MatchOptions;

int Fail(const std::string& what, const std::string& todo = {}) { return cli::RefuseMatch({what, todo}); }

int Fail(const cli::StepFailure& failure) { return cli::RefuseMatch(failure); }

void Step(const std::string& text) {
  std::printf("==> %s\n", text.c_str());
  std::fflush(stdout);
}

// Renders every frame with the bar drawn, which ends on its own line
// however the render ends: whole frames, or pictures in bands when the plan
// says so.
bool RenderWithProgress(host::Host& host, host::Project& project, host::ProjectEffect& effect, A_long reference_layer,
                        cli::ReferenceFrames& frames, const MatchOptions& options, const cli::GradedOutput& output,
                        const cli::MatchMemoryPlan& plan, cli::Progress& progress,
                        const std::function<void(const cli::GradedRows&)>& seen, cli::RenderedFrames& rendered,
                        std::string& error) {
  progress.Start(frames.CountEstimate());
  struct EndBar {
    cli::Progress& progress;
    const cli::RenderedFrames& rendered;
    ~EndBar() { progress.Finish(rendered.count); }
  } end_bar{progress, rendered};
  const auto with_bar = [&](const cli::GradedRows& graded) {
    seen(graded);
    if (graded.Ends()) progress.Frame(graded.frame + 1);
  };
  return cli::RenderAllFrames(host, project, effect, reference_layer, frames, options.bits, output, plan.band_rows,
                              with_bar, rendered, error);
}

int Match(const MatchOptions& options) {
  std::string error;
  cli::ReferenceFrames frames;
  const std::string& reference_name = options.references.front();
  if (!frames.Open(reference_name, error)) {
    return Fail(error, "give --reference a picture (JPEG, PNG, TIFF, EXR, DPX, ...), a folder of them, or a video clip");
  }
  const std::string give_frame_inside = "give a picture, a folder of pictures or a clip, and a --match-frame inside it";
  if (!frames.PickIsInside(options.match_frame, error)) {
    return Fail("cannot read the reference: " + error, give_frame_inside);
  }
  const std::string give_style = "give --style a picture (JPEG, PNG, TIFF, EXR, DPX, ...)";
  if (!host::IsRegularFile(options.style, error)) return Fail("the style picture " + error, give_style);
  // A picture that cannot be read at all is said to be so, not weighed
  // against the memory.
  int width = 0, height = 0;
  if (!frames.FrameSize(width, height, error)) {
    return Fail("cannot read the reference: " + error, "give --reference a picture, a folder of them, or a video clip");
  }
  if (!host::ReadPictureSize(options.style, width, height, error)) {
    return Fail("cannot read the style picture: " + error, give_style);
  }
  cli::MatchMemoryPlan plan;
  if (!cli::PlanMatchMemory(frames, options.style, options.bits, plan, error)) {
    return Fail(error, "give smaller pictures, match at 8 bits, or allow more memory where the machine has it");
  }
  const cli::GradedOutput output = cli::OutputFor(options.out);
  if (output.clip && !frames.IsClip()) {
    return Fail("--out names a clip but the reference is not one", "give --out a folder for graded pictures");
  }
  const fs::path cube = cli::CubeFileFor(output, frames.LayerName(), options.premiere);
  std::vector<host::RunFile> inputs = cli::ReferenceInputs(frames, reference_name);
  inputs.push_back({"the style picture", options.style});
  const std::string clash =
      host::FindOutputClash(inputs, cli::PlannedOutputs(output, frames.CountEstimate(), options.bits, cube));
  if (!clash.empty()) return Fail(clash, "give --out a folder or clip that holds none of the inputs");
  // Declared before the effect, so that a run failing before it writes
  // anything leaves no folder of its own behind.
  cli::OutputFolder out_folder;
  if (!out_folder.Make(output.folder)) {
    return Fail("cannot create the output folder " + output.folder.string(), "choose a folder you can write to with --out");
  }
  cli::Progress progress(options.quiet);
  cli::PointAtCompanion();
  const cli::LaunchedServer server(options.keep_server);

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
  // A long way to the picked frame shows as a bar while it is decoded.
  bool seeking = false;
  const auto skipped = [&](std::size_t done, std::size_t of) {
    if (!seeking) progress.Start(of);
    seeking = true;
    progress.Frame(done);
  };
  frames.ShrinkPictures(plan.reference_shrink);
  const bool picked = frames.ReadPicked(options.match_frame, match_frame, match_index, error, skipped);
  if (seeking) progress.Finish(match_index);
  if (!picked) {
    return Fail("cannot read the reference: " + error, give_frame_inside);
  }
  std::string matched_on;
  if (frames.CountEstimate() > 1 || frames.IsClip()) {
    matched_on = " (matched on frame " + std::to_string(match_index) + " of about " +
                 std::to_string(frames.CountEstimate()) + ")";
  }
  Step("Reference: " + reference_name + matched_on);
  if (!plan.note.empty()) std::printf("    note: %s\n", plan.note.c_str());
  // compare.png needs the matched frame at the sheet's height only; the
  // full-size frame goes to the layer rather than being held twice.
  host::RgbaImage shown_reference = cli::SheetCopy(match_frame, cli::kSheetRowHeight);
  reference = project.AddLayer(std::move(match_frame), frames.LayerName());
  Step("Style: " + options.style);
  if (!cli::AddStyleLayer(project, options.style, plan.style_shrink, style, error)) {
    return Fail("cannot read the style picture: " + error, "give a picture (JPEG, PNG, TIFF, EXR, DPX, ...)");
  }
  if (!project.ApplyEffect(reference, index, error)) return Fail("cannot apply the effect: " + error);
  host::ProjectEffect& effect = project.Effects()[index];
  cli::BuildComposition(host, project, reference, style, effect, std::max<std::size_t>(frames.CountEstimate(), 1),
                        options.bits);

  Step("Choosing the style layer");
  if (!project.SetLayerParam(effect, PARAM_STYLE_LAYER, style, error)) return Fail(error);
  if ((frames.IsClip() && !cli::KeepFrameAsWorld(project, reference, options.bits, error)) ||
      !project.PrepareLayerWorlds(effect, options.bits, error)) {
    return Fail(error);
  }
  host::CommandOutcome changed = cli::PressOrChange(host, effect, PARAM_STYLE_LAYER);
  cli::PrintMisuses(changed.misuses);
  if (changed.result != PF_Err_NONE) return Fail("the style layer change failed: " + ErrorName(changed.result));

  Step("Pressing Match Here (the effect starts the companion server when it is not running; this can take a few seconds)");
  const auto started = std::chrono::steady_clock::now();
  const host::CommandOutcome matched =
      cli::PressMatchHere(host, effect, progress, "Matching (waiting on the companion server)");
  cli::PrintMisuses(matched.misuses);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  {
    LockedRecord record(host, project, effect);
    if (record.get() == nullptr) return Fail("the effect holds no stored state record");
    if (record.get()->lut_valid != 1) return Fail(cli::CompanionFailure(matched.result, *record.get(), took));
  }
  std::printf("    LUT stored in %lld ms\n", static_cast<long long>(took.count()));
  for (const std::string& line : host.DefaultInstance().info_panel_lines) std::printf("    Info: %s\n", line.c_str());

  char intensity_text[32];
  std::snprintf(intensity_text, sizeof intensity_text, "%g", options.intensity);
  Step("Rendering the reference's frames at Intensity " + std::string(intensity_text) + " and " +
       std::to_string(options.bits) + " bits into " + (output.clip ? output.clip->string() : output.folder.string()));
  project.SetFloatParam(effect, PARAM_INTENSITY, options.intensity);
  cli::RenderedFrames rendered;
  const auto render_started = std::chrono::steady_clock::now();
  // What compare.png shows: the matched frame graded, and a strip of
  // graded frames spread over the whole length.
  cli::ComparisonSheet sheet;
  const std::size_t expected = frames.CountEstimate();
  const std::size_t strip_frames = expected > 1 ? std::min<std::size_t>(expected, 6) : 0;
  // Frames taller than the sheet's row are shrunk to it here, straight from
  // the rendered rows, rather than kept at full size as float pictures.
  cli::SheetFrame graded_frame(cli::kSheetRowHeight, true), strip_frame(cli::kSheetStripHeight);
  const auto seen = [&](const cli::GradedRows& graded) {
    if (graded.frame == match_index && graded_frame.Add(graded)) {
      sheet.graded = {"Graded (Intensity " + std::string(intensity_text) + ")", graded_frame.Take()};
    }
    for (std::size_t k = 0; k < strip_frames; ++k) {
      if (graded.frame == k * (expected - 1) / (strip_frames - 1) && strip_frame.Add(graded)) {
        sheet.strip.push_back({"frame " + std::to_string(graded.frame), strip_frame.Take()});
      }
    }
  };
  if (!RenderWithProgress(host, project, effect, reference, frames, options, output, plan, progress, seen, rendered,
                          error)) {
    return Fail(error);
  }
  cli::RemoveEarlierGradedFrames(output, rendered.count, options.bits);
  const double render_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - render_started).count();
  for (const std::string& note : {rendered.leading_note, rendered.size_note, rendered.audio_note}) {
    if (!note.empty()) std::printf("    note: %s\n", note.c_str());
  }
  std::printf("    %zu frame(s) in %.1f s (%.1f fps)\n", rendered.count, render_seconds,
              render_seconds > 0 ? static_cast<double>(rendered.count) / render_seconds : 0.0);

  if (const std::string stopped = cli::StopMessage(); !stopped.empty()) return Fail(stopped);
  Step("Save LUT");
  if (!cli::SaveLut(host, effect, cube, error)) {
    return Fail(error, "check that the output folder is writable; the effect's log tells why");
  }
  std::printf("    %s (%zu lines)\n", cube.string().c_str(), cli::CountLines(cube));

  Step("Drawing the effect panel");
  const host::PanelDrawing panel = host::DrawEffectPanel(host, *effect.instance, PARAM_PREVIEW_PANEL, 300, 130);
  cli::PrintMisuses(panel.outcome.misuses);
  const fs::path panel_file = output.folder / cli::kPanelFileName;
  if (panel.outcome.result != PF_Err_NONE || !panel.WritePng(panel_file, error)) {
    return Fail("the effect panel could not be drawn: " + (error.empty() ? ErrorName(panel.outcome.result) : error));
  }
  std::printf("    %s\n", panel_file.string().c_str());

  if (const std::string stopped = cli::StopMessage(); !stopped.empty()) return Fail(stopped);
  Step("Drawing the comparison");
  sheet.reference = {"Reference (frame " + std::to_string(match_index) + ")", std::move(shown_reference)};
  sheet.style = {"Style", cli::SheetCopy(project.FindLayer(style)->image, cli::kSheetRowHeight)};
  sheet.panel = panel;
  const fs::path compare_file = output.folder / cli::kCompareFileName;
  if (!cli::WriteComparisonSheet(compare_file, sheet, error)) return Fail(error);
  std::printf("    %s\n", compare_file.string().c_str());
  Step("Done: results in " + fs::absolute(output.folder).string());
  return 0;
}

}  // namespace

int cli::RunMatch(const MatchOptions& options) {
  return IsShotSet(options.references) ? RunShotSet(options) : Match(options);
}
