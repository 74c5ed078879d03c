#include "MatchSteps.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "CompanionPort.h"
#include "ComparisonSheet.h"
#include "EffectSession.h"
#include "HostNames.h"
#include "StoredStateRecord.h"
#include "Params.h"
#include "host/Images.h"
#include "host/MemoryBudget.h"
#include "host/VideoClip.h"
#include "platform/Environment.h"
#include "platform/SaveDialog.h"
#include "platform/StopSignals.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInstallPathVariable = "ORVEL_INSTALL_PATH";

std::string RecordError(const StoredStateRecord& record) {
  return std::string(record.error_text, strnlen(record.error_text, sizeof record.error_text));
}

std::string StopReason(int signal) {
  return signal == platform::kInterruptSignal ? "stopped by Ctrl-C (SIGINT)"
                                              : "stopped by a termination request (SIGTERM)";
}

bool StartsWith(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

// The next reference frame becomes the reference layer's picture: it is
// decoded into the layer's own world of the render's depth, without a float
// picture (the previous frame is rendered by then).
bool NextFrame(host::Project& project, A_long reference_layer, ReferenceFrames& frames, int bits,
               std::string& error) {
  host::OwnedWorld world = project.TakeLayerWorld(reference_layer, bits);
  return frames.Next(world, project.WorldFormat(bits), error) &&
         project.ReplaceLayerWorld(reference_layer, world, bits, error);
}

}  // namespace

int RefuseMatch(const StepFailure& failure) {
  // After a stop request any step fails for that reason, which the tool
  // reports itself as it ends (main.cpp).
  if (!StopMessage().empty()) return 2;
  std::fprintf(stderr, "tintora-host match: %s\n", failure.what.c_str());
  if (!failure.todo.empty()) std::fprintf(stderr, "  what to do: %s\n", failure.todo.c_str());
  return 2;
}

std::string StopMessage() {
  const int signal = platform::StopRequested();
  return signal != 0 ? StopReason(signal) : std::string();
}

std::string StopLine(int signal, const std::string& during) {
  std::string line = "tintora-host: " + StopReason(signal);
  if (!during.empty()) line += " " + during;
  line += "; nothing unfinished was left under an output's name";
  return line;
}

std::string CompanionPort() {
  const std::optional<std::string> text = platform::GetEnv(kCompanionPortVariable);
  const std::optional<int> port = text ? CompanionPortNumber(*text) : std::nullopt;
  return port ? std::to_string(*port) : "7007";
}

std::string UnusableCompanionPort() {
  const std::optional<std::string> text = platform::GetEnv(kCompanionPortVariable);
  if (!text || text->empty() || CompanionPortNumber(*text)) return {};
  return std::string(kCompanionPortVariable) + " is not a port number: \"" + *text +
         "\" (give 1 to 65535, or leave it unset for the companion's usual port 7007)";
}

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

host::CommandOutcome PressMatchHere(host::Host& host, host::ProjectEffect& effect, Progress& progress,
                                    const std::string& label) {
  const std::string during = "while Match Here waited on the companion server";
  const platform::StopEndsAtOnce at_once(StopLine(platform::kInterruptSignal, during),
                                         StopLine(platform::kTerminateSignal, during));
  host::CommandOutcome matched;
  if (!StopMessage().empty()) return matched;  // a request that came just before: the run ends as for any step
  progress.Spin(label, [&] { matched = PressOrChange(host, effect, PARAM_MATCH_HERE_BTN); });
  return matched;
}

void PrintMisuses(const std::vector<std::string>& misuses) {
  for (const std::string& misuse : misuses) std::printf("    host rule broken: %s\n", misuse.c_str());
}

