#pragma once

// Pictures for the stand-in host: image files through OpenImageIO (JPEG,
// PNG, TIFF, OpenEXR, DPX and the other formats it reads), host-owned worlds
// at the three depths, and the conversions between them.
//
// Worlds lay pixels out as alpha, red, green, blue at every depth; 16-bit
// white is 32768. Conversions round to the nearest level, so an 8-bit
// picture survives file -> world -> file unchanged.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AE_EffectSuites.h"
#include "AE_EffectTypes.h"

namespace host {

// A picture as red, green, blue, alpha floats per pixel, row after row.
// Integer sources map to 0 .. 1; float sources keep their values.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<float> rgba;
};

// Reads a picture file of any format OpenImageIO knows, at its own depth:
// integer samples become 0 .. 1 (8-bit level / 255, 16-bit level / 65535),
// float and half samples keep their values. Grey becomes red, green and
// blue; alpha is kept (1 when the file has none). Refuses what is not a
// regular file, a damaged file and pictures too large to hold, with the
// reason in `error`.
bool ReadImageFile(const std::filesystem::path& path, RgbaImage& image, std::string& error);

// The same shrunk by `factor` on each side while it is read: each pixel the
// average of the factor x factor pixels it covers (fewer at the right and
// bottom edges), so that a picture far larger than a use needs is never held
// whole. Only `factor` rows of the file are held at a time.
bool ReadImageFileShrunk(const std::filesystem::path& path, int factor, RgbaImage& image, std::string& error);

// A picture file read from the top a band of rows at a time, with the
// levels ReadImageFile gives, holding one strip of the file besides the band.
class PictureRows {
 public:
  PictureRows();
  ~PictureRows();
  PictureRows(const PictureRows&) = delete;
  PictureRows& operator=(const PictureRows&) = delete;

  // Opens the file at its header; refused as ReadImageFile refuses it.
  bool Open(const std::filesystem::path& path, std::string& error);
  int Width() const;
  int Height() const;
  // The next `count` rows (fewer at the bottom) as a picture of that many
  // rows; false with the reason at damage. The band's memory is taken once
  // the file has shown real rows, so that a header claiming more than the
  // file holds costs one strip.
  bool Next(int count, RgbaImage& band, std::string& error);

 private:
  struct Reader;
  std::unique_ptr<Reader> reader_;
};

// A picture file written a band of rows at a time, with the bytes
// WriteImageFile gives, under a temporary name until Commit.
class PictureWriter {
 public:
  PictureWriter();
  ~PictureWriter();  // an uncommitted picture is removed, an earlier file kept
  PictureWriter(const PictureWriter&) = delete;
  PictureWriter& operator=(const PictureWriter&) = delete;

  bool Open(const std::filesystem::path& path, int width, int height, int bits, std::string& error);
  // The next rows, top to bottom, as wide as the picture.
  bool Write(const RgbaImage& band, std::string& error);
  // Ends the file and puts it in place once every row was written.
  bool Commit(std::string& error);

 private:
  struct Writer;
  std::unique_ptr<Writer> writer_;
};

// The width and height a picture file's header declares, nothing decoded;
// false with the reason for what ReadImageFile would refuse at its header.
bool ReadPictureSize(const std::filesystem::path& path, int& width, int& height, std::string& error);

// Writes a picture in the format its extension names (.png, .tif, .exr,
// .dpx, .jpg, ...) with samples of `bits`: 8 and 16-bit integers rounded to
// the nearest level, 32-bit floats as they are. A format that cannot hold
// the depth or alpha gets the nearest it can (JPEG: 8-bit red, green, blue).
bool WriteImageFile(const std::filesystem::path& path, const RgbaImage& image, int bits,
                    std::string& error);

// True when the name's extension is one of a picture format the image
// library knows (case ignored): how folders of frames are told apart.
bool IsPictureFileName(const std::filesystem::path& path);

// The pixel-format code of a depth: 8 "argb", 16 "ae16"/"Argb", 32
// "ae32"/"ARgb" (After Effects / Premiere Pro).
PF_PixelFormat PixelFormatForBits(int bits, bool premiere);
// Bytes per pixel of a world of that format (4, 8 or 16).
int BytesPerPixel(PF_PixelFormat format);

// A world whose pixels the host owns. Movable; the world record keeps
// pointing at the pixels.
class OwnedWorld {
 public:
  OwnedWorld() = default;
  // Zeroed pixels; rows padded with `row_padding` extra bytes (hosts pad
  // to whole pixels: use a multiple of 16 for every depth).
  OwnedWorld(A_long width, A_long height, PF_PixelFormat format, A_long row_padding = 0);
  OwnedWorld(OwnedWorld&&) = default;
  OwnedWorld& operator=(OwnedWorld&&) = default;

  PF_EffectWorld& World() { return world_; }
  const PF_EffectWorld& World() const { return world_; }
  PF_PixelFormat Format() const { return format_; }

 private:
  std::vector<unsigned char> pixels_;
  PF_EffectWorld world_{};
  PF_PixelFormat format_ = PF_PixelFormat_ARGB32;
};

// Fills a world of the image's size from it.
OwnedWorld WorldFromImage(const RgbaImage& image, PF_PixelFormat format);
// Reads a world's pixels back (the world's format decides the depth).
RgbaImage ImageFromWorld(const PF_EffectWorld& world, PF_PixelFormat format);

}  // namespace host
