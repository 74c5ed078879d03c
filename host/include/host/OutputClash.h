#pragma once

// No output is ever an input: before a command writes anything, every file
// it will write is compared with every file it reads by file identity
// (platform/FileIdentity.h), so that hard links, symbolic links and names
// such as "sub/../clip.mp4" are caught as well as the same name.
//
//   const std::string clash = host::FindOutputClash(
//       {{"the reference", "shot.mp4"}, {"the style picture", "look.png"}},
//       {{"the graded clip", "shot.mp4"}, {"the comparison", "out/compare.png"}});
//   if (!clash.empty()) return Fail(clash);  // nothing written yet

#include <filesystem>
#include <string>
#include <vector>

namespace host {

// A file a command reads or writes, with the words that name it for the
// user ("the reference", "the comparison").
struct RunFile {
  std::string role;
  std::filesystem::path path;
};

// What is wrong, naming both files, or empty when nothing clashes: an
// output that is the same file as an input, or two outputs that are the
// same file (or, not existing yet, the same name once "." and ".." and
// symbolic links of their folders are resolved).
std::string FindOutputClash(const std::vector<RunFile>& inputs, const std::vector<RunFile>& outputs);

}  // namespace host
