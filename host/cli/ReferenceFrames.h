#pragma once

// The frames tintora-host match grades: one picture, a folder of pictures
// (an image sequence, in name order) or a video clip, read one after
// another, and the frame Match Here is pressed on.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FramePick.h"
#include "host/Images.h"
#include "host/VideoClip.h"

namespace cli {

class ReferenceFrames {
 public:
  bool Open(const std::string& reference, std::string& error);

  bool IsClip() const { return clip_ != nullptr; }
  // Frames to expect (a clip's own estimate; 0 when unknown).
  std::size_t CountEstimate() const;
  double FramesPerSecond() const;
  // The frame size the clip's container or the first picture's header
  // declares, nothing decoded.
  bool FrameSize(int& width, int& height, std::string& error) const;
  // The name the reference layer gets (the file's or the first frame's).
  std::string LayerName() const;
  const host::ClipReader* Clip() const { return clip_.get(); }
  host::ClipReader* Clip() { return clip_.get(); }
  // The files the frames are read from: the clip, the picture, or every
  // picture of the folder.
  std::vector<std::filesystem::path> Files() const;
  // The frame a pick names, read from the start. A pick past the end of the
  // pictures, or of a clip whose length the container states, is refused
  // before anything is decoded (PickIsInside says so up front);
  // `skipped(done, of)` follows the frames decoded on the way; a stop
  // request (Ctrl-C, SIGTERM) ends the seek. A clip is back at its start
  // afterwards.
  bool ReadPicked(const FramePick& pick, host::RgbaImage& frame, std::size_t& index, std::string& error,
                  const std::function<void(std::size_t, std::size_t)>& skipped = {});

  // Pictures (not clips) read as pictures from here on are shrunk by
  // `factor` on each side while they are read (host::ReadImageFileShrunk).
  void ShrinkPictures(int factor) { shrink_ = factor; }

  // From the first frame on: false at the end (error empty) or on failure.
  bool Rewind(std::string& error);
  // False, saying so, when the frame a pick names lies past the last
  // picture or past a clip's stated length: known from the folder or the
  // container before anything is decoded or written.
  bool PickIsInside(const FramePick& pick, std::string& error) const;
  bool Next(host::RgbaImage& frame, std::string& error);
  // The same as a world of `format` (clips go from the decoder straight
  // into it), with the levels the picture would give.
  bool Next(host::OwnedWorld& frame, PF_PixelFormat format, std::string& error);

 private:
  // The frame number a pick names (a time turned into a frame).
  std::size_t PickedIndex(const FramePick& pick) const;
  bool PickInside(std::size_t index, std::string& error) const;

  std::filesystem::path reference_;
  std::vector<std::filesystem::path> pictures_;
  std::unique_ptr<host::ClipReader> clip_;
  std::size_t next_ = 0;
  int shrink_ = 1;
};

}  // namespace cli
