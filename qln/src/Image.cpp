/*
 * Converts images to and from the dictionary Value form. to_value writes the numeric header and
 * the samples, copying them or moving them out of an rvalue image. image_from_value first reads
 * the header fields leniently and then fills the samples from Bytes, a FloatArray or a list of
 * numbers, according to bit_depth. The detail helpers let these two steps run separately.
 */
#include "qln/Image.h"

#include <bit>
#include <cstring>

#include "Console.h"
#include "ImageFields.h"

namespace QLN {

// Samples travel as little-endian IEEE-754 singles and are copied as blocks.
static_assert(std::endian::native == std::endian::little, "float samples are copied as little-endian blocks");

Image::Image(std::uint16_t width_, std::uint16_t height_, std::uint16_t channels_, std::uint16_t bit_depth_,
             float pix_aspect_ratio_, std::uint16_t rowbytes_, float downsample_)
    : width(width_),
      height(height_),
      channels(channels_),
      bit_depth(bit_depth_),
      pix_aspect_ratio(pix_aspect_ratio_),
      rowbytes(rowbytes_),
      downsample(downsample_) {
  // Only a depth of exactly 8 gives bytes. A 4x2x3 image with a depth of 16 gets 24 zero floats.
  if (bit_depth == 8) {
    pixels = ByteSamples(sample_count(), 0);
  } else {
    pixels = FloatSamples(sample_count(), 0.0f);
  }
}

namespace {

// The 16-bit fields become Int values and the two ratios become Float doubles, so they are packed
// as integers and as float 64.
Value image_header(const Image& image) {
  Value dict = Value::Dict{};
  dict["QLN_Dict_Type"] = "Image";
  dict["width"] = image.width;
  dict["height"] = image.height;
  dict["channels"] = image.channels;
  dict["bit_depth"] = image.bit_depth;
  dict["pix_aspect_ratio"] = static_cast<double>(image.pix_aspect_ratio);
  dict["rowbytes"] = image.rowbytes;
  dict["downsample"] = static_cast<double>(image.downsample);
  return dict;
}

std::uint16_t low_16_bits(const Value& v) {
  // Keeps only the low 16 bits: 65537 becomes 1 and -1 becomes 65535. A value that is not an Int,
  // even a Float such as 3.0, gives 0.
  return v.is(ValueKind::Int) ? static_cast<std::uint16_t>(v.int_value()) : 0;
}

float ratio_or_one(const Value& v) {
  // Only a Float counts as a ratio: an Int 2 gives 1.0, not 2.0.
  return v.is(ValueKind::Float) ? static_cast<float>(v.float_value()) : 1.0f;
}

}  // namespace

Value to_value(const Image& image) {
  Value dict = image_header(image);
  if (image.holds_floats()) {
    dict["pixels"] = image.float_samples();
  } else {
    dict["pixels"] = image.byte_samples();
  }
  return dict;
}

Value to_value(Image&& image) {
  Value dict = image_header(image);
  if (image.holds_floats()) {
    // The image keeps its header fields, but its sample vector is left in a moved-from state.
    dict["pixels"] = std::move(image.float_samples());
  } else {
    dict["pixels"] = std::move(image.byte_samples());
  }
  return dict;
}

Image image_from_value(const Value& dict) {
  Image image = detail::image_fields_from(dict);
  detail::assign_pixels_from_value(image, dict.get("pixels"));
  return image;
}

namespace detail {

Image image_fields_from(const Value& dict) {
  Image image;
  image.width = low_16_bits(dict.get("width"));
  image.height = low_16_bits(dict.get("height"));
  image.channels = low_16_bits(dict.get("channels"));
  image.bit_depth = low_16_bits(dict.get("bit_depth"));
  image.rowbytes = low_16_bits(dict.get("rowbytes"));
  image.pix_aspect_ratio = ratio_or_one(dict.get("pix_aspect_ratio"));
  image.downsample = ratio_or_one(dict.get("downsample"));
  return image;
}

void assign_pixels_from_binary(Image& image, const std::uint8_t* data, std::size_t size) {
  if (image.bit_depth == 8) {
    // Byte samples are taken whole, whatever their count compared with sample_count().
    image.set_pixels(Image::ByteSamples(data, data + size));
    return;
  }
  // A whole number of floats: 10 bytes give 2 floats, and the last 2 bytes are dropped.
  Image::FloatSamples floats(size / sizeof(float));
  // memcpy copies the bytes without needing the source to be aligned for floats. An empty result
  // skips the copy.
  if (!floats.empty()) std::memcpy(floats.data(), data, floats.size() * sizeof(float));
  image.set_pixels(std::move(floats));
}

void assign_pixels_from_value(Image& image, const Value& pixels) {
  if (pixels.is(ValueKind::Bytes)) {
    assign_pixels_from_binary(image, pixels.bytes().data(), pixels.bytes().size());
    return;
  }
  // Byte images accept only Bytes, so a FloatArray or a list is refused here.
  if (image.bit_depth == 8) {
    detail::console_line("Error: pixels is not a binary");
    return;
  }
  if (pixels.is(ValueKind::FloatArray)) {  // a dictionary made by to_value
    image.set_pixels(pixels.float_array());
    return;
  }
  if (!pixels.is(ValueKind::List)) {
    detail::console_line("Error: pixels is not a binary or array");
    return;
  }
  Image::FloatSamples floats;
  floats.reserve(pixels.list().size());
  // Elements that are neither Float nor Int are skipped without a message, so the sample count can
  // end up lower than sample_count().
  for (const Value& element : pixels.list()) {
    if (element.is(ValueKind::Float)) {
      floats.push_back(static_cast<float>(element.float_value()));
    } else if (element.is(ValueKind::Int)) {
      floats.push_back(static_cast<float>(element.int_value()));
    }
  }
  image.set_pixels(std::move(floats));
}

}  // namespace detail

}  // namespace QLN
