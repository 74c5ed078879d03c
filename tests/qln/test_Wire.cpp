/*
 * Tests pack, which turns a Value into bytes, and unpack, which turns bytes back into a Value,
 * comparing the bytes as hex text. pack must choose the shortest header for each number, text and
 * binary. unpack accepts every kind and applies fixed rules to keys, duplicate entries and
 * trailing bytes. Dictionaries that look like images are rebuilt in a normal form with nine keys.
 * unpack rejects truncated, over-deep or too costly input with a std::runtime_error whose text the
 * tests compare.
 */
#include "qln/Wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "qln/Image.h"

namespace {

using QLN::Value;
using QLN::ValueKind;

// Two lower-case digits per byte, high nibble first.
std::string hex(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

std::vector<std::uint8_t> unhex(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  // Reads two characters at a time, so a lone final character is ignored.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

Value decode_hex(const std::string& text) { return QLN::unpack(unhex(text)); }

// The text of the standard exception unpack throws for `bytes`.
std::string unpack_failure(const std::vector<std::uint8_t>& bytes) {
  try {
    QLN::unpack(bytes);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  // "(decoded)" matches no expected failure text, so a missing throw fails the comparison.
  return "(decoded)";
}

struct PackCase {
  const char* name;
  Value value;
  const char* wire;
};

TEST(Pack, WritesTheShortestStandardForms) {
  // Floats are always written as 64-bit, even when whole. A float array is written as one binary
  // of 4-byte little-endian singles, and dictionary entries are written in key order, so "a" comes
  // before "b".
  const PackCase cases[] = {
      {"none", Value(), "c0"},
      {"true", true, "c3"},
      {"false", false, "c2"},
      {"empty dict", Value::Dict{}, "80"},
      {"small int", 1, "01"},
      {"unsigned byte", 200, "ccc8"},
      {"unsigned 32", 70000, "ce00011170"},
      {"negative fixint", -1, "ff"},
      {"negative 16", -200, "d1ff38"},
      {"int64 min", std::numeric_limits<std::int64_t>::min(), "d38000000000000000"},
      {"float is always 64-bit", 0.5, "cb3fe0000000000000"},
      {"whole float stays a float", 1.0, "cb3ff0000000000000"},
      {"negative whole float", -2.0, "cbc000000000000000"},
      {"text", "ab", "a26162"},
      {"32-byte text", std::string(32, 'x'),
       "d920"
       "7878787878787878787878787878787878787878787878787878787878787878"},
      {"bytes", Value::Bytes{1, 2}, "c4020102"},
      {"floats as little-endian singles", Value::FloatArray{1.0f, -2.5f},
       "c408"
       "0000803f"
       "000020c0"},
      {"list", Value::List{1, Value()}, "9201c0"},
      {"dict in key order", Value::Dict{{"b", 1}, {"a", 2}}, "82a16102a16201"},
  };
  for (const PackCase& c : cases) EXPECT_EQ(hex(QLN::pack(c.value)), c.wire) << c.name;
}

TEST(Pack, LargeBinariesUseTheLongerHeaders) {
  // 300 bytes need a 3-byte header, making 303 bytes in all.
  const auto bin16 = QLN::pack(Value::Bytes(300, 9));
  EXPECT_EQ(hex({bin16.begin(), bin16.begin() + 3}), "c5012c");
  EXPECT_EQ(bin16.size(), 303u);
  // 256 × 256 × 3 = 196,608 floats at 4 bytes each make 786,432 bytes, which calls for the 5-byte
  // header.
  const auto bin32 = QLN::pack(Value::FloatArray(256 * 256 * 3, 0.5f));
  EXPECT_EQ(hex({bin32.begin(), bin32.begin() + 5}), "c6000c0000");
  EXPECT_EQ(bin32.size(), 5u + 786432u);
}

struct UnpackCase {
  const char* name;
  const char* wire;
  Value expected;
};

TEST(Unpack, ReadsEveryKind) {
  // A single-precision float becomes the double it holds, an extension becomes None, and an
  // unsigned 64-bit value above the int64 range wraps to a negative number. Dictionary entries
  // whose key is not text, list keys included, are dropped, and a later duplicate key replaces the
  // earlier one. Bytes after the first complete value are ignored.
  const UnpackCase cases[] = {
      {"nil", "c0", Value()},
      {"bool", "c3", true},
      {"negative", "d0c0", -64},
      {"uint64 above int64 wraps", "cfffffffffffffffff", -1},
      {"float 64", "cb3fe0000000000000", 0.5},
      {"float 32 is the number it holds", "ca3fc00000", 1.5},
      {"ext is None", "d40100", Value()},
      {"str 8", "d903616263", "abc"},
      {"bin", "c403010203", Value::Bytes{1, 2, 3}},
      {"array", "93c0a178cb3ff0000000000000", Value::List{Value(), "x", 1.0}},
      {"non-text keys are dropped", "8301a178a16101c4016102", Value::Dict{{"a", 1}}},
      {"a later duplicate key wins", "82a16101a16102", Value::Dict{{"a", 2}}},
      {"container key dropped", "8291c0c0a16102", Value::Dict{{"a", 2}}},
      {"trailing bytes are ignored", "01ffff", 1},
  };
  for (const UnpackCase& c : cases) EXPECT_EQ(decode_hex(c.wire), c.expected) << c.name;
}

TEST(Unpack, RoundTripsWhatPackWrites) {
  Value value;
  value["list"] = Value::List{true, -7, 2.25, "text", Value::Bytes{0, 255}, Value::Dict{{"k", Value()}}};
  value["empty"] = Value::List{};
  // The largest int64 must survive the round trip without becoming a float or wrapping.
  value["x"] = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(QLN::unpack(QLN::pack(value)), value);
}

// A float image dictionary whose pixels are the six floats 1..6.
Value float_image() {
  QLN::Image image(3, 2, 1, 16, 1.0f, 12, 1.0f);
  image.set_pixels(QLN::Image::FloatSamples{1, 2, 3, 4, 5, 6});
  return QLN::to_value(image);
}

TEST(UnpackImage, CanonicalImageDictionariesRoundTrip) {
  const Value image = float_image();
  // Besides a float image, an 8-bit byte image and an image nested two dictionaries deep must also
  // come back equal.
  EXPECT_EQ(QLN::unpack(QLN::pack(image)), image);

  QLN::Image bytes(2, 2, 1, 8);
  bytes.set_pixels(QLN::Image::ByteSamples{1, 2, 3, 4});
  EXPECT_EQ(QLN::unpack(QLN::pack(QLN::to_value(bytes))), QLN::to_value(bytes));

  Value nested;
  nested["params"]["ref_image"] = image;
  EXPECT_EQ(QLN::unpack(QLN::pack(nested)), nested);
}

struct ImageCase {
  const char* name;
  Value sent;
  std::string printed;  // the console line, if any
  Value expected_pixels;
  std::int64_t width;
};

Value untagged(Value bit_depth, Value pixels) {
  Value dict;
  dict["width"] = 65536 + 3;  // only the low 16 bits count
  dict["height"] = 1;
  dict["channels"] = "three";  // not an Int: 0
  dict["bit_depth"] = bit_depth;
  dict["pixels"] = pixels;
  // Keys outside the image keys are dropped during normalisation.
  dict["extra"] = "dropped";
  return dict;
}

TEST(UnpackImage, NormalisesWhatArrives) {
  // Each case is packed and unpacked, then checked for the printed line, the pixels, the width and
  // the fixed fields. A tag alone is enough to make an image, and number lists become floats with
  // non-numbers left out. At bit depth 32 a binary is read as whole floats, with a leftover byte
  // dropped. Bit depth 8 takes only a binary; anything else prints an error and gives empty bytes.
  const ImageCase cases[] = {
      {"tag only", Value::Dict{{"QLN_Dict_Type", "Image"}}, "Error: pixels is not a binary or array\n",
       Value::Bytes{}, 0},
      {"number list", untagged(16, Value::List{1, 2.5, "x"}), "", Value::FloatArray{1.0f, 2.5f}, 3},
      {"odd binary length", untagged(32, Value::Bytes{0, 0, 0x80, 0x3f, 9}), "", Value::FloatArray{1.0f}, 3},
      {"byte image with list", untagged(8, Value::List{1, 2}), "Error: pixels is not a binary\n", Value::Bytes{}, 3},
      {"byte image", untagged(8, Value::Bytes{5, 6}), "", Value::Bytes{5, 6}, 3},
      {"text pixels", untagged(16, "none"), "Error: pixels is not a binary or array\n", Value::Bytes{}, 3},
  };
  for (const ImageCase& c : cases) {
    testing::internal::CaptureStdout();
    const Value got = QLN::unpack(QLN::pack(c.sent));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.name;
    EXPECT_EQ(got.get_string("QLN_Dict_Type", ""), "Image") << c.name;
    EXPECT_EQ(got.get("pixels"), c.expected_pixels) << c.name;
    EXPECT_EQ(got.get_int("width", -1), c.width) << c.name;
    EXPECT_EQ(got.get_int("channels", -1), 0) << c.name;
    // Without a given aspect ratio, the normal form holds 1.0.
    EXPECT_EQ(got.get("pix_aspect_ratio"), Value(1.0)) << c.name;
    EXPECT_FALSE(got.contains("extra")) << c.name;
    // Every case ends with nine keys, whatever arrived.
    EXPECT_EQ(got.size(), 9u) << c.name;
  }
}

TEST(UnpackImage, PlainDictionariesStayAsTheyAre) {
  // Without pixels, the dictionary is not treated as an image and comes back unchanged, extra key
  // and all.
  Value no_pixels = untagged(16, Value());
  no_pixels.dict().erase("pixels");
  EXPECT_EQ(QLN::unpack(QLN::pack(no_pixels)), no_pixels);

  // A "pixels" binary outside an image stays a byte string.
  Value blob;
  blob["pixels"] = Value::Bytes{1, 2, 3};
  blob["width"] = 1;
  // "pixels" with only a width beside it is not an image either, so its bytes stay bytes.
  EXPECT_EQ(QLN::unpack(QLN::pack(blob)), blob);
}

TEST(UnpackImage, TheFirstTextTagDecides) {
  // {"QLN_Dict_Type": 5, "QLN_Dict_Type": "Image"}: a non-text tag is passed over.
  const Value tagged = decode_hex("82ad514c4e5f446963745f5479706505ad514c4e5f446963745f54797065a5496d616765");
  EXPECT_TRUE(tagged.is_image());
  // {"QLN_Dict_Type": "Other", "QLN_Dict_Type": "Image"}: "Other" decided first.
  const Value other = decode_hex("82ad514c4e5f446963745f54797065a54f74686572ad514c4e5f446963745f54797065a5496d616765");
  // The later duplicate still replaces the stored value, as for any key, but the dictionary stays
  // plain.
  EXPECT_EQ(other, Value(Value::Dict{{"QLN_Dict_Type", "Image"}}));
}

TEST(UnpackHostileInput, FailsCleanlyOnEveryTruncation) {
  Value message;
  message["image"] = float_image();
  message["list"] = Value::List{1, "two", 3.0, Value::Bytes{4}};
  const std::vector<std::uint8_t> good = QLN::pack(message);
  // Every proper prefix of a valid message, from empty up to one byte short, must fail with the
  // same text; ASSERT stops at the first cut that does not.
  for (std::size_t length = 0; length < good.size(); ++length) {
    const std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
    ASSERT_EQ(unpack_failure(cut), "insufficient bytes") << "cut at " << length;
  }
}

TEST(UnpackHostileInput, HugeDeclaredLengthsWithShortBodies) {
  const struct {
    const char* name;
    const char* wire;
    const char* failure;
  } cases[] = {
      {"array of 4294967295", "ddffffffffc0", "insufficient bytes"},
      {"map of 4294967295", "dfffffffffa161c0", "insufficient bytes"},
      {"str of 4294967295", "dbffffffff6162", "insufficient bytes"},
      {"bin of 4294967295", "c6ffffffff0102", "insufficient bytes"},
      {"ext of 4294967295", "c9ffffffff0101", "insufficient bytes"},
      {"nested huge arrays", "ddffffffffddffffffffddffffffff", "insufficient bytes"},
      {"never-valid byte", "c1", "parse error"},
      {"never-valid byte inside a map", "81a161c1", "parse error"},
  };
  // Each header declares about four billion elements or bytes with only a few following, and each
  // must fail as too short. A byte that is never valid fails as a parse error, even inside a map.
  for (const auto& c : cases) EXPECT_EQ(unpack_failure(unhex(c.wire)), c.failure) << c.name;
}

TEST(UnpackHostileInput, NestingIsBounded) {
  // Exactly max_unpack_depth nested one-element lists around nil are accepted; one level more is
  // refused.
  std::vector<std::uint8_t> deep(QLN::max_unpack_depth, 0x91);  // [[[...[nil]...]]]
  deep.push_back(0xc0);
  EXPECT_NO_THROW(QLN::unpack(deep));
  deep.insert(deep.begin(), 0x91);
  EXPECT_EQ(unpack_failure(deep), "depth size overflow");
  // A million repetitions of a container header are refused by the same depth rule.
  EXPECT_EQ(unpack_failure(std::vector<std::uint8_t>(1000000, 0x81)), "depth size overflow");
}

// Every value costs far more decoded than the byte it may take on the wire;
// what a body of tiny values may cost is bounded, with room to spare for
// the largest real answer (a LUT of 98,304 numbers, here as small ints).
TEST(UnpackHostileInput, WhatDecodingMayCostIsBounded) {
  const auto array_of = [](std::uint32_t count, std::uint8_t element) {
    // Writes a list header with a 32-bit count, most significant byte first, followed by count
    // copies of one element byte.
    std::vector<std::uint8_t> wire{0xdd, static_cast<std::uint8_t>(count >> 24), static_cast<std::uint8_t>(count >> 16),
                                   static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
    wire.insert(wire.end(), count, element);
    return wire;
  };
  // 98,304 one-byte integers decode in full.
  EXPECT_EQ(QLN::unpack(array_of(98304, 0x01)).size(), 98304u);
  // 2u << 20 is 2,097,152 elements, which decoding refuses by cost even though the body is only
  // about 2 MB.
  EXPECT_EQ(unpack_failure(array_of(2u << 20, 0xc0)), "answer too large to decode");
}

// A non-finite float 32 arrives as what it is, for the reader to refuse.
TEST(Unpack, NonFiniteFloat32StaysNonFinite) {
  // NaN and infinity in 32 bits come out as the same values widened to double.
  EXPECT_TRUE(std::isnan(decode_hex("ca7fc00000").float_value()));
  EXPECT_EQ(decode_hex("ca7f800000").float_value(), std::numeric_limits<double>::infinity());
}

}  // namespace
