/*
 * Grades several references to one style picture, shot after shot, in one effect session.
 * RunShotSet expands and plans the shots, refuses a run whose outputs would overwrite an input,
 * reads the style once for the contact sheet, then launches the companion server and loads the
 * effect. GradeShot builds a fresh project per shot, applies the effect, gets a LUT through
 * GiveLut and renders every frame; the SetRun passed along carries the host, options, progress
 * and, with --one-lut, the first match's stored state record. A shot's failure stays in its row,
 * and a summary table and shots.png end the run.
 */
#include "ShotSet.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "CompanionServer.h"
#include "ComparisonSheet.h"
#include "EffectSession.h"
#include "HostNames.h"
#include "OutputFolder.h"
#include "Params.h"
#include "Progress.h"
#include "ReferenceFrames.h"
#include "ShotList.h"
#include "ShotSummary.h"
#include "StoredStateRecord.h"
#include "host/Host.h"
#include "host/Project.h"
#include "host/OutputClash.h"
#include "host/RegularFile.h"
#include "host/VideoClip.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// shots.png's rows: small enough for a dozen shots on one sheet.
constexpr int kContactRowHeight = 180;
constexpr const char* kContactSheetName = "shots.png";
constexpr const char* kSharedLutName = "shots.cube";

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// What every shot of the set shares.
struct SetRun {
  host::Host& host;
  const MatchOptions& options;
  host::RgbaImage style_thumbnail;
  Progress& progress;
  std::size_t frames_done = 0;  // by the shots before, for the bar
  // --one-lut: the stored state record of the shot matched first, given to
  // the others as a copied effect would carry it.
  std::optional<std::vector<unsigned char>> shared_record;
};

struct ShotOutcome {
  ShotRow row;
  host::RgbaImage source, graded;  // the matched frame before and after, small
};

// Clearing the progress bar first keeps the line from being printed into it.
void Say(Progress& progress, const std::string& line) {
  progress.Clear();
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Match Here on the shot, or with --one-lut after the first match the
// shared record; the LUT is saved unless it is the shared one again.
std::optional<std::string> GiveLut(SetRun& set, host::Project& project, host::ProjectEffect& effect,
                                   const ShotPlan& plan, const std::string& label) {
  // With a shared record no Match Here is pressed and no LUT saved: the first shot's record bytes
  // are copied over this effect's.
  if (set.shared_record) {
    LockedRecord record(set.host, project, effect);
    if (record.get() == nullptr) return "the effect holds no stored state record";
    // Exactly sizeof(StoredStateRecord) bytes are copied, the size captured when the record was
    // shared.
    std::memcpy(static_cast<void*>(record.get()), set.shared_record->data(), sizeof(StoredStateRecord));
    return std::nullopt;
  }
  const host::CommandOutcome matched =
      PressMatchHere(set.host, effect, set.progress, label + ": matching (waiting on the companion server)");
  PrintMisuses(matched.misuses);
  {
    LockedRecord record(set.host, project, effect);
    if (record.get() == nullptr) return "the effect holds no stored state record";
    // lut_valid other than 1 means the match produced no LUT; the reason comes from the command's
    // result and the record.
    if (record.get()->lut_valid != 1) return CompanionFailure(matched.result, *record.get()).what;
    // The record is copied while it is still locked, and only after a valid LUT.
    if (set.options.one_lut) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(record.get());
      set.shared_record.emplace(bytes, bytes + sizeof(StoredStateRecord));
    }
  }
  // With --one-lut the table is saved once as shots.cube in the out folder, the parent of every
  // plan's cube.
  const fs::path cube = set.options.one_lut ? plan.cube.parent_path() / kSharedLutName : plan.cube;
  std::string error;
  if (!SaveLut(set.host, effect, cube, error)) return error;
  if (set.options.one_lut) {
    Say(set.progress, "==> One LUT for every shot: matched on " + plan.name + ", saved as " + cube.string());
  }
  return std::nullopt;
}

