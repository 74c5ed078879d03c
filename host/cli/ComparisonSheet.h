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
// The same from a rendered world of any depth (read as ImageFromWorld reads
// it), without a full-size picture in between.
host::RgbaImage Thumbnail(const host::OwnedWorld& frame, int height);
bool WriteComparisonSheet(const std::filesystem::path& path, const ComparisonSheet& sheet,
                          std::string& error);

// shots.png, in compare.png's look: rows of labelled pictures (for each
// shot of a set its source frame, graded frame and the style), each row
// `row_height` high, the pictures side by side under their labels.
bool WritePictureRows(const std::filesystem::path& path,
                      const std::vector<std::vector<LabelledPicture>>& rows, int row_height,
                      std::string& error);

}  // namespace cli
