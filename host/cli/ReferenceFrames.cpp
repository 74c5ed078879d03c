/*
 * Opens a reference as a folder of pictures, one picture or a clip, and serves its frames in order
 * through Next, with Rewind going back to the first. A clip is read through the host::ClipReader
 * in clip_, and pictures through the pictures_ list and the cursor next_; whether clip_ is set
 * decides the path every other method takes. ReadPicked turns a pick into a frame number, checks
 * it against the known length, then reads from the start up to that frame. Open must have
 * succeeded before anything else is called.
 */
#include "ReferenceFrames.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "MatchSteps.h"
#include "host/RegularFile.h"

namespace cli {

namespace fs = std::filesystem;

bool ReferenceFrames::Open(const std::string& reference, std::string& error) {
  reference_ = reference;
  std::error_code failure;
  if (fs::is_directory(reference, failure)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(reference, failure)) {
      if (entry.is_regular_file() && host::IsPictureFileName(entry.path()))
        pictures_.push_back(entry.path());
    }
    // Directory iteration has no fixed order, so sorting by path is what puts an image sequence in
    // name order.
    std::sort(pictures_.begin(), pictures_.end());
    if (pictures_.empty()) error = "the folder " + reference + " holds no pictures";
    return !pictures_.empty();
  }
  if (!host::IsRegularFile(reference, error)) {
    error = "the reference " + error;
    return false;
  }
  // For a clip pictures_ stays empty, which is why Files and LayerName fall back to reference_.
  if (host::IsClipFileName(reference)) {
    clip_ = std::make_unique<host::ClipReader>();
    return clip_->Open(reference, error);
  }
  // A single picture becomes a one-entry list and is then read like a folder of one.
  pictures_.push_back(reference);
  return true;
}

std::size_t ReferenceFrames::CountEstimate() const {
  // A negative estimate from the reader is clamped to 0, the value meaning unknown.
  return clip_ ? static_cast<std::size_t>(std::max<std::int64_t>(clip_->FrameCountEstimate(), 0))
               : pictures_.size();
}

std::vector<fs::path> ReferenceFrames::Files() const {
  return pictures_.empty() ? std::vector<fs::path>{reference_} : pictures_;
}

double ReferenceFrames::FramesPerSecond() const {
  // Pictures carry no rate of their own, so 24 frames a second is assumed for them.
  return clip_ ? clip_->FrameRate().PerSecond() : 24.0;
}

bool ReferenceFrames::FrameSize(int& width, int& height, std::string& error) const {
  if (clip_) {
    width = clip_->Width();
    height = clip_->Height();
    return true;
  }
  // Open only succeeds for pictures with at least one entry, so front() has a picture to read.
  return host::ReadPictureSize(pictures_.front(), width, height, error);
}

std::string ReferenceFrames::LayerName() const {
  return (pictures_.empty() ? reference_ : pictures_.front()).filename().string();
}

namespace {

// "2:05.3": a length in minutes and seconds.
std::string LengthText(double seconds) {
  char text[32];
  // Example: 125.3 seconds gives 2 minutes and 5.3 seconds; the width of 4 in %04.1f pads it to
  // "2:05.3".
  std::snprintf(text, sizeof text, "%d:%04.1f", static_cast<int>(seconds / 60),
                seconds - 60.0 * static_cast<int>(seconds / 60));
  return text;
}

}  // namespace

std::size_t ReferenceFrames::PickedIndex(const FramePick& pick) const {
  // Example: 2.5 s at 24 fps gives 60, frame 60; the added 1e-9 keeps a product landing just below
  // a whole number, such as 59.9999999, from falling to the frame before.
  return pick.frame ? *pick.frame
                    : static_cast<std::size_t>(std::floor(*pick.seconds * FramesPerSecond() + 1e-9));
}

bool ReferenceFrames::PickIsInside(const FramePick& pick, std::string& error) const {
  return PickInside(PickedIndex(pick), error);
}