// One shot from its reference to its graded output; a failure is kept in
// the row with its reason.
ShotOutcome GradeShot(SetRun& set, const ShotPlan& plan, const std::string& label) {
  const Clock::time_point started = Clock::now();
  ShotOutcome shot;
  shot.row.name = plan.name;
  // Fills the row's reason and elapsed time and returns the shot with done still false.
  const auto failed = [&](const std::string& reason) {
    shot.row.result = reason;
    shot.row.seconds = SecondsSince(started);
    return shot;
  };
  const MatchOptions& options = set.options;
  std::string error;
  ReferenceFrames frames;
  if (!frames.Open(plan.reference.string(), error)) return failed(error);
  MatchMemoryPlan memory;
  // The memory plan gives the shrink factors for reference and style and the band rows used in
  // rendering.
  if (!PlanMatchMemory(frames, options.style, options.bits, memory, error)) return failed(error);
  if (!memory.note.empty()) Say(set.progress, "    note: " + memory.note);
  // Gone again when the shot fails before writing into it.
  OutputFolder folder;
  // A clip shot writes one clip, so only frame shots need their folder made.
  if (!plan.graded_clip && !folder.Make(plan.graded_folder)) {
    return failed("cannot create the folder " + plan.graded_folder.string());
  }
  // The shrink must be set before ReadPicked so the match frame is read shrunk as well.
  frames.ShrinkPictures(memory.reference_shrink);
  host::RgbaImage match_frame;
  // ReadPicked stores the frame number it reached into the row's match_frame.
  if (!frames.ReadPicked(options.match_frame, match_frame, shot.row.match_frame, error)) {
    return failed("cannot read the reference: " + error);
  }
  // The thumbnail is taken before match_frame is moved into the layer.
  shot.source = Thumbnail(match_frame, kContactRowHeight);

  host::Project project(set.host);
  const A_long reference = project.AddLayer(std::move(match_frame), frames.LayerName());
  A_long style = 0;
  if (!AddStyleLayer(project, options.style, memory.style_shrink, style, error)) {
    return failed("cannot read the style picture: " + error);
  }
  std::size_t index = 0;
  if (!project.ApplyEffect(reference, index, error)) return failed("cannot apply the effect: " + error);
  host::ProjectEffect& effect = project.Effects()[index];
  // At least 1 frame, so an unknown clip length still gives a composition.
  BuildComposition(set.host, project, reference, style, effect, std::max<std::size_t>(frames.CountEstimate(), 1),
                   options.bits);
  // Each step runs only if the ones before succeeded, and the failing one leaves its reason in
  // error; KeepFrameAsWorld is needed only for clips.
  if (!project.SetLayerParam(effect, PARAM_STYLE_LAYER, style, error) ||
      (frames.IsClip() && !KeepFrameAsWorld(project, reference, options.bits, error)) ||
      !project.PrepareLayerWorlds(effect, options.bits, error)) {
    return failed(error);
  }
  // The style layer change must go through before the LUT is asked for.
  const host::CommandOutcome changed = PressOrChange(set.host, effect, PARAM_STYLE_LAYER);
  PrintMisuses(changed.misuses);
  if (changed.result != PF_Err_NONE) return failed("the style layer change failed: " + ErrorName(changed.result));
  if (const std::optional<std::string> failure = GiveLut(set, project, effect, plan, label)) return failed(*failure);

  // Intensity is set after the LUT is in place and before the frames are rendered.
  project.SetFloatParam(effect, PARAM_INTENSITY, options.intensity);
  set.progress.Label(label);
  RenderedFrames rendered;
  const GradedOutput output{plan.graded_folder, plan.graded_clip};
  SheetFrame graded_frame(kContactRowHeight);
  const bool graded = RenderAllFrames(
      set.host, project, effect, reference, frames, options.bits, output, memory.band_rows,
      [&](const GradedRows& rows) {
        // Only the match frame's rows build the graded thumbnail, taken once Add reports it
        // complete.
        if (rows.frame == shot.row.match_frame && graded_frame.Add(rows)) shot.graded = graded_frame.Take();
        // The bar counts frames across all shots, advancing as each frame's last rows arrive.
        if (rows.Ends()) set.progress.Frame(set.frames_done + rows.frame + 1);
      },
      rendered, error);
  // Added even when rendering failed, so later shots' progress starts past the frames already
  // done.
  set.frames_done += rendered.count;
  if (!graded) return failed(error);
  // Leftover frames from an earlier run are removed only now, since one of them may have been an
  // input.
  RemoveEarlierGradedFrames(output, rendered.count, options.bits);
  shot.row.done = true;
  shot.row.frames = rendered.count;
  // Both distances are measured against the same style thumbnail, so before and after can be
  // compared.
  shot.row.before = ColourDistance(shot.source, set.style_thumbnail);
  shot.row.after = ColourDistance(shot.graded, set.style_thumbnail);
  // Appending an empty part gives a folder a trailing separator, as in "still/".
  const fs::path written = plan.graded_clip ? plan.graded_clip->filename() : plan.graded_folder.filename() / "";
  // With --one-lut the shot names no table of its own.
  shot.row.result = written.string() + (options.one_lut ? "" : ", " + plan.cube.filename().string());
  for (const std::string& note : {rendered.leading_note, rendered.size_note, rendered.audio_note}) {
    if (!note.empty()) shot.row.result += " (" + note + ")";
  }
  shot.row.seconds = SecondsSince(started);
  return shot;
}

