#pragma once

// The shots of tintora-host match with several references: each reference
// named on the command line or in an @list file, and where its graded
// output goes in the --out folder, named after it:
//
//   cam1.mp4      -> <out>/cam1.mp4 (the reference's container) and <out>/cam1.cube
//   still.jpg     -> <out>/still/graded_0000.png and <out>/still.cube
//   frames/       -> <out>/frames/graded_0000.png ... and <out>/frames.cube
//
// Two references with one name (a/cam1.mp4, b/cam1.mp4, or cam1.mp4 and
// cam1.mov, whose tables would share cam1.cube) keep the name for the first
// in command-line order; the next get "-2", "-3", ... (cam1-2.mp4,
// cam1-2.cube). Names are compared without regard to case, as the file
// systems of Windows and macOS do.
//
// An @list file names one reference a line: a path relative to the list
// file's folder, or absolute. Empty lines and lines starting with "#" are
// skipped; a line's end (LF or CR LF) is not part of the name. A reference
// whose name starts with "@" is read as a list (write ./@name for a file).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct ShotPlan {
  std::filesystem::path reference;  // as named (relative to the list's folder resolved)
  std::string name;                 // the shot's name in the summary: the reference as named
  std::filesystem::path cube;       // <out>/<stem>.cube
  // Graded frames: a clip for a clip reference, numbered pictures in a
  // folder of their own otherwise.
  std::filesystem::path graded_folder;
  std::optional<std::filesystem::path> graded_clip;
};

// True when the references are a set (more than one, or an @list) rather
// than the one reference of the single match.
bool IsShotSet(const std::vector<std::string>& references);

// The references with every @list replaced by the ones it names. False
// (with the reason) when a list cannot be read or names nothing.
bool ExpandReferences(const std::vector<std::string>& references, std::vector<std::filesystem::path>& expanded,
                      std::vector<std::filesystem::path>& lists, std::string& error);

// Where each reference's results go in `out`.
std::vector<ShotPlan> PlanShots(const std::vector<std::filesystem::path>& references, const std::filesystem::path& out);

}  // namespace cli
