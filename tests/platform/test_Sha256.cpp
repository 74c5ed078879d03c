/*
 * Checks the Sha256 function against published digests, written as lowercase hex. Padding adds at
 * least 9 bytes, so "" and the 3-byte "abc" each fill one 64-byte block, while the 56-byte string
 * needs 56 + 9 = 65 bytes and spills into a second block.
 */
#include "platform/Sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Hex(const platform::Sha256Digest& digest) {
  static const char* const kHex = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : digest) {
    // High nibble first, so each byte becomes two characters in the order the published digests
    // use.
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

// Published test vectors: empty input, one block, two blocks.
TEST(Sha256, MatchesPublishedDigests) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(platform::Sha256(c.input.data(), c.input.size())), c.digest) << '"' << c.input << '"';
  }
}

}  // namespace