// Per shot graded: its source frame, graded frame and the style.
bool WriteContactSheet(const fs::path& path, const std::vector<ShotOutcome>& shots, const SetRun& set,
                       std::string& error) {
  std::vector<std::vector<LabelledPicture>> rows;
  for (const ShotOutcome& shot : shots) {
    // Failed shots have no graded thumbnail and get no row.
    if (!shot.row.done) continue;
    rows.push_back({{shot.row.name + " (frame " + std::to_string(shot.row.match_frame) + ")", shot.source},
                    {"Graded", shot.graded},
                    {"Style", set.style_thumbnail}});
  }
  // With no graded shot nothing is written and this still counts as success.
  return rows.empty() || WritePictureRows(path, rows, kContactRowHeight, error);
}

// What a set reads and writes, named for the user, checked for clashes
// before anything is written; and the frames it expects to grade.
struct SetFiles {
  std::vector<host::RunFile> inputs, outputs;
  std::size_t expected_frames = 0;
};

// Each reference is opened here only to list the files it reads and estimate its frames; one that
// will not open is listed by its own path, and its error is left for GradeShot to report.
SetFiles FilesOf(const std::vector<ShotPlan>& plans, const std::vector<fs::path>& lists, const MatchOptions& options) {
  SetFiles files;
  for (const fs::path& list : lists) files.inputs.push_back({"the list", list});
  files.inputs.push_back({"the style picture", options.style});
  const fs::path out = options.out;
  files.outputs.push_back({"the output folder", out});
  files.outputs.push_back({"the contact sheet", out / kContactSheetName});
  if (options.one_lut) files.outputs.push_back({"the LUT", out / kSharedLutName});
  for (const ShotPlan& plan : plans) {
    ReferenceFrames frames;
    std::string unread;  // reported when the shot is graded
    // One frame is counted when the length is unknown or the reference does not open.
    std::size_t expected = 1;
    if (frames.Open(plan.reference.string(), unread)) {
      const std::vector<host::RunFile> read = ReferenceInputs(frames, plan.reference.string());
      files.inputs.insert(files.inputs.end(), read.begin(), read.end());
      expected = std::max<std::size_t>(frames.CountEstimate(), 1);
    } else {
      files.inputs.push_back({"the reference", plan.reference});
    }
    files.expected_frames += expected;
    if (plan.graded_clip) {
      files.outputs.push_back({"the graded clip", *plan.graded_clip});
    } else {
      files.outputs.push_back({"the folder of graded frames", plan.graded_folder});
      // The graded frames an earlier run left there are removed after the
      // shot: one of them may be an input.
      const std::vector<host::RunFile> graded = GradedFrameFiles({plan.graded_folder, std::nullopt}, expected, options.bits);
      files.outputs.insert(files.outputs.end(), graded.begin(), graded.end());
    }
    if (!options.one_lut) files.outputs.push_back({"the LUT", plan.cube});
  }
  return files;
}

}  // namespace