bool ReferenceFrames::PickInside(std::size_t index, std::string& error) const {
  const std::string no_frame = "; there is no frame " + std::to_string(index) + " to match on";
  if (!clip_) {
    if (index < pictures_.size()) return true;
    error = (pictures_.size() == 1 ? "the reference is one picture"
                                   : "the reference folder holds " + std::to_string(pictures_.size()) + " pictures") +
            no_frame;
    return false;
  }
  // A count from the duration alone may be a frame short: the last one is
  // then looked for by decoding.
  const std::size_t count = CountEstimate();
  // Example: an estimated 100 frames not stated by the container accepts index 100 and refuses
  // 101.
  const std::size_t past_end = clip_->FrameCountIsStated() ? count : count + 1;
  // A count of 0 means unknown, so every index passes here and reading decides.
  if (count == 0 || index < past_end) return true;
  error = "the reference clip has " + std::string(clip_->FrameCountIsStated() ? "" : "about ") +
          std::to_string(count) + " frame(s) (" + LengthText(clip_->DurationSeconds()) + " long)" + no_frame;
  return false;
}

bool ReferenceFrames::ReadPicked(const FramePick& pick, host::RgbaImage& frame, std::size_t& index,
                                 std::string& error,
                                 const std::function<void(std::size_t, std::size_t)>& skipped) {
  index = PickedIndex(pick);
  if (!PickInside(index, error)) return false;
  // The seek always starts from frame 0, and a clip is reopened for it.
  if (!Rewind(error)) return false;
  // Pictures need no decoding on the way: next_ jumps to the picked index and the loop reads just
  // that one picture.
  if (!clip_) next_ = std::min(index, pictures_.size());  // pictures are read directly
  for (std::size_t i = next_; i <= index; ++i) {
    // A long seek ends at a stop request (Ctrl-C, SIGTERM).
    if (const std::string stopped = StopMessage(); !stopped.empty()) {
      error = stopped;
      return false;
    }
    // The callback gets (frame reached, target); frame 0 is never reported.
    if (skipped && i > 0) skipped(i, index);
    if (!Next(frame, error)) {
      // Next returns false with an empty error at the end, so the message is built here from the
      // frames actually found.
      if (error.empty()) {
        error = "the reference has " + std::to_string(i) + " frame(s); there is no frame " +
                std::to_string(index) + " to match on";
      }
      return false;
    }
  }
  // The clip's frames are read again from the start when graded: its
  // decoder's frames and the converted frame are not held meanwhile.
  return !clip_ || Rewind(error);
}

bool ReferenceFrames::Rewind(std::string& error) {
  next_ = 0;
  if (!clip_) return true;
  // Rewinding a clip replaces its reader with one opened afresh on reference_, dropping whatever
  // the old one held.
  clip_ = std::make_unique<host::ClipReader>();
  return clip_->Open(reference_, error);
}

bool ReferenceFrames::Next(host::RgbaImage& frame, std::string& error) {
  error.clear();
  if (clip_) return clip_->ReadFrame(frame, error);
  // Past the last picture is the end: false with the error left empty.
  if (next_ >= pictures_.size()) return false;
  const fs::path& picture = pictures_[next_++];
  // A shrink factor above 1 reads each picture already shrunk, so the full-size picture is never
  // held.
  return shrink_ > 1 ? host::ReadImageFileShrunk(picture, shrink_, frame, error)
                     : host::ReadImageFile(picture, frame, error);
}

bool ReferenceFrames::Next(host::OwnedWorld& frame, PF_PixelFormat format, std::string& error) {
  error.clear();
  if (clip_) return clip_->ReadFrame(frame, error, format);
  host::RgbaImage picture;
  if (!Next(picture, error)) return false;
  // Pictures go through an RgbaImage and are converted to the world; only clips decode straight
  // into it.
  frame = host::WorldFromImage(picture, format);
  return true;
}

}  // namespace cli
