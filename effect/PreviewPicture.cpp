/*
 * Builds the panel's preview picture from two captured 256 x 256 float images. DrawThumbnail
 * samples each image into its own 300 x 130 byte buffer. DrawPreview then merges the two buffers
 * along the diagonal into the record's preview.
 */
#include "PreviewPicture.h"

#include <cstring>
#include <vector>

namespace {

constexpr int kPictureBytes = kPreviewWidth * kPreviewHeight * 3;
// Source steps per picture pixel: 256 / 130 and 256 / 300.
constexpr float kRowStep = 1.9692308f;
constexpr float kColumnStep = 0.85333335f;

// 0 .. 1 (NaN as 0) to a byte, truncated.
std::uint8_t ToByte(float value) {
  // The negated test sends NaN, zero and negatives to 0, since NaN fails every comparison.
  // Truncation maps 0.5 to 127, and only 1.0 or more reaches 255.
  if (!(value > 0.0f)) return 0;
  if (value > 1.0f) value = 1.0f;
  return static_cast<std::uint8_t>(value * 255.0f);
}

float AspectOf(const PF_EffectWorld& world) {
  return static_cast<float>(world.width) / static_cast<float>(world.height);
}

}  // namespace

void DrawThumbnail(std::uint8_t* picture, const float* image, float aspect) {
  float row_scale = 1.0f;
  float column_scale = 1.0f;
  int row_offset = 0;
  int column_offset = 0;
  // A frame at least as wide as the panel keeps the full height and a centred band of columns. For
  // aspect 4, column_scale is 0.577 and column_offset is 54. A 16:9 frame instead gets row_scale
  // 0.770 and row_offset 29.
  if (aspect >= kPanelAspect) {
    column_scale = kPanelAspect / aspect;
    column_offset = static_cast<int>((256.0f - column_scale * 256.0f) * 0.5f);
  } else {
    row_scale = aspect / kPanelAspect;
    row_offset = static_cast<int>((256.0f - row_scale * 256.0f) * 0.5f);
  }
  for (int r = 0; r < kPreviewHeight; ++r) {
    const int source_row = row_offset + static_cast<int>(static_cast<float>(r) * kRowStep * row_scale);
    for (int c = 0; c < kPreviewWidth; ++c) {
      const int source_column =
          column_offset + static_cast<int>(static_cast<float>(c) * kColumnStep * column_scale);
      const float* sample = image + 3 * (static_cast<std::size_t>(kCaptureSize) * source_row + source_column);
      std::uint8_t* pixel = picture + 3 * (static_cast<std::size_t>(kPreviewWidth) * r + c);
      // The image holds red, green, blue, and the picture holds blue, green, red, so channels 0
      // and 2 swap.
      pixel[0] = ToByte(sample[2]);
      pixel[1] = ToByte(sample[1]);
      pixel[2] = ToByte(sample[0]);
    }
  }
}

void DrawPreview(StoredStateRecord& state, const PF_EffectWorld& ref_world,
                 const PF_EffectWorld& style_world) {
  std::vector<std::uint8_t> style_picture(kPictureBytes, kEmptyPreviewByte);
  std::memset(state.preview, kEmptyPreviewByte, sizeof state.preview);
  DrawThumbnail(state.preview, state.reference_image, AspectOf(ref_world));
  DrawThumbnail(style_picture.data(), state.style_image, AspectOf(style_world));
  for (int r = 0; r < kPreviewHeight; ++r) {
    for (int c = 0; c < kPreviewWidth; ++c) {
      // r / 130 <= c / 300, exactly.
      if (r * kPreviewWidth > c * kPreviewHeight) continue;
      const std::size_t at = 3 * (static_cast<std::size_t>(kPreviewWidth) * r + c);
      std::memcpy(state.preview + at, style_picture.data() + at, 3);
    }
  }
}
