/*
 * Tests QLN::Image: the constructor zero-fills either a byte or a float sample buffer depending on
 * the bit depth, set_pixels switches between the two forms, and to_value and image_from_value
 * convert to and from a nine-entry dictionary.
 */
#include "qln/Image.h"

#include <gtest/gtest.h>

namespace {

using QLN::Image;
using QLN::Value;
using QLN::ValueKind;

TEST(Image, ConstructorFillsZeroSamplesOfTheDepthsForm) {
  const Image bytes(5, 3, 4, 8);
  ASSERT_FALSE(bytes.holds_floats());
  // Depth 8 gives bytes: 5 × 3 × 4 = 60 zero samples.
  EXPECT_EQ(bytes.byte_samples(), Image::ByteSamples(60, 0));

  const Image floats(7, 1, 3, 16, 2.0f, 84, 0.5f);
  ASSERT_TRUE(floats.holds_floats());
  // Depth 16 gives floats: 7 × 1 × 3 = 21 zero samples; the extra arguments set aspect ratio,
  // rowbytes and downsample.
  EXPECT_EQ(floats.float_samples(), Image::FloatSamples(21, 0.0f));
  EXPECT_EQ(floats.rowbytes, 84);
  EXPECT_EQ(floats.pix_aspect_ratio, 2.0f);
  EXPECT_EQ(floats.downsample, 0.5f);
}

TEST(Image, SettingOneSampleFormReplacesTheOther) {
  Image image(1, 1, 3, 16);
  image.set_pixels(Image::ByteSamples{1, 2, 3});
  EXPECT_FALSE(image.holds_floats());
  // Only the last form set is held, and the sample count is not checked against width, height and
  // channels here.
  image.set_pixels(Image::FloatSamples{0.25f});
  EXPECT_EQ(image.float_samples(), Image::FloatSamples{0.25f});
}

TEST(Image, DictionaryFormHasExactlyTheNineEntries) {
  Image image(3, 2, 1, 16, 1.5f, 12, 0.25f);
  image.set_pixels(Image::FloatSamples{1, 2, 3, 4, 5, 6.5f});
  const Value dict = QLN::to_value(image);

  std::string layout;
  // Records each key with its kind number in the dictionary's iteration order, pinning both the
  // key set and each entry's kind.
  for (const auto& [key, entry] : dict.dict()) layout += key + ":" + std::to_string(static_cast<int>(entry.kind())) + " ";
  EXPECT_EQ(layout,
            "QLN_Dict_Type:4 bit_depth:2 channels:2 downsample:3 height:2 pix_aspect_ratio:3 pixels:8 rowbytes:2 "
            "width:2 ");
  EXPECT_EQ(dict.get_string("QLN_Dict_Type", ""), "Image");
  EXPECT_EQ(dict.get_int("width", 0), 3);
  EXPECT_EQ(dict.get_int("height", 0), 2);
  EXPECT_EQ(dict.get("downsample").float_value(), 0.25);
  EXPECT_EQ(dict.get("pixels").float_array(), image.float_samples());
  EXPECT_EQ(dict.repr(), "<Image: 3x2x1, bit_depth=16>");

  // Converting a moved image must give the same dictionary as converting a copy.
  const Value moved = QLN::to_value(std::move(image));
  EXPECT_EQ(moved, dict);
}

TEST(Image, ByteImagesTravelAsBytes) {
  Image image(2, 1, 1, 8);
  image.set_pixels(Image::ByteSamples{7, 250});
  // Depth 8 samples travel as a Bytes value.
  EXPECT_EQ(QLN::to_value(image).get("pixels"), Value(Value::Bytes{7, 250}));
}

TEST(Image, ReadsBackFromItsDictionary) {
  Image image(3, 2, 1, 16, 1.5f, 12, 0.25f);
  image.set_pixels(Image::FloatSamples{1, -2, 3, 4, 5, 6.5f});
  const Image back = QLN::image_from_value(QLN::to_value(image));
  EXPECT_EQ(back.width, 3);
  EXPECT_EQ(back.height, 2);
  EXPECT_EQ(back.rowbytes, 12);
  EXPECT_EQ(back.pix_aspect_ratio, 1.5f);
  EXPECT_EQ(back.float_samples(), image.float_samples());
}

}  // namespace
