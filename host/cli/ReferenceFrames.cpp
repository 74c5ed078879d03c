#include "ReferenceFrames.h"

#include <algorithm>
#include <cmath>

#include "Numbers.h"
#include "host/RegularFile.h"

namespace cli {

namespace fs = std::filesystem;

std::optional<FramePick> ParseFramePick(const std::string& text) {
  FramePick pick;
  if (!text.empty() && text.back() == 's') {
    pick.seconds = ParseDecimal(text.substr(0, text.size() - 1), 0, 1e7);
    if (!pick.seconds) return std::nullopt;
  } else {
    const std::optional<long long> frame = ParseWholeNumber(text, 0, 1LL << 40);
    if (!frame) return std::nullopt;
    pick.frame = static_cast<std::size_t>(*frame);
  }
  return pick;
}

bool ReferenceFrames::Open(const std::string& reference, std::string& error) {
  reference_ = reference;
  std::error_code failure;
  if (fs::is_directory(reference, failure)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(reference, failure)) {
      if (entry.is_regular_file() && host::IsPictureFileName(entry.path()))
        pictures_.push_back(entry.path());
    }
    std::sort(pictures_.begin(), pictures_.end());
    if (pictures_.empty()) error = "the folder " + reference + " holds no pictures";
    return !pictures_.empty();
  }
  if (!host::IsRegularFile(reference, error)) {
    error = "the reference " + error;
    return false;
  }
  if (host::IsClipFileName(reference)) {
    clip_ = std::make_unique<host::ClipReader>();
    return clip_->Open(reference, error);
  }
  pictures_.push_back(reference);
  return true;
}

std::size_t ReferenceFrames::CountEstimate() const {
  return clip_ ? static_cast<std::size_t>(std::max<std::int64_t>(clip_->FrameCountEstimate(), 0))
               : pictures_.size();
}

std::vector<fs::path> ReferenceFrames::Files() const {
  return pictures_.empty() ? std::vector<fs::path>{reference_} : pictures_;
}

double ReferenceFrames::FramesPerSecond() const {
  return clip_ ? clip_->FrameRate().PerSecond() : 24.0;
}

std::string ReferenceFrames::LayerName() const {
  return (pictures_.empty() ? reference_ : pictures_.front()).filename().string();
}

bool ReferenceFrames::ReadPicked(const FramePick& pick, host::RgbaImage& frame, std::size_t& index,
                                 std::string& error) {
  index = pick.frame
              ? *pick.frame
              : static_cast<std::size_t>(std::floor(*pick.seconds * FramesPerSecond() + 1e-9));
  if (!Rewind(error)) return false;
  if (!clip_) next_ = std::min(index, pictures_.size());  // pictures are read directly
  for (std::size_t i = next_; i <= index; ++i) {
    if (!Next(frame, error)) {
      if (error.empty()) {
        error = "the reference has " + std::to_string(i) + " frame(s); there is no frame " +
                std::to_string(index) + " to match on";
      }
      return false;
    }
  }
  return true;
}

bool ReferenceFrames::Rewind(std::string& error) {
  next_ = 0;
  if (!clip_) return true;
  clip_ = std::make_unique<host::ClipReader>();
  return clip_->Open(reference_, error);
}

bool ReferenceFrames::Next(host::RgbaImage& frame, std::string& error) {
  error.clear();
  if (clip_) return clip_->ReadFrame(frame, error);
  if (next_ >= pictures_.size()) return false;
  return host::ReadImageFile(pictures_[next_++], frame, error);
}

bool ReferenceFrames::Next(host::OwnedWorld& frame, std::string& error) {
  error.clear();
  if (clip_) return clip_->ReadFrame(frame, error);
  host::RgbaImage picture;
  if (!Next(picture, error)) return false;
  frame = host::WorldFromImage(picture, host::PixelFormatForBits(8, false));
  return true;
}

}  // namespace cli
