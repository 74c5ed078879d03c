/*
 * Tests Value, a tree of none, booleans, integers, floats, text, bytes, float arrays, lists and
 * dictionaries. repr prints Python and numpy notation and shortens long arrays, lists and
 * dictionaries. Writing accessors such as operator[] and push_back change a value's kind, while
 * reading accessors return fallbacks and leave the value unchanged. Copies are deep, reading the
 * wrong kind throws std::bad_variant_access, and is_image depends on five keys being present.
 */
#include "qln/Value.h"

#include <gtest/gtest.h>

#include <variant>

namespace {

using QLN::Value;
using QLN::ValueKind;

// Both ends are included, so ints(0, 10) has 11 elements.
Value ints(int from, int to) {
  Value list = Value::List{};
  for (int i = from; i <= to; ++i) list.push_back(i);
  return list;
}

// Holds last + 1 bytes, from 0 through last.
Value bytes_upto(int last) {
  Value::Bytes bytes;
  for (int i = 0; i <= last; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
  return bytes;
}

Value six_entries() {
  Value dict;
  // Keys are added in reverse order, each mapped to its place in the alphabet, so "a" is 1 and "f"
  // is 6; the repr shows them sorted.
  for (const char* key : {"f", "e", "d", "c", "b", "a"}) dict[key] = static_cast<int>(key[0] - 'a' + 1);
  return dict;
}

// Has exactly the five keys is_image looks for, with the width chosen by the caller.
Value image_like(Value width) {
  Value dict;
  dict["width"] = width;
  dict["height"] = 2;
  dict["channels"] = 4;
  dict["bit_depth"] = 16;
  dict["pixels"] = Value::FloatArray{};
  return dict;
}

struct ReprCase {
  const char* name;
  Value value;
  std::string expected;
};

TEST(ValueRepr, FollowsPythonAndNumpyNotation) {
  // Floats print with six significant digits, so 123456789.0 shows as 1.23457e+08 and 0.00001 as
  // 1e-05. 20 bytes print in full, while 21 show the first 10, a count of the rest and the last
  // 10. 11 floats or 11 list elements show 5 at each end, and six dictionary entries show the
  // first 5 and a count. Dictionary keys are quoted without escaping, and an image dictionary
  // prints as its size, with a non-integer width shown as 0.
  const ReprCase cases[] = {
      {"none", Value(), "None"},
      {"true", true, "True"},
      {"false", false, "False"},
      {"negative int", std::int64_t{-9000000000}, "-9000000000"},
      {"float", 0.5, "0.5"},
      {"whole float", 3.0, "3"},
      {"float six digits", 123456789.0, "1.23457e+08"},
      {"small float", 0.0001, "0.0001"},
      {"tiny float", 0.00001, "1e-05"},
      {"string escapes", "it's a\\b\n\r\t", "'it\\'s a\\\\b\\n\\r\\t'"},
      {"string control and utf-8", "\x01\x7f\xc3\xa9", "'\\x01\\x7f\\xc3\\xa9'"},
      {"bytes", Value::Bytes{1, 2, 255}, "array([1, 2, 255], dtype=uint8)"},
      {"20 bytes", bytes_upto(19),
       "array([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19], dtype=uint8)"},
      {"21 bytes", bytes_upto(20),
       "array([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, ..., 1 more ..., 11, 12, 13, 14, 15, 16, 17, 18, 19, 20], dtype=uint8)"},
      {"floats", Value::FloatArray{0.5f, -1.0f}, "array([0.500000, -1.000000], dtype=float32)"},
      {"11 floats", Value::FloatArray{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       "array([0.000000, 1.000000, 2.000000, 3.000000, 4.000000, ..., 1 more ..., 6.000000, 7.000000, 8.000000, "
       "9.000000, 10.000000], dtype=float32)"},
      {"10 ints", ints(1, 10), "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10]"},
      {"11 ints", ints(0, 10), "[0, 1, 2, 3, 4, ..., 1 more ..., 6, 7, 8, 9, 10]"},
      {"empty list", Value::List{}, "[]"},
      {"empty dict", Value::Dict{}, "{}"},
      {"six entries", six_entries(), "{'a': 1, 'b': 2, 'c': 3, 'd': 4, 'e': 5, ..., 1 more}"},
      {"nested", Value::Dict{{"k'ey", Value::List{"x", Value()}}}, "{'k'ey': ['x', None]}"},
      {"image", image_like(3), "<Image: 3x2x4, bit_depth=16>"},
      {"image with text width", image_like("3"), "<Image: 0x2x4, bit_depth=16>"},
  };
  for (const ReprCase& c : cases) EXPECT_EQ(c.value.repr(), c.expected) << c.name;
}

TEST(ValueDict, KeysAreOrderedByteWise) {
  Value dict;
  for (const char* key : {"b", "ab", "a", "B", "\xc3\xa9"}) dict[key] = 0;
  std::string order;
  for (const auto& [key, entry] : dict.dict()) order += key + "|";
  // Byte order puts upper case before lower case, a prefix before its extensions, and the UTF-8
  // lead byte 0xc3 after every ASCII key.
  EXPECT_EQ(order, "B|a|ab|b|\xc3\xa9|");
}

TEST(ValueDict, WritingAccessTurnsAnyValueIntoADictionary) {
  Value value = 5;
  // The int 5 is replaced by a dictionary with one None entry under the new key, and the returned
  // reference is that entry.
  Value& entry = value["new"];
  EXPECT_TRUE(entry.is_none());
  EXPECT_EQ(value.kind(), ValueKind::Dict);
  EXPECT_EQ(value.size(), 1u);
  entry = "set";
  EXPECT_EQ(value.get_string("new", ""), "set");
}

TEST(ValueDict, ReadingAccessNeverChangesTheValue) {
  const Value text = "not a dict";
  // A string has no keys: get gives None, contains gives false, and the kind is still String
  // afterwards.
  EXPECT_TRUE(text.get("x").is_none());
  EXPECT_FALSE(text.contains("x"));
  EXPECT_EQ(text.kind(), ValueKind::String);

  Value dict;
  dict["int"] = 7;
  dict["text"] = "seven";
  dict["error"] = 1;
  struct {
    const char* key;
    std::int64_t int_or;
    std::string string_or;
  } const expectations[] = {
      {"int", 7, "fallback"},
      {"text", -1, "seven"},
      {"missing", -1, "fallback"},
  };
  // get_int falls back on text and get_string falls back on a number, so each accessor returns a
  // stored value only for its own kind.
  for (const auto& e : expectations) {
    EXPECT_EQ(dict.get_int(e.key, -1), e.int_or) << e.key;
    EXPECT_EQ(dict.get_string(e.key, "fallback"), e.string_or) << e.key;
  }
  EXPECT_FALSE(dict.contains("missing"));
  EXPECT_EQ(dict.size(), 3u);
  // An "error" that is not text is not an error report.
  EXPECT_FALSE(dict.has_error());
  dict["error"] = "broken";
  EXPECT_EQ(dict.error(), "broken");
  EXPECT_TRUE(dict.has_error());
}

TEST(ValueList, PushBackTurnsAnyValueIntoAList) {
  Value value = Value::Dict{{"a", 1}};
  // The dictionary is dropped and replaced by a one-element list.
  value.push_back(2);
  ASSERT_EQ(value.kind(), ValueKind::List);
  EXPECT_EQ(value.size(), 1u);
  // Pushing one of the list's own elements still yields [2, 2].
  value.push_back(value.list()[0]);  // an element of itself
  EXPECT_EQ(value.repr(), "[2, 2]");
}

TEST(ValueCopy, CopiesTheWholeTree) {
  Value original;
  original["list"] = Value::List{1, Value::Dict{{"deep", "x"}}};
  Value copy = original;
  // Changing an entry two levels down in the copy leaves the original's entry as it was.
  copy["list"].list()[1]["deep"] = "changed";
  EXPECT_EQ(original.get("list").list()[1].get_string("deep", ""), "x");
  EXPECT_NE(copy, original);
}

TEST(ValueAccess, WrongKindIsABadVariantAccess) {
  const Value number = 1.5;
  // A float is not read as an int, and an empty Value has no list.
  EXPECT_THROW(number.int_value(), std::bad_variant_access);
  EXPECT_THROW(Value().list(), std::bad_variant_access);
  // An unsigned 16-bit value is stored as the integer 65535, not wrapped to a negative number.
  EXPECT_EQ(Value(std::uint16_t{65535}).int_value(), 65535);
}

TEST(ValueImage, NeedsAllFiveKeys) {
  Value dict = image_like(1);
  EXPECT_TRUE(dict.is_image());
  for (const char* key : {"width", "height", "channels", "bit_depth", "pixels"}) {
    // Each copy lacks one key, and every such copy must stop being an image.
    Value missing = dict;
    missing.dict().erase(key);
    EXPECT_FALSE(missing.is_image()) << key;
  }
  EXPECT_FALSE(Value(Value::List{}).is_image());
}

}  // namespace
