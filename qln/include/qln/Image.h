#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "qln/Value.h"

namespace QLN {

// An image as the companion sees it: width x height x channels samples with
// no padding, either 8-bit (bit_depth 8) or 32-bit float (any other depth).
// The sample order is whatever the code filling the image chose; it travels
// unchanged.
struct Image {
  using ByteSamples = std::vector<std::uint8_t>;
  using FloatSamples = std::vector<float>;

  std::variant<ByteSamples, FloatSamples> pixels;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t channels = 0;
  std::uint16_t bit_depth = 0;
  float pix_aspect_ratio = 1.0f;
  std::uint16_t rowbytes = 0;  // informational only; nothing steps by it
  float downsample = 1.0f;

  Image() = default;
  // Fills pixels with width x height x channels zero samples, bytes when
  // bit_depth is 8 and floats otherwise.
  Image(std::uint16_t width, std::uint16_t height, std::uint16_t channels, std::uint16_t bit_depth,
        float pix_aspect_ratio = 1.0f, std::uint16_t rowbytes = 0, float downsample = 1.0f);

  std::size_t sample_count() const {
    return static_cast<std::size_t>(width) * height * channels;
  }

  // Setting one form of samples replaces the other.
  void set_pixels(ByteSamples samples) { pixels = std::move(samples); }
  void set_pixels(FloatSamples samples) { pixels = std::move(samples); }

  bool holds_floats() const { return std::holds_alternative<FloatSamples>(pixels); }
  const ByteSamples& byte_samples() const { return std::get<ByteSamples>(pixels); }
  ByteSamples& byte_samples() { return std::get<ByteSamples>(pixels); }
  const FloatSamples& float_samples() const { return std::get<FloatSamples>(pixels); }
  FloatSamples& float_samples() { return std::get<FloatSamples>(pixels); }
};

// The image dictionary: "QLN_Dict_Type": "Image", the seven numeric fields and
// "pixels" as Bytes (byte form) or FloatArray (float form). The rvalue form
// moves the samples instead of copying them.
Value to_value(const Image& image);
Value to_value(Image&& image);

// Reads an image back from a dictionary the way a received image dictionary
// is normalised: missing or mistyped numbers become 0 (ratios 1.0); pixels
// that are not a binary (or, for float images, a list of numbers) leave the
// samples empty and print one "Error: ..." line to standard output.
Image image_from_value(const Value& dict);

}  // namespace QLN
