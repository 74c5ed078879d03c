#pragma once

// Video clips for the stand-in host, through FFmpeg's libraries: frames
// decoded one after another into pictures, and graded frames encoded into a
// clip of the same size and frame rate with the source's audio copied
// alongside.
//
//   host::ClipReader clip;
//   clip.Open("shot.mp4", error);
//   host::ClipWriter graded;
//   graded.Open("graded.mp4", clip, error);
//   for (host::RgbaImage frame; clip.ReadFrame(frame, error);) graded.WriteFrame(grade(frame),
//   error); graded.Finish(error);

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "host/Images.h"

namespace host {

// True when the name's extension is a container FFmpeg writes or reads
// video in (.mp4, .mov, .mkv, .avi, ...), and not a picture format.
bool IsClipFileName(const std::filesystem::path& path);

struct ClipRate {
  int numerator = 0;
  int denominator = 1;
  double PerSecond() const {
    return denominator != 0 ? static_cast<double>(numerator) / denominator : 0.0;
  }
};

class ClipReader {
 public:
  ClipReader();
  ~ClipReader();
  ClipReader(const ClipReader&) = delete;
  ClipReader& operator=(const ClipReader&) = delete;

  // Opens the clip's first video stream. Refuses what is not a regular
  // file, has no video, or frames larger than pictures may be.
  bool Open(const std::filesystem::path& path, std::string& error);
  // The next frame as red, green, blue, alpha (1) in 0 .. 1: 8-bit sources
  // by level / 255, deeper ones by level / 65535. False at the end (error
  // empty) or on a damaged stream (error says why).
  bool ReadFrame(RgbaImage& frame, std::string& error);
  // The next frame as a world of `format` (8-bit, 16-bit or float) and the
  // clip's size, with the levels WorldFromImage gives ReadFrame's picture.
  // The decoder's pixels are converted straight into the world, without
  // the float picture (except deeper sources into 8-bit worlds). A world
  // that already has the clip's size and format is filled again rather
  // than made anew.
  bool ReadFrame(OwnedWorld& world, std::string& error, PF_PixelFormat format = PF_PixelFormat_ARGB32);

  // The next frame decoded and converted into samples the reader holds
  // (8 or 16 bits per channel, as the source has), to be taken as bands of
  // rows with FrameRows: no world or picture of the whole frame is made.
  bool ReadFrameSamples(std::string& error);
  // Rows `top` .. `top + rows` of the frame ReadFrameSamples read last, as a
  // world of `format` with the levels ReadFrame gives those rows of the
  // whole frame's world. `band` is filled again when it has that size and
  // format. False (saying why) for rows outside the frame.
  bool FrameRows(int top, int rows, PF_PixelFormat format, OwnedWorld& band, std::string& error) const;

  const std::filesystem::path& Path() const;
  int Width() const;
  int Height() const;
  ClipRate FrameRate() const;
  // The frame count the container states, else one from the duration;
  // 0 when neither is known.
  std::int64_t FrameCountEstimate() const;
  // Whether the container states the frame count itself (else the
  // estimate comes from the duration and may be a frame off).
  bool FrameCountIsStated() const;
  // The video's length in seconds as the container states it (0 unknown).
  double DurationSeconds() const;
  bool HasAudio() const;
  // The presentation time of the frame read last, in the clip's own ticks
  // counted from its first frame; -1 when the clip gives none.
  std::int64_t LastFrameTime() const;
  // Frames at the start that refer to frames before it (a clip cut between
  // key frames) do not decode whole: ReadFrame leaves them out until the
  // first frame that does (frames count from there; their times stay the
  // clip's) and refuses the clip only when no frame does. Why frames were
  // left out, for the user; empty when none were.
  std::string LeadingNote() const;

 private:
  friend class ClipWriter;  // takes the source's time base
  struct State;
  std::unique_ptr<State> state_;
};

class ClipWriter {
 public:
  ClipWriter();
  ~ClipWriter();
  ClipWriter(const ClipWriter&) = delete;
  ClipWriter& operator=(const ClipWriter&) = delete;

  // A clip in the container and default codec its extension names, with
  // the source's size and frame rate; the source's first audio stream is
  // copied as it is when the container can hold its codec.
  bool Open(const std::filesystem::path& path, const ClipReader& source, std::string& error);
  // `source_time` is the source frame's LastFrameTime: the graded frame is
  // shown when it was (a clip whose rate changes keeps its times); -1
  // places it one frame after the last at the source's average rate.
  bool WriteFrame(const RgbaImage& frame, std::string& error, std::int64_t source_time = -1);
  // A rendered world of any depth, with the levels its float picture
  // would give: 8-bit worlds go to the encoder's pixels directly, deeper
  // ones through 16-bit samples a few rows at a time, without a float
  // picture.
  bool WriteFrame(const PF_EffectWorld& world, PF_PixelFormat format, std::string& error,
                  std::int64_t source_time = -1);
  // The same frame given as bands of rows from the top (a frame rendered
  // band by band): `rows` goes on from where the rows given before ended,
  // as wide as the clip; the frame is encoded with its last row, to the
  // byte as WriteFrame encodes the whole world. `source_time` counts with
  // the last band.
  bool WriteRows(const PF_EffectWorld& rows, PF_PixelFormat format, std::string& error,
                 std::int64_t source_time = -1);
  // Drains the encoder, copies the rest of the audio, writes the trailer.
  bool Finish(std::string& error);
  // Why audio was left out (empty when it was copied or there was none).
  const std::string& AudioNote() const;
  // Why the clip's frames are a pixel larger than the source's (an encoder
  // that takes even sizes only); empty when they are not.
  const std::string& SizeNote() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace host
