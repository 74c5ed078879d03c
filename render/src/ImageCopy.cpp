/*
 * Copies pixels between host worlds and 3-channel image records. The world's pixel-format code
 * picks a depth, CheckImageFits confirms that the record's samples suit it, and ToImage or ToWorld
 * runs a per-pixel converter over the overlap of the two sizes through iterateParallelRaw. Alpha
 * is dropped going into the record and set to opaque coming back. A refused iteration is returned
 * as PF_Err_INTERNAL_STRUCT_DAMAGED; a record that does not fit throws std::invalid_argument.
 */
#include "render/ImageCopy.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "AE_Effect.h"
#include "render/PixelFormats.h"
#include "render/PixelIteration.h"

namespace render {
namespace {

// The 16-bit white level: 32768 maps to 1.0 and back.
constexpr float kWhite16 = 32768.0f;

PF_Err WorldToBytes(void*, A_long, A_long, const PF_Pixel8* in, RgbBytes* out) {
  *out = {in->red, in->green, in->blue};
  return PF_Err_NONE;
}

PF_Err World16ToFloats(void*, A_long, A_long, const PF_Pixel16* in, RgbFloats* out) {
  constexpr float kScale = 1.0f / kWhite16;  // 2^-15, exact
  *out = {in->red * kScale, in->green * kScale, in->blue * kScale};
  return PF_Err_NONE;
}

PF_Err WorldFloatToFloats(void*, A_long, A_long, const PF_PixelFloat* in, RgbFloats* out) {
  std::memcpy(out, &in->red, sizeof(RgbFloats));  // bit for bit
  return PF_Err_NONE;
}

// Alpha is set to 255, fully opaque, since the record keeps no alpha.
PF_Err BytesToWorld(void*, A_long, A_long, const RgbBytes* in, PF_Pixel8* out) {
  *out = {255, in->r, in->g, in->b};
  return PF_Err_NONE;
}

// r x 32768 truncated toward zero. Samples outside what 16 bits can hold
// (only a damaged image has them) saturate instead of being undefined.
A_u_short To16(float sample) {
  // Worked numbers: 0.5 gives 16384, and 2.0 gives 65536, which clamps to 65535.
  const float scaled = sample * kWhite16;
  // Written as !(scaled > 0) so that NaN, which fails every comparison, gives 0 along with
  // negatives.
  if (!(scaled > 0.0f)) return 0;
  if (scaled >= 65535.0f) return 65535;
  return static_cast<A_u_short>(scaled);
}

PF_Err FloatsToWorld16(void*, A_long, A_long, const RgbFloats* in, PF_Pixel16* out) {
  *out = {32768, To16(in->r), To16(in->g), To16(in->b)};
  return PF_Err_NONE;
}

PF_Err FloatsToWorldFloat(void*, A_long, A_long, const RgbFloats* in, PF_PixelFloat* out) {
  out->alpha = 1.0f;
  // PF_PixelFloat stores alpha, red, green, blue in that order, so 12 bytes from red fill red,
  // green and blue.
  std::memcpy(&out->red, in, sizeof(RgbFloats));
  return PF_Err_NONE;
}

// The image's samples as bytes or floats, checked against the world's depth.
void CheckImageFits(const QLN::Image& image, WorldDepth depth) {
  if (image.channels != 3) throw std::invalid_argument("image record is not 3-channel");
  const bool bytesWanted = depth == Depth8;
  const bool bytesHeld = image.bit_depth == 8;
  // Bytes are required exactly for 8-bit worlds, and the record must hold floats exactly when its
  // bit_depth is not 8.
  if (bytesWanted != bytesHeld || image.holds_floats() == bytesHeld) {
    throw std::invalid_argument("image record samples do not match the world's depth");
  }
}

template <class Sample>
std::vector<Sample>& Samples(QLN::Image& image) {
  // std::get throws std::bad_variant_access if the variant holds another sample type.
  return std::get<std::vector<Sample>>(image.pixels);
}
template <class Sample>
const std::vector<Sample>& Samples(const QLN::Image& image) {
  return std::get<std::vector<Sample>>(image.pixels);
}

std::int64_t ImagePitch(const QLN::Image& image, std::size_t pixelSize) {
  // Record rows have no padding, so the pitch is width times the pixel size. For example, 1920
  // RgbFloats make 23,040 bytes.
  return static_cast<std::int64_t>(image.width) * static_cast<std::int64_t>(pixelSize);
}

template <class WorldPixel, class ImagePixel, class Sample>
PF_Err ToImage(PixelFn<WorldPixel, ImagePixel> convert, const PF_EffectWorld& world,
               QLN::Image& image) {
  auto& samples = Samples<Sample>(image);
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height * 3;
  // Sizes the buffer to exactly width x height x 3 samples before it is written. Record pixels
  // outside the world's size are not written by the copy.
  if (samples.size() != count) samples.resize(count);
  const bool refused = iterateParallelRaw<WorldPixel, ImagePixel>(
      convert, nullptr, world.data, world.rowbytes, samples.data(),
      ImagePitch(image, sizeof(ImagePixel)), std::min<A_long>(image.width, world.width),
      std::min<A_long>(image.height, world.height));
  return refused ? PF_Err_INTERNAL_STRUCT_DAMAGED : PF_Err_NONE;
}

template <class ImagePixel, class WorldPixel, class Sample>
PF_Err ToWorld(PixelFn<ImagePixel, WorldPixel> convert, const QLN::Image& image,
               PF_EffectWorld& world) {
  const auto& samples = Samples<Sample>(image);
  // Checked before iterating, because the iteration reads every row of the record's width and
  // height.
  if (samples.size() < static_cast<std::size_t>(image.width) * image.height * 3) {
    throw std::invalid_argument("image record holds fewer samples than its size");
  }
  const bool refused = iterateParallelRaw<ImagePixel, WorldPixel>(
      convert, nullptr, samples.data(), ImagePitch(image, sizeof(ImagePixel)), world.data,
      world.rowbytes, std::min<A_long>(image.width, world.width),
      std::min<A_long>(image.height, world.height));
  return refused ? PF_Err_INTERNAL_STRUCT_DAMAGED : PF_Err_NONE;
}

}  // namespace

PF_Err CopyWorldToImage(const PF_EffectWorld& world, QLN::Image& image, PF_PixelFormat format) {
  // Unknown codes come back as Depth8, so they take the 8-bit path after the switch.
  const WorldDepth depth = WorldDepthOf(format);
  CheckImageFits(image, depth);
  switch (depth) {
    case Depth16:
      return ToImage<PF_Pixel16, RgbFloats, float>(&World16ToFloats, world, image);
    case DepthFloat:
      return ToImage<PF_PixelFloat, RgbFloats, float>(&WorldFloatToFloats, world, image);
    case Depth8:
      break;
  }
  return ToImage<PF_Pixel8, RgbBytes, std::uint8_t>(&WorldToBytes, world, image);
}

PF_Err CopyImageToWorld(const QLN::Image& image, PF_EffectWorld& world, PF_PixelFormat format) {
  const WorldDepth depth = WorldDepthOf(format);
  CheckImageFits(image, depth);
  switch (depth) {
    case Depth16:
      return ToWorld<RgbFloats, PF_Pixel16, float>(&FloatsToWorld16, image, world);
    case DepthFloat:
      return ToWorld<RgbFloats, PF_PixelFloat, float>(&FloatsToWorldFloat, image, world);
    case Depth8:
      break;
  }
  return ToWorld<RgbBytes, PF_Pixel8, std::uint8_t>(&BytesToWorld, image, world);
}

}  // namespace render
