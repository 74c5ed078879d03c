/*
 * Checks that the embedded font's bytes have a known size and SHA-256 digest, and that they equal
 * the file named by TINTORA_FONT_FILE byte for byte. Sha256Hex spells a digest as lowercase hex so
 * it can be compared with the expected text.
 */
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Sha256.h"
#include "resources/EmbeddedFont.h"

namespace {

std::string Sha256Hex(const unsigned char* data, std::size_t size) {
  const platform::Sha256Digest digest = platform::Sha256(data, size);
  static const char* const kHex = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    // Each byte gives two digits, high nibble first: 0x9c becomes "9c".
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

TEST(EmbeddedFont, IsRobotoMonoBoldFromTheFontPackage) {
  const auto font = resources::RobotoMonoBold();
  EXPECT_EQ(font.size(), 87696u);
  EXPECT_EQ(Sha256Hex(font.data(), font.size()),
            "92649d819cc4c20480b23a47aaa111769924eb31c66b6ecdcf6f573662558c83");
}

TEST(EmbeddedFont, EqualsTheFetchedFile) {
  std::ifstream file(TINTORA_FONT_FILE, std::ios::binary);
  ASSERT_TRUE(file) << TINTORA_FONT_FILE;
  const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file), {}};
  const auto font = resources::RobotoMonoBold();
  // The four-iterator form also fails when the lengths differ.
  EXPECT_TRUE(std::equal(font.begin(), font.end(), bytes.begin(), bytes.end()));
}

}  // namespace
