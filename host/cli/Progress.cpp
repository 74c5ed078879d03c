/*
 * Draws terminal feedback on standard error, and does nothing at all when shown_ is false. Spin
 * runs the work on the calling thread while a second thread redraws a spinner. Start, Frame and
 * Finish redraw the bar, at most once per kRedrawEvery unless forced. Start, Label and Clear reset
 * the last-drawn time, so the next Frame draws at once.
 */
#include "Progress.h"

#include <cmath>
#include <cstdio>
#include <thread>

#include "platform/Terminal.h"

namespace cli {

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;

std::string Clock(double seconds) {
  // Rounded to whole seconds before splitting: 125.6 s gives "2:06".
  const long whole = static_cast<long>(std::lround(seconds));
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  return text;
}

void ClearLine() {
  // A carriage return followed by the ANSI erase-to-end-of-line sequence blanks the current line
  // in place.
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
}

}  // namespace

std::string ProgressLine(std::size_t done, std::size_t expected, double seconds) {
  const double fps = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  std::string line = "[";
  // The total never falls below done, so the bar cannot overfill: 12 done of 10 expected shows
  // "12/12" and a full bar.
  const std::size_t total = expected > done ? expected : done;
  // For example, 12 done of 240 fills 30 * 12 / 240 = 1 cell. The product is formed before the
  // division, so partial progress is not lost to rounding.
  const int filled = total == 0 ? 0 : static_cast<int>(kBarWidth * done / total);
  line += std::string(static_cast<std::size_t>(filled), '#') +
          std::string(static_cast<std::size_t>(kBarWidth - filled), '.');
  char text[128];
  std::snprintf(text, sizeof text, "] %zu/%zu frames  %.1f fps", done, total, fps);
  line += text;
  // The time left is the remaining frames divided by the rate: 228 frames at 24 fps is 9.5 s,
  // which shows as "0:10".
  if (fps > 0 && total > done)
    line += "  " + Clock(static_cast<double>(total - done) / fps) + " left";
  return line;
}

Progress::Progress(bool quiet)
    : shown_(!quiet && platform::IsTerminal(platform::StandardStream::Error)) {}

void Progress::Spin(const std::string& label, const std::function<void()>& work) {
  if (!shown_) {
    work();
    return;
  }
  std::atomic<bool> running{true};
  const auto started = std::chrono::steady_clock::now();
  std::thread spinner([&] {
    static const char kFaces[] = {'|', '/', '-', '\\'};
    for (unsigned turn = 0; running.load(); ++turn) {
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      std::fprintf(stderr, "\r%c %s %.1f s", kFaces[turn % 4], label.c_str(), seconds);
      std::fflush(stderr);
      std::this_thread::sleep_for(kRedrawEvery);
    }
  });
  // Stop's destructor ends and joins the spinner even when work throws. The join must come first
  // because the thread holds references to running and label.
  struct Stop {
    std::atomic<bool>& running;
    std::thread& spinner;
    ~Stop() {
      running = false;
      spinner.join();
      ClearLine();
    }
  } stop{running, spinner};
  work();
}

void Progress::Start(std::size_t expected_frames) {
  expected_ = expected_frames;
  started_ = std::chrono::steady_clock::now();
  // A zero time point makes the next unforced Draw pass the throttle.
  drawn_ = {};
  if (shown_) Draw(0, true);
}

void Progress::Frame(std::size_t done) {
  if (shown_) Draw(done, false);
}

void Progress::Finish(std::size_t done) {
  if (!shown_) return;
  Draw(done, true);  // the finished bar stays on its line
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void Progress::Label(const std::string& label) {
  // Two spaces separate a label from the bar; an empty label adds nothing.
  label_ = label.empty() ? label : label + "  ";
  drawn_ = {};
}

void Progress::Clear() {
  if (!shown_) return;
  ClearLine();
  drawn_ = {};
}

void Progress::Draw(std::size_t done, bool force) {
  const auto now = std::chrono::steady_clock::now();
  // Unforced draws closer together than kRedrawEvery are skipped, so a fast render does not flood
  // the terminal.
  if (!force && now - drawn_ < kRedrawEvery) return;
  drawn_ = now;
  const double seconds = std::chrono::duration<double>(now - started_).count();
  std::fprintf(stderr, "\r%s%s\033[K", label_.c_str(), ProgressLine(done, expected_, seconds).c_str());
  std::fflush(stderr);
}

}  // namespace cli
