#pragma once

// The preview picture of the effect panel: 300 x 130 pixels of blue, green,
// red bytes, rows top to bottom. It shows the captured reference in the
// lower-left triangle and the captured style in the upper-right one, each
// cropped about its centre to fill the panel.

#include <cstdint>

#include "AE_EffectTypes.h"
#include "StoredStateRecord.h"

// The panel's aspect ratio, 300 / 130.
inline constexpr float kPanelAspect = 2.3076923f;
// The byte every channel of an empty preview holds (a dark grey).
inline constexpr std::uint8_t kEmptyPreviewByte = 30;

// Draws a 256 x 256 captured image (red, green, blue floats) over a
// 300 x 130 picture, for a frame of aspect ratio `aspect` (width / height):
// a centred crop that fills the picture, cutting the sides of wider frames
// and the top and bottom of narrower ones.
void DrawThumbnail(std::uint8_t* picture, const float* image, float aspect);

// Redraws the record's preview from its two captured images: the reference
// below the diagonal from the top-left to the bottom-right corner, the style
// on and above it. The worlds give each image's aspect ratio.
void DrawPreview(StoredStateRecord& state, const PF_EffectWorld& ref_world,
                 const PF_EffectWorld& style_world);