void BuildComposition(host::Host& host, const host::Project& project, A_long reference, A_long style,
                      const host::ProjectEffect& effect, std::size_t frames, int bits) {
  host::Composition& comp = host.Comp();
  comp = host::Composition{};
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

namespace {

// Whether the transport's last failure shows a server that took the
// connection and then failed it (an error status, a cut answer, a stall),
// rather than no server at all.
bool ServerFailedTheExchange(const std::string& reason) {
  for (const char* sign : {"HTTP Code Error", "Transferred a partial file", "Timeout was reached", "Empty reply",
                           "Recv failure", "Send failure"}) {
    if (reason.find(sign) != std::string::npos) return true;
  }
  return false;
}

std::uint64_t WorldBytes(int bits) { return bits == 8 ? 4 : bits == 16 ? 8
                                                                       : 16; }

// The memory a match holds at once. Graded pictures: per reference pixel
// its float picture, three worlds (the layer's, the next frame's, the
// rendered one) and a float copy of the rendered frame while it is
// written. A graded clip: per reference pixel the more of Match Here's
// memory (the matched frame's float picture and the layer's world made
// from it; the picture goes before Match Here) and the grading's (the
// frame decoded into 8- or 16-bit samples, and the codecs' frames: the
// decoder's references and libx264's own, about 32 bytes a pixel at 2160p
// with the settings for large frames); its frames are decoded, rendered
// and written band by band, so no whole world then. Per style pixel its
// float picture and its world. The libraries' own memory comes on top: a
// 2160p clip peaked 190 - 220 MB above its figure (523 / 546 / 555 MB at
// 8 / 16 / 32 bits).
std::uint64_t MatchBytes(std::uint64_t reference_pixels, std::uint64_t style_pixels, int bits, bool clip) {
  const std::uint64_t world = WorldBytes(bits);
  const std::uint64_t per_reference_pixel =
      clip ? std::max<std::uint64_t>(16 + world, 8 + 32) : 16 + 3 * world + 16 + world;
  return reference_pixels * per_reference_pixel + style_pixels * (16 + world);
}

std::uint64_t Pixels(int width, int height) { return std::uint64_t(width) * std::uint64_t(height); }

// A layer Match Here only samples is read shrunk, when the budget asks for
// it, to no less than this on its longer side: eight times the capture's
// grid, so that each sample still blends pixels a few apart, as on the whole
// picture, rather than neighbours in a small copy (as measured, a copy
// 1101 pixels wide moved a matched LUT by 3.4 8-bit levels, 1501 and 2251
// pixels wide ones by less than a tenth of a level).
constexpr int kShrunkLayerSide = 8 * kCaptureSize;

// The largest whole factor that keeps a picture's longer side at
// kShrunkLayerSide or more (1: no smaller copy keeps that much).
int ShrinkFactor(int width, int height) { return std::max(1, std::max(width, height) / kShrunkLayerSide); }

int ShrunkSide(int side, int factor) { return (side + factor - 1) / factor; }

// A layer read shrunk: its float picture and its world, and while it is
// read `factor` rows of the file as floats.
std::uint64_t ShrunkLayerBytes(int width, int height, int factor, int bits) {
  return Pixels(ShrunkSide(width, factor), ShrunkSide(height, factor)) * (16 + WorldBytes(bits)) +
         Pixels(width, factor) * 16;
}

// A band of rows being graded: the rows read as floats, the input and the
// rendered worlds, the rendered rows as floats and as the file's samples;
// and the file's strip the reader holds.
std::uint64_t BandBytes(int width, int rows, int bits) {
  return Pixels(width, rows) * (16 + 2 * WorldBytes(bits) + 16 + 16) + (std::uint64_t{1} << 22);
}

// Rows of a band: about this much memory, less when the budget is short.
constexpr std::uint64_t kBandTarget = std::uint64_t{64} << 20;

std::string SizeText(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

}  // namespace

bool PlanMatchMemory(const ReferenceFrames& frames, const std::string& style, int bits, MatchMemoryPlan& plan,
                     std::string& error) {
  plan = MatchMemoryPlan{};
  int reference_width = 0, reference_height = 0, style_width = 0, style_height = 0;
  if (!frames.FrameSize(reference_width, reference_height, error) ||
      !host::ReadPictureSize(style, style_width, style_height, error)) {
    return false;
  }
  const std::string what = "matching a " + SizeText(reference_width, reference_height) + " reference with a " +
                           SizeText(style_width, style_height) + " style at " + std::to_string(bits) + " bits";
  const std::uint64_t budget = host::MemoryBudgetBytes();
  const std::uint64_t whole_reference = MatchBytes(Pixels(reference_width, reference_height), 0, bits, frames.IsClip());
  const std::uint64_t whole = MatchBytes(Pixels(reference_width, reference_height), Pixels(style_width, style_height), bits, frames.IsClip());
  if (whole <= budget) return host::WithinMemoryBudget(whole, what, error);

  const int style_shrink = ShrinkFactor(style_width, style_height);
  const std::uint64_t style_bytes = style_shrink > 1 ? ShrunkLayerBytes(style_width, style_height, style_shrink, bits)
                                                     : MatchBytes(0, Pixels(style_width, style_height), bits, false);
  std::string style_note;
  if (style_shrink > 1) {
    plan.style_shrink = style_shrink;
    style_note = "Match Here sees the " + SizeText(style_width, style_height) + " style shrunk to " +
                 SizeText(ShrunkSide(style_width, style_shrink), ShrunkSide(style_height, style_shrink));
  }
  const std::string past_budget = " (held whole, " + what + " needs " + host::GigabytesText(whole) +
                                  ", more than the " + host::GigabytesText(budget) + " this run may take)";
  if (style_shrink > 1 && whole_reference + style_bytes <= budget) {
    plan.note = style_note + past_budget;
    return host::WithinMemoryBudget(whole_reference + style_bytes, what, error);
  }
  // Clips are graded band by band already (RenderAllFrames) and Match
  // Here sees their matched frame whole: no plan of bands for them.
  if (frames.IsClip()) return host::WithinMemoryBudget(whole_reference + style_bytes, what, error);

  const int reference_shrink = ShrinkFactor(reference_width, reference_height);
  const std::uint64_t held = ShrunkLayerBytes(reference_width, reference_height, reference_shrink, bits) + style_bytes;
  const std::uint64_t row_bytes = BandBytes(reference_width, 1, bits) - BandBytes(reference_width, 0, bits);
  const std::uint64_t room = std::min(kBandTarget, budget - std::min(budget, held + BandBytes(reference_width, 0, bits)));
  const int rows = static_cast<int>(std::min<std::uint64_t>(room / row_bytes, std::uint64_t(reference_height)));
  if (!host::WithinMemoryBudget(held + BandBytes(reference_width, std::max(rows, 1), bits), what, error)) return false;
  plan.reference_shrink = reference_shrink;
  plan.band_rows = rows;
  plan.note = "the " + SizeText(reference_width, reference_height) + " reference is graded in bands of " +
              std::to_string(rows) + " rows";
  if (reference_shrink > 1) {
    plan.note += ", and Match Here sees it shrunk to " + SizeText(ShrunkSide(reference_width, reference_shrink),
                                                                  ShrunkSide(reference_height, reference_shrink));
  }
  if (!style_note.empty()) plan.note += "; " + style_note;
  plan.note += past_budget;
  return true;
}

bool AddStyleLayer(host::Project& project, const std::string& style, int shrink, A_long& layer, std::string& error) {
  if (shrink <= 1) return project.AddLayer(style, layer, error);
  host::RgbaImage shrunk;
  if (!host::ReadImageFileShrunk(style, shrink, shrunk, error)) return false;
  layer = project.AddLayer(std::move(shrunk), fs::path(style).filename().string());
  return true;
}

bool ReadStyleForSheet(const std::string& style, int bits, host::RgbaImage& picture, std::string& error) {
  int width = 0, height = 0;
  if (!host::ReadPictureSize(style, width, height, error)) return false;
  if (MatchBytes(0, Pixels(width, height), bits, false) <= host::MemoryBudgetBytes()) {
    return host::ReadImageFile(style, picture, error);
  }
  return host::ReadImageFileShrunk(style, ShrinkFactor(width, height), picture, error);
}

host::RgbaImage SheetCopy(const host::RgbaImage& picture, int height) {
  return picture.height > height ? Thumbnail(picture, height) : picture;
}

StepFailure CompanionFailure(PF_Err result, const StoredStateRecord& record, std::chrono::milliseconds waited) {
  const std::string port = CompanionPort();
  const std::string root = platform::GetEnv(kInstallPathVariable).value_or("");
  const std::string reason = RecordError(record);
  const std::string server_log = "the server's log is in <temp>/Orvel/Logs/launcher.log";
  if (reason.empty()) return {"Match Here did not store a LUT (" + ErrorName(result) + ")", "the effect's log tells why"};
  const std::string what = "Match Here did not store a LUT: " + reason;
  if (StartsWith(reason, "QUILLON did not answer") && ServerFailedTheExchange(reason)) {
    char given[48] = "";
    if (waited.count() > 0) {
      std::snprintf(given, sizeof given, " (it was given %.1f s)", static_cast<double>(waited.count()) / 1000.0);
    }
    return {what + "; the server on port " + port + " is running but not answering" + given,
            "stop the server that holds port " + port + ", or set TINTORA_COMPANION_PORT" +
                " to a free port, and try again; " + server_log};
  }
  if (StartsWith(reason, "QUILLON did not answer") || StartsWith(reason, "QUILLON failed")) {
    return {what, "check that " + root + " holds QUILLON/Server and RenderEngine (ORVEL_INSTALL_PATH), that " +
                      "/usr/bin/python3 has numpy, scipy and msgpack (run scripts/setup.sh), that nothing else uses " +
                      "port " + port + ", and read the effect's log; " + server_log};
  }
  if (StartsWith(reason, "No pictures captured") || StartsWith(reason, "Nothing sent")) {
    return {what, "give a reference and a style picture that both show real content"};
  }
  if (StartsWith(reason, "Invalid LUT") || StartsWith(reason, "Unreadable answer")) {
    return {what, "the companion server's answer cannot be used; " + server_log};
  }
  return {what, "check that both pictures show real content; " + server_log};
}

GradedOutput OutputFor(const std::string& out) {
  if (host::IsClipFileName(out)) {
    const fs::path clip = fs::absolute(out);
    return {clip.parent_path(), clip};
  }
  return {out, std::nullopt};
}

std::string FrameName(std::size_t index, int bits) {
  char name[64];
  std::snprintf(name, sizeof name, "graded_%04zu.%s", index, bits == 32 ? "tif" : "png");
  return name;
}

fs::path CubeFileFor(const GradedOutput& output, const std::string& layer_name, bool premiere) {
  return fs::absolute(output.folder / ((premiere ? std::string("LUT") : fs::path(layer_name).stem().string()) + ".cube"));
}

namespace {

// graded_<number>.png or .tif: a graded frame written into a folder, in
// this run or an earlier one.
bool IsGradedFrameName(const std::string& name) {
  const std::string prefix = "graded_";
  const std::size_t dot = name.rfind('.');
  if (name.rfind(prefix, 0) != 0 || dot == std::string::npos || dot < prefix.size() + 4) return false;
  const std::string extension = name.substr(dot);
  return (extension == ".png" || extension == ".tif") &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                     name.begin() + static_cast<std::ptrdiff_t>(dot), [](char c) { return c >= '0' && c <= '9'; });
}

// Graded frames already in the output folder that `frames` frames do not
// write.
std::vector<fs::path> EarlierGradedFrames(const GradedOutput& output, std::size_t frames, int bits) {
  std::vector<fs::path> earlier;
  if (output.clip) return earlier;
  std::error_code failure;
  for (const fs::directory_entry& entry : fs::directory_iterator(output.folder, failure)) {
    const std::string name = entry.path().filename().string();
    if (!IsGradedFrameName(name)) continue;
    const std::size_t index = std::strtoull(name.c_str() + std::strlen("graded_"), nullptr, 10);
    if (index >= frames || name != FrameName(index, bits)) earlier.push_back(entry.path());
  }
  std::sort(earlier.begin(), earlier.end());
  return earlier;
}

}  // namespace

std::vector<host::RunFile> ReferenceInputs(const ReferenceFrames& frames, const std::string& reference) {
  std::vector<host::RunFile> inputs;
  for (const fs::path& file : frames.Files()) inputs.push_back({"the reference", file});
  std::error_code failure;
  if (fs::is_directory(reference, failure)) inputs.push_back({"the reference folder", reference});
  return inputs;
}

std::vector<host::RunFile> GradedFrameFiles(const GradedOutput& output, std::size_t frames, int bits) {
  std::vector<host::RunFile> files;
  for (std::size_t i = 0; i < std::max<std::size_t>(frames, 1); ++i) {
    files.push_back({"the graded frame", output.folder / FrameName(i, bits)});
  }
  for (const fs::path& earlier : EarlierGradedFrames(output, frames, bits)) {
    files.push_back({"the graded frame of an earlier run (removed once this one is done)", earlier});
  }
  return files;
}

std::vector<host::RunFile> PlannedOutputs(const GradedOutput& output, std::size_t frames, int bits,
                                          const fs::path& cube) {
  std::vector<host::RunFile> outputs;
  if (output.clip) {
    outputs.push_back({"the graded clip", *output.clip});
  } else {
    outputs.push_back({"the output folder", output.folder});
    const std::vector<host::RunFile> graded = GradedFrameFiles(output, frames, bits);
    outputs.insert(outputs.end(), graded.begin(), graded.end());
  }
  outputs.push_back({"the LUT", cube});
  outputs.push_back({"the effect panel", output.folder / kPanelFileName});
  outputs.push_back({"the comparison", output.folder / kCompareFileName});
  return outputs;
}

void RemoveEarlierGradedFrames(const GradedOutput& output, std::size_t frames, int bits) {
  std::size_t removed = 0;
  for (const fs::path& earlier : EarlierGradedFrames(output, frames, bits)) {
    std::error_code failure;
    if (fs::remove(earlier, failure)) ++removed;
  }
  if (removed > 0) {
    std::printf("    removed %zu graded frame(s) an earlier run left in %s\n", removed, output.folder.string().c_str());
  }
}

bool KeepFrameAsWorld(host::Project& project, A_long layer, int bits, std::string& error) {
  if (project.LayerWorld(layer, bits) == nullptr) {
    error = "the reference layer holds no picture";
    return false;
  }
  host::OwnedWorld world = project.TakeLayerWorld(layer, bits);
  return project.ReplaceLayerWorld(layer, world, bits, error);
}

namespace {

// Frames of a graded clip are rendered in bands of this many rows, each
// band written into the clip before the next is rendered: at 2160p a band
// of a float world is 4 MB against 133 MB for the whole rendered frame.
constexpr A_long kBandRows = 64;

// The rows of the bands a graded frame is rendered in: `wanted` when every
// frame the instance renders is the stored LUT's result, pixel by pixel,
// else 0 (the frame whole). That takes an effect that declared its pixels
// independent of each other, a stored LUT and no error text: the effect's
// other frames are cards laid out over the whole frame, which bands would
// draw once per band. The connection card follows only a start of the
// companion that no request answered since; the stored LUT came from Match
// Here's answer (or from a shot whose Match Here was answered), and a frame
// with a LUT sends no request.
A_long GradingBandRows(host::Host& host, host::Project& project, host::ProjectEffect& effect, A_long wanted) {
  if (!host::RendersInBands(host)) return 0;
  LockedRecord record(host, project, effect);
  const bool through_lut =
      record.get() != nullptr && record.get()->lut_valid == 1 && record.get()->error_text[0] == '\0';
  return through_lut ? wanted : 0;
}

// Pictures graded in bands of `band_rows` rows from file to file (see
// RenderAllFrames).
bool RenderPicturesInBands(host::Host& host, host::Project& project, host::ProjectEffect& effect,
                           ReferenceFrames& frames, int bits, const GradedOutput& output, int band_rows,
                           const std::function<void(const GradedRows&)>& seen, RenderedFrames& rendered,
                           std::string& error) {
  rendered = {};
  if (GradingBandRows(host, project, effect, band_rows) == 0) {
    // The layer holds the picture Match Here saw (shrunk past the budget),
    // so there is no whole route to fall back on.
    error =
        "the pictures cannot be graded in bands of rows: the effect does not render them pixel by pixel "
        "through its LUT, and whole they need more memory than this run may take";
    return false;
  }
  if (!project.PrepareLayerWorlds(effect, bits, error)) return false;
  const PF_PixelFormat format = project.WorldFormat(bits);
  host::FrameResult frame;
  for (const fs::path& picture : frames.Files()) {
    host::PictureRows rows;
    host::PictureWriter writer;
    const std::string which = "frame " + std::to_string(rendered.count);
    if (!rows.Open(picture, error) ||
        !writer.Open(output.folder / FrameName(rendered.count, bits), rows.Width(), rows.Height(), bits, error)) {
      return false;
    }
    host::RgbaImage band;
    for (int first_row = 0; first_row < rows.Height(); first_row += band.height) {
      if (const std::string stopped = StopMessage(); !stopped.empty()) {
        error = stopped;
        return false;
      }
      if (!rows.Next(band_rows, band, error)) return false;
      const host::OwnedWorld input = host::WorldFromImage(band, format);
      if (!project.RenderOver(effect, bits, input, {}, frame, error)) {
        error = which + ": " + error;
        return false;
      }
      if (frame.result != PF_Err_NONE) {
        error = which + ": the render failed: " + ErrorName(frame.result);
        return false;
      }
      if (!writer.Write(host::ImageFromWorld(frame.output.World(), frame.output.Format()), error)) return false;
      seen({rendered.count, frame.output.World(), frame.output.Format(), first_row, rows.Height()});
    }
    if (!writer.Commit(error)) return false;
    ++rendered.count;
  }
  return true;
}

// Renders one band of rows (a world of the render's depth, rows `top` on)
// of frame `frame` over the instance; a failed render says which frame.
bool RenderBand(host::Project& project, host::ProjectEffect& effect, int bits, const host::OwnedWorld& rows,
                std::size_t frame, host::FrameResult& band, std::string& error) {
  const std::string which = "frame " + std::to_string(frame) + ": ";
  if (!project.RenderOver(effect, bits, rows, {}, band, error)) {
    error = which + error;
    return false;
  }
  if (band.result != PF_Err_NONE) {
    error = which + "the render failed: " + ErrorName(band.result);
    return false;
  }
  return true;
}

// A clip's frames graded through the LUT band by band: each frame is
// decoded into the reader's samples (8 or 16 bits per channel) and each
// band of rows becomes a world of the render's depth only while it is
// rendered and encoded, so no world of the whole frame is held beside the
// encoder (133 MB at 2160p in float). The reference layer's world (the
// matched frame) goes first. A band is a frame of its own, as
// RenderEffectBands makes it: the same bytes as the whole frame.
bool RenderClipInBands(host::Project& project, host::ProjectEffect& effect, A_long reference_layer,
                       host::ClipReader& clip, int bits, host::ClipWriter& writer, A_long band_rows,
                       const std::function<void(const GradedRows&)>& seen, RenderedFrames& rendered,
                       std::string& error) {
  if (!project.PrepareLayerWorlds(effect, bits, error)) return false;
  project.TakeLayerWorld(reference_layer, bits);
  const PF_PixelFormat format = project.WorldFormat(bits);
  const A_long height = clip.Height();
  host::OwnedWorld rows;
  host::FrameResult band;
  for (; clip.ReadFrameSamples(error); ++rendered.count) {
    if (const std::string stopped = StopMessage(); !stopped.empty()) {
      error = stopped;
      return false;
    }
    for (A_long top = 0; top < height; top += band_rows) {
      if (!clip.FrameRows(top, std::min(band_rows, height - top), format, rows, error) ||
          !RenderBand(project, effect, bits, rows, rendered.count, band, error)) {
        return false;
      }
      const GradedRows graded{rendered.count, band.output.World(), band.output.Format(), top, height};
      if (!writer.WriteRows(graded.rows, graded.format, error, clip.LastFrameTime())) return false;
      seen(graded);
    }
  }
  return error.empty();
}

// Frames rendered whole, one after another through the same worlds: each
// becomes the reference layer's picture in turn (the cards the effect draws
// when it has no LUT are laid out over the whole frame).
bool RenderWholeFrames(host::Project& project, host::ProjectEffect& effect, A_long reference_layer,
                       ReferenceFrames& frames, int bits, const GradedOutput& output, host::ClipWriter& writer,
                       const std::function<void(const GradedRows&)>& seen, RenderedFrames& rendered,
                       std::string& error) {
  host::FrameResult frame;
  for (; NextFrame(project, reference_layer, frames, bits, error); ++rendered.count) {
    if (const std::string stopped = StopMessage(); !stopped.empty()) {
      error = stopped;
      return false;
    }
    if (!project.Render(effect, bits, {}, frame, error) || frame.result != PF_Err_NONE) {
      const std::string why = error.empty() ? "the render failed: " + ErrorName(frame.result) : error;
      error = "frame " + std::to_string(rendered.count) + ": " + why;
      return false;
    }
    const PF_EffectWorld& world = frame.output.World();
    const GradedRows graded{rendered.count, world, frame.output.Format(), 0, world.height};
    const bool written =
        output.clip ? writer.WriteRows(world, graded.format, error, frames.Clip()->LastFrameTime())
                    : host::WriteImageFile(output.folder / FrameName(rendered.count, bits),
                                           host::ImageFromWorld(world, graded.format), bits, error);
    if (!written) return false;
    seen(graded);
  }
  return error.empty();
}

}  // namespace

bool RenderAllFrames(host::Host& host, host::Project& project, host::ProjectEffect& effect, A_long reference_layer,
                     ReferenceFrames& frames, int bits, const GradedOutput& output, int picture_band_rows,
                     const std::function<void(const GradedRows&)>& seen, RenderedFrames& rendered,
                     std::string& error) {
  if (picture_band_rows > 0) {
    return RenderPicturesInBands(host, project, effect, frames, bits, output, picture_band_rows, seen, rendered, error);
  }
  host::ClipWriter writer;
  if (output.clip && !writer.Open(*output.clip, *frames.Clip(), error)) return false;
  if (!frames.Rewind(error)) return false;
  rendered = {};
  // A clip's frames are decoded, rendered and written band by band where
  // the bands put the frame together; pictures are written whole.
  const A_long band_rows = output.clip ? GradingBandRows(host, project, effect, kBandRows) : 0;
  if (band_rows > 0) {
    if (!RenderClipInBands(project, effect, reference_layer, *frames.Clip(), bits, writer, band_rows, seen, rendered,
                           error)) {
      return false;
    }
  } else if (!RenderWholeFrames(project, effect, reference_layer, frames, bits, output, writer, seen, rendered,
                                error)) {
    return false;
  }
  if (output.clip) {
    if (!writer.Finish(error)) return false;
    rendered.audio_note = writer.AudioNote();
    rendered.size_note = writer.SizeNote();
  }
  if (frames.Clip() != nullptr) rendered.leading_note = frames.Clip()->LeadingNote();
  return true;
}

SheetFrame::SheetFrame(int height, bool larger_only) : height_(height), larger_only_(larger_only) {}

bool SheetFrame::Add(const GradedRows& graded) {
  if (graded.top == 0) building_.emplace(graded.rows.width, graded.height, height_, larger_only_);
  building_->Add(graded.rows, graded.format);
  return graded.Ends();
}

host::RgbaImage SheetFrame::Take() {
  host::RgbaImage picture = building_->Take();
  building_.reset();
  return picture;
}

bool SaveLut(host::Host& host, host::ProjectEffect& effect, const fs::path& cube, std::string& error) {
  // This program is the user at the dialog: it answers with the path itself.
  ::setenv(platform::kSaveDialogAnswerVariable, cube.c_str(), 1);
  const host::CommandOutcome saved = PressOrChange(host, effect, PARAM_SAVE_LUT_BTN);
  ::unsetenv(platform::kSaveDialogAnswerVariable);
  PrintMisuses(saved.misuses);
  // The effect shows why the file could not be written (a full disk, ...);
  // an earlier file of that name stays as it was, so its presence says
  // nothing.
  if (saved.result != PF_Err_NONE || (saved.out_data.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) != 0 ||
      !fs::exists(cube)) {
    const std::string shown = saved.ReturnMessage();
    error = !shown.empty() ? shown : "Save LUT did not write " + cube.string() + " (" + ErrorName(saved.result) + ")";
    return false;
  }
  return true;
}

std::size_t CountLines(const fs::path& file) {
  std::ifstream in(file);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

}  // namespace cli
