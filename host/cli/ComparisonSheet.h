#pragma once

// compare.png: what a person looks at to see whether a match worked. The
// top row holds the reference frame that was matched, the style picture
// and the same frame graded, side by side at one height with a label over
// each; the row below holds the effect panel and, for clips and sequences,
// a strip of graded frames spread over the whole length.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "host/Images.h"
#include "host/PanelDrawing.h"

namespace cli {

struct LabelledPicture {
  std::string label;
  host::RgbaImage picture;  // any size; scaled to the row's height
};

struct ComparisonSheet {
  LabelledPicture reference, style, graded;
  host::PanelDrawing panel;
  std::vector<LabelledPicture> strip;  // graded frames over time (may be empty)
};

// Where a picture lands on the sheet (pixels of the written PNG).
struct SheetBox {
  int x = 0, y = 0, width = 0, height = 0;
};

struct SheetLayout {
  int width = 0, height = 0;
  SheetBox reference, style, graded, panel;
  std::vector<SheetBox> strip;
};

constexpr int kSheetRowHeight = 240;
constexpr int kSheetStripHeight = 120;

SheetLayout LayoutOf(const ComparisonSheet& sheet);
// A small copy of a picture `height` pixels high (each pixel the average of
// the ones it covers), so that a strip of frames needs little memory.
host::RgbaImage Thumbnail(const host::RgbaImage& picture, int height);

// A width x height picture shrunk to small_width x small_height (each
// pixel the average of the ones it covers), made from its rows in order
// from the top as they come.
class Shrinking {
 public:
  Shrinking(int width, int height, int small_width, int small_height);
  // The next rows: of a rendered world of any depth (read as
  // ImageFromWorld reads it), or a whole picture.
  void AddRows(const PF_EffectWorld& rows, PF_PixelFormat format);
  void AddRows(const host::RgbaImage& picture);
  // The small picture, once every row was added.
  host::RgbaImage Take();

 private:
  template <typename AddPixel>
  void AddRow(const AddPixel& add);

  int width_, height_;
  host::RgbaImage small_;
  int next_row_ = 0;  // the source row AddRow takes next
  int first_ = 0;     // the first small row whose box has rows still to come
};

// A rendered frame as a sheet shows it, made from its rows as they are
// rendered (a frame rendered band by band is never whole): Thumbnail's
// copy `height` high, or with `larger_only` the frame itself when it is no
// higher. The same pixels as from the whole frame.
class FrameThumbnail {
 public:
  FrameThumbnail(int width, int frame_height, int height, bool larger_only = false);
  // The frame's next rows, in a rendered world of any depth.
  void Add(const PF_EffectWorld& rows, PF_PixelFormat format);
  // The picture, once every row was added.
  host::RgbaImage Take();

 private:
  Shrinking shrinking_;
  bool whole_;
  host::RgbaImage copy_;
};
bool WriteComparisonSheet(const std::filesystem::path& path, const ComparisonSheet& sheet,
                          std::string& error);

// shots.png, in compare.png's look: rows of labelled pictures (for each
// shot of a set its source frame, graded frame and the style), each row
// `row_height` high, the pictures side by side under their labels.
bool WritePictureRows(const std::filesystem::path& path,
                      const std::vector<std::vector<LabelledPicture>>& rows, int row_height,
                      std::string& error);

}  // namespace cli
