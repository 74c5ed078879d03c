#pragma once

// The output folder a match makes for its results. A run that fails before
// it has written anything there (the effect does not load, the companion
// gives no LUT, a stop request) leaves no empty folder behind: the folders
// it made, missing parents included, go again. A folder that was there
// before the run is never removed.

#include <filesystem>

namespace cli {

class OutputFolder {
 public:
  OutputFolder() = default;
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;
  // Removes what Make created when it holds no file.
  ~OutputFolder();

  // Creates `folder` with its missing parents; false when it is not a
  // folder afterwards.
  bool Make(const std::filesystem::path& folder);

 private:
  std::filesystem::path first_made_;  // the outermost folder Make created (empty when none)
};

}  // namespace cli