int RunShotSet(const MatchOptions& options) {
  std::string error;
  std::vector<fs::path> references, lists;
  if (!ExpandReferences(options.references, references, lists, error)) {
    return RefuseMatch({error, "give --reference pictures, folders, clips or @LIST files naming them one a line"});
  }
  // A set needs a folder for --out, since each shot writes its own clip or frames into it.
  if (host::IsClipFileName(options.out)) {
    return RefuseMatch({"with several references --out names a folder, not the clip " + options.out,
                        "give --out a folder: each shot's graded clip or frames go into it, named after the shot"});
  }
  const fs::path out = options.out;
  const std::vector<ShotPlan> plans = PlanShots(references, out);
  const fs::path sheet = out / kContactSheetName;
  const SetFiles files = FilesOf(plans, lists, options);
  // The clash check runs before the output folder is created, so a refused run writes nothing.
  const std::string clash = host::FindOutputClash(files.inputs, files.outputs);
  if (!clash.empty()) return RefuseMatch({clash, "give --out a folder that holds none of the inputs"});
  if (!host::IsRegularFile(options.style, error)) {
    return RefuseMatch({"the style picture " + error, "give --style a picture (JPEG, PNG, TIFF, EXR, DPX, ...)"});
  }
  Progress progress(options.quiet);
  host::HostConfig config;
  config.appl_id = options.premiere ? PF_APPL_ID_PREMIERE : PF_APPL_ID_AFTER_EFFECTS;
  EffectSession session(config);
  SetRun set{session.Host(), options, {}, progress, 0, std::nullopt};
  {
    // Each shot reads the style for its own layer, whole or shrunk as its
    // memory plan says; the set keeps only the sheet's copy.
    host::RgbaImage style;
    if (!ReadStyleForSheet(options.style, options.bits, style, error)) {
      return RefuseMatch({"cannot read the style picture: " + error, "give a picture (JPEG, PNG, TIFF, EXR, DPX, ...)"});
    }
    set.style_thumbnail = Thumbnail(style, kContactRowHeight);
  }
  OutputFolder out_folder;  // gone again when the set fails before writing anything
  if (!out_folder.Make(out)) {
    return RefuseMatch({"cannot create the output folder " + out.string(), "choose a folder you can write to with --out"});
  }
  PointAtCompanion();
  // The server stays up for the whole set, until this function returns.
  const LaunchedServer server(options.keep_server);
  std::printf("==> Loading the effect %s into the stand-in host (%s)\n", options.library.c_str(),
              options.premiere ? "Premiere Pro" : "After Effects");
  if (!session.Start(options.library, error)) {
    return RefuseMatch({error, "build the effect (target tintora) or pass --library"});
  }
  std::printf("==> Grading %zu shot(s) to the style %s into %s\n", plans.size(), options.style.c_str(), out.c_str());
  std::fflush(stdout);

  const Clock::time_point started = Clock::now();
  progress.Start(files.expected_frames);
  std::vector<ShotOutcome> shots;
  std::size_t failures = 0;
  // A stop request is checked before each shot; a shot already under way ends by its own checks.
  for (std::size_t i = 0; i < plans.size() && StopMessage().empty(); ++i) {
    // "2/6 shots done, cam3.mp4": the shots finished and the one under way.
    const std::string label = std::to_string(i) + "/" + std::to_string(plans.size()) + " shots done, " + plans[i].name;
    shots.push_back(GradeShot(set, plans[i], label));
    const ShotRow& row = shots.back().row;
    failures += row.done ? 0 : 1;
    Say(progress, "    " + row.name + ": " + (row.done ? "graded, " : "FAILED: ") + row.result);
  }
  progress.Label("");
  progress.Finish(set.frames_done);
  // A stopped set draws no contact sheet of the shots it did not reach.
  if (const std::string stopped = StopMessage(); !stopped.empty()) return RefuseMatch({stopped, ""});

  std::vector<ShotRow> rows;
  for (const ShotOutcome& shot : shots) rows.push_back(shot.row);
  std::printf("==> Summary (distance to the style: how far the colours are from the style's, in 8-bit levels)\n%s",
              SummaryTable(rows).c_str());
  // The sheet is drawn even when some shots failed, from the graded ones only.
  const bool sheet_written = WriteContactSheet(sheet, shots, set, error);
  if (!sheet_written) {
    std::printf("    FAILED: %s\n", error.c_str());
  } else if (failures < plans.size()) {
    std::printf("==> Contact sheet: %s\n", sheet.c_str());
  }
  std::printf("==> Done: %zu of %zu shot(s) graded in %.1f s; results in %s\n", plans.size() - failures, plans.size(),
              SecondsSince(started), fs::absolute(out).c_str());
  // 0 only when every shot was graded and the sheet was written; earlier refusals return
  // RefuseMatch's status.
  return failures == 0 && sheet_written ? 0 : kSomeShotsFailed;
}

}  // namespace cli
