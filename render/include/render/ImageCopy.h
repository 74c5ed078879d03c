// Copies between a host world and a 3-channel image record.
#pragma once

#include "AE_EffectTypes.h"
#include "qln/Image.h"

namespace render {

// Copies the world's colour into the image (alpha is dropped): bytes as they
// are from an 8-bit world into an image of bit_depth 8; 16-bit channels
// divided by 32768, and float channels bit for bit, into an image of floats.
// The image must carry its width, height, channels (3) and bit_depth; its
// samples are resized to width x height x 3 when they hold another count.
// Returns 0, or PF_Err_INTERNAL_STRUCT_DAMAGED when the pixel iteration
// refused. Throws std::invalid_argument when the image does not fit the
// world's depth or is not 3-channel.
PF_Err CopyWorldToImage(const PF_EffectWorld& world, QLN::Image& image, PF_PixelFormat format);

// The other direction: every pixel becomes opaque; float samples go to a
// 16-bit world multiplied by 32768 and truncated. The image is not resized.
// Only the part of the image that lies inside the world is copied.
PF_Err CopyImageToWorld(const QLN::Image& image, PF_EffectWorld& world, PF_PixelFormat format);

}  // namespace render
