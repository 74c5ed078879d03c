#pragma once

// The steps of tintora-host match that every graded shot goes through, for
// one reference (MatchCommand.cpp) and for a set of them (ShotSet.cpp): the
// composition the effect sees, the parameter changes a user makes, the
// reason Match Here stored nothing, every frame rendered into the graded
// clip or pictures, and Save LUT with its dialog answered by this program.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ComparisonSheet.h"
#include "MatchOptions.h"
#include "Progress.h"
#include "ReferenceFrames.h"
#include "StoredStateRecord.h"
#include "host/Host.h"
#include "host/OutputClash.h"
#include "host/Project.h"

namespace cli {

// The message of a run that a stop request ended: "stopped by Ctrl-C
// (SIGINT)" or "stopped by a termination request (SIGTERM)"; empty while
// none came.
std::string StopMessage();
// The line the tool ends with after a stop request by `signal`:
// "tintora-host: stopped by Ctrl-C (SIGINT)[ <during>]; nothing unfinished
// was left under an output's name".
std::string StopLine(int signal, const std::string& during = {});

// A step that could not be done: what happened and what the user can do.
struct StepFailure {
  std::string what;
  std::string todo;
};

// Prints "tintora-host match: <what>" and what to do on standard error;
// returns the exit status of a command that could not run (2). Silent after
// a stop request: the stop is the reason, which the tool reports as it ends.
int RefuseMatch(const StepFailure& failure);

// The effect finds the companion through ORVEL_INSTALL_PATH; this build's
// own companion is the default.
void PointAtCompanion();
// The port the effect reaches the companion on: TINTORA_COMPANION_PORT, else
// 7007.
std::string CompanionPort();
// Why TINTORA_COMPANION_PORT cannot be used (it names no port: the effect
// would call 7007 instead, and the tool would look for the server it
// started under the wrong name); empty when it can, or is unset.
std::string UnusableCompanionPort();

// A button press or a parameter change on the effect's instance.
host::CommandOutcome PressOrChange(host::Host& host, host::ProjectEffect& effect, PF_ParamIndex index);
void PrintMisuses(const std::vector<std::string>& misuses);
// Presses Match Here with `label` beside the spinner. The effect waits on
// the companion server (starting it first when none runs) without looking
// for a stop request, so a request during the press ends the run at once:
// temporaries removed, the server the run started ended, StopLine printed.
host::CommandOutcome PressMatchHere(host::Host& host, host::ProjectEffect& effect, Progress& progress,
                                    const std::string& label);

// The composition After Effects would show: both layers from time 0 for
// `frames` frames at 24 frames per second, the playhead at the start, the
// effect on the reference layer. Any earlier composition is replaced.
void BuildComposition(host::Host& host, const host::Project& project, A_long reference, A_long style,
                      const host::ProjectEffect& effect, std::size_t frames, int bits);

// Match Here stored no LUT: what the effect recorded as the reason, and
// what to do about it; `waited` is how long the press took (0: not told).
StepFailure CompanionFailure(PF_Err result, const StoredStateRecord& record,
                             std::chrono::milliseconds waited = std::chrono::milliseconds{0});

// How a match holds its pictures within the memory budget. Pictures that
// fit are held whole (and graded as they always were); past the budget the
// style layer, and for pictures the reference layer, are read shrunk for
// Match Here, which samples them onto a small grid, and the reference's
// pictures are graded in bands of rows straight from file to file.
struct MatchMemoryPlan {
  int style_shrink = 1;      // the style layer is read shrunk by this on each side (1: whole)
  int reference_shrink = 1;  // the reference layer Match Here sees, the same
  int band_rows = 0;         // 0: frames graded whole; else pictures graded in bands of this many rows
  std::string note;          // what the user is told about it (empty for the whole route)
};

// The plan for a match from the sizes the reference's container or header
// and the style's header declare, nothing decoded; false with "... needs N GB
// of memory ..." when even the shrunk and banded route does not fit.
bool PlanMatchMemory(const ReferenceFrames& frames, const std::string& style, int bits, MatchMemoryPlan& plan,
                     std::string& error);

// The style layer of a match: the style picture, read shrunk by `shrink` on
// each side when the plan says so (the layer is named after the file).
bool AddStyleLayer(host::Project& project, const std::string& style, int shrink, A_long& layer, std::string& error);

// The style picture for a sheet beside the graded shots: read whole when
// the memory budget holds it by itself, else shrunk as Match Here would see
// it past the budget.
bool ReadStyleForSheet(const std::string& style, int bits, host::RgbaImage& picture, std::string& error);

// A picture as a sheet's row shows it: shrunk to `height` when it is higher
// (the full-size picture is not kept for the sheet).
host::RgbaImage SheetCopy(const host::RgbaImage& picture, int height);

// Where the graded frames go: a clip when `clip` is set (the .cube and
// the pictures go beside it), else numbered pictures in `folder`.
struct GradedOutput {
  std::filesystem::path folder;
  std::optional<std::filesystem::path> clip;
};

// A clip when --out names one, else a folder.
GradedOutput OutputFor(const std::string& out);
// graded_0007.png (graded_0007.tif at 32 bits).
std::string FrameName(std::size_t index, int bits);

// The fixed names of the pictures beside the graded frames.
inline constexpr const char* kPanelFileName = "panel.png";
inline constexpr const char* kCompareFileName = "compare.png";

// Where Save LUT is told to write: the reference layer's name (Premiere
// Pro: "LUT") with .cube, beside the graded frames.
std::filesystem::path CubeFileFor(const GradedOutput& output, const std::string& layer_name, bool premiere);

// The files one reference's frames are read from, named for the user (the
// folder of a sequence too: graded frames must not land among its frames).
std::vector<host::RunFile> ReferenceInputs(const ReferenceFrames& frames, const std::string& reference);
// The graded frames `frames` expected frames write into the output folder
// (one at least) and those of an earlier run that RemoveEarlierGradedFrames
// will remove.
std::vector<host::RunFile> GradedFrameFiles(const GradedOutput& output, std::size_t frames, int bits);
// Every file one match writes into `output` for `frames` expected frames:
// the graded clip, or the graded frames with the output folder and the
// graded frames of an earlier run that RemoveEarlierGradedFrames will
// remove; then the .cube, the panel and the comparison. Checked against
// the inputs with host::FindOutputClash before anything is written.
std::vector<host::RunFile> PlannedOutputs(const GradedOutput& output, std::size_t frames, int bits,
                                          const std::filesystem::path& cube);
// Removes the graded frames an earlier, longer run left in the output
// folder (graded_<n> that this run's `frames` did not write) and says how
// many went.
void RemoveEarlierGradedFrames(const GradedOutput& output, std::size_t frames, int bits);

struct RenderedFrames {
  std::size_t count = 0;
  std::string audio_note;    // why the graded clip has no audio (empty when it has, or none was wanted)
  std::string size_note;     // why its frames are a pixel larger than the source's (empty when they are not)
  std::string leading_note;  // why the source's first frames were left out (empty when none were)
};

// A clip's matched frame, given to the reference layer as a float picture,
// is kept only as the layer's world at the render's depth, as the frames
// after it are: the float picture goes (133 MB at 2160p). The layer shows
// the same pixels at that depth. Before PrepareLayerWorlds.
bool KeepFrameAsWorld(host::Project& project, A_long layer, int bits, std::string& error);

// Rows of a graded frame as they are rendered and written: rows `top` ..
// `top + rows.height` of frame `frame`, `height` rows high in all (a frame
// rendered whole comes as one band).
struct GradedRows {
  std::size_t frame;
  const PF_EffectWorld& rows;
  PF_PixelFormat format;
  A_long top, height;
  bool Ends() const { return top + rows.height == height; }
};

// Renders every reference frame through the matched instance into the
// graded output: each frame becomes the picture of the reference layer in
// turn. A graded clip's frames are rendered and written band by band when
// the instance renders them through its LUT (no whole rendered frame is
// held; the clip is the same to the byte). With `picture_band_rows` (a
// plan's band_rows) a reference of pictures is graded in bands of that many
// rows straight from file to file, each band read into a world of the
// render's depth, rendered over the matched instance and written before
// the next is read, so that no frame is held whole: the layer may then hold
// a shrunk picture. `seen` is called with each band after it is written. A
// stop request (Ctrl-C, SIGTERM) ends it after the frame or band in hand,
// as a failure: a graded clip is then dropped.
bool RenderAllFrames(host::Host& host, host::Project& project, host::ProjectEffect& effect, A_long reference_layer,
                     ReferenceFrames& frames, int bits, const GradedOutput& output, int picture_band_rows,
                     const std::function<void(const GradedRows&)>& seen, RenderedFrames& rendered,
                     std::string& error);

// A graded frame as a sheet shows it (cli::FrameThumbnail `height` high),
// made from the rows RenderAllFrames gives.
class SheetFrame {
 public:
  explicit SheetFrame(int height, bool larger_only = false);
  // Adds the frame's rows (its first rows start it anew); true with its
  // last rows: the picture is then ready to Take.
  bool Add(const GradedRows& graded);
  host::RgbaImage Take();

 private:
  int height_;
  bool larger_only_;
  std::optional<FrameThumbnail> building_;
};

// Presses Save LUT with the save dialog answered by this program with
// `cube`; false (with the reason) when the file was not written.
bool SaveLut(host::Host& host, host::ProjectEffect& effect, const std::filesystem::path& cube,
             std::string& error);

std::size_t CountLines(const std::filesystem::path& file);

}  // namespace cli
