#pragma once

// Progress of tintora-host's long steps, drawn on standard error while it
// is a terminal (never into a file or a pipe) and not silenced by --quiet:
// a spinner with the elapsed time while Match Here waits on the companion,
// a bar with frames done, frames per second and the time left while frames
// render. The summaries stay on standard output.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace cli {

class Progress {
 public:
  explicit Progress(bool quiet);

  bool Shown() const { return shown_; }
  // Runs `work` on this thread with a spinner and the elapsed time beside
  // `label`; the line is cleared when it ends.
  void Spin(const std::string& label, const std::function<void()>& work);
  // Frames: call Start once, Frame after each frame, Finish at the end
  // (the finished bar stays).
  void Start(std::size_t expected_frames);
  void Frame(std::size_t done);
  void Finish(std::size_t done);
  // Text shown before the bar (the shot of a set being graded); the bar is
  // drawn again with it at the next frame.
  void Label(const std::string& label);
  // Clears the bar's line so that a line printed next starts clean.
  void Clear();

 private:
  void Draw(std::size_t done, bool force);

  bool shown_;
  std::size_t expected_ = 0;
  std::string label_;
  std::chrono::steady_clock::time_point started_, drawn_;
};

// "[#######.......]  12/240 frames  24.1 fps  0:09 left": the bar's text.
std::string ProgressLine(std::size_t done, std::size_t expected, double seconds);

}  // namespace cli
