/*
 * Turns the command line's references into shots: entries starting with "@" are read as list files
 * and replaced in place by the references they name, and each reference then gets output paths in
 * the --out folder derived from its file name. Names are made unique ignoring case, in order, so
 * the first of two same-named references keeps the plain name.
 */
#include "ShotList.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>

#include "host/Images.h"
#include "host/VideoClip.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

bool IsList(const std::string& reference) { return !reference.empty() && reference.front() == '@'; }

bool ReadList(const fs::path& list, std::vector<fs::path>& expanded, std::string& error) {
  std::ifstream in(list);
  if (!in) {
    error = "cannot read the list " + list.string();
    return false;
  }
  const fs::path folder = list.parent_path();
  std::size_t named = 0;
  for (std::string line; std::getline(in, line);) {
    // Dropping a trailing CR makes CR LF files give the same names as LF ones.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    const fs::path reference(line);
    // Relative lines are resolved against the list's folder, not the working directory.
    expanded.push_back(reference.is_absolute() ? reference : folder / reference);
    ++named;
  }
  // getline failing at the end of the file is normal; only bad() marks a read error.
  if (in.bad()) {
    error = "cannot read the list " + list.string();
    return false;
  }
  if (named == 0) {
    error = "the list " + list.string() + " names no reference";
    return false;
  }
  return true;
}

std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The reference's file name; a folder named with a trailing separator
// ("frames/") is named by its last component.
fs::path FileName(const fs::path& reference) {
  const fs::path name = reference.filename();
  // Example: "frames/" has an empty filename, so its parent path "frames" gives the name.
  return name.empty() ? reference.parent_path().filename() : name;
}

}  // namespace

bool IsShotSet(const std::vector<std::string>& references) {
  return references.size() > 1 || (references.size() == 1 && IsList(references.front()));
}

bool ExpandReferences(const std::vector<std::string>& references, std::vector<fs::path>& expanded,
                      std::vector<fs::path>& lists, std::string& error) {
  for (const std::string& reference : references) {
    if (!IsList(reference)) {
      expanded.emplace_back(reference);
      continue;
    }
    // The "@" is dropped; the list's own path is kept in lists so callers can count it as an
    // input.
    lists.emplace_back(reference.substr(1));
    if (!ReadList(lists.back(), expanded, error)) return false;
  }
  return true;
}

std::vector<ShotPlan> PlanShots(const std::vector<fs::path>& references, const fs::path& out) {
  std::vector<ShotPlan> plans;
  std::set<std::string> taken;
  for (const fs::path& reference : references) {
    const fs::path name = FileName(reference);
    const bool clip = host::IsClipFileName(name);
    // Only known clip and picture extensions are cut off; a folder or any other name is used
    // whole.
    const std::string stem = (clip || host::IsPictureFileName(name) ? name.stem() : name).string();
    std::string unique = stem;
    // Example: cam1.mp4 then CAM1.mov: "cam1" is already taken, so the second becomes "CAM1-2".
    for (int n = 2; !taken.insert(Lowered(unique)).second; ++n) unique = stem + "-" + std::to_string(n);
    // graded_folder starts as out and is replaced below only for non-clip references.
    ShotPlan plan{reference, reference.string(), out / (unique + ".cube"), out, std::nullopt};
    if (clip) {
      plan.graded_clip = out / (unique + name.extension().string());
    } else {
      plan.graded_folder = out / unique;
    }
    plans.push_back(std::move(plan));
  }
  return plans;
}

}  // namespace cli
