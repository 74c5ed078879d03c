// Host worlds for render tests: pixels owned by a vector, rows padded so that
// rowbytes is larger than a row of pixels.
#pragma once

#include <cstring>
#include <vector>

#include "AE_Effect.h"

namespace render_test {

template <class Pixel>
struct TestWorld {
  std::vector<Pixel> pixels;
  PF_EffectWorld world{};

  TestWorld(int width, int height, int padPixels = 3)
      : pixels(static_cast<std::size_t>(width + padPixels) * height) {
    world.width = width;
    world.height = height;
    world.rowbytes = static_cast<A_long>((width + padPixels) * sizeof(Pixel));
    world.data = pixels.data();
  }
  Pixel& at(int x, int y) {
    return pixels[static_cast<std::size_t>(y) * (world.rowbytes / sizeof(Pixel)) + x];
  }
  // Bytes of the region only (the padding is not part of the picture).
  bool SamePictureAs(TestWorld& other) {
    for (int y = 0; y < world.height; ++y) {
      if (std::memcmp(&at(0, y), &other.at(0, y), sizeof(Pixel) * world.width) != 0) return false;
    }
    return true;
  }
};

}  // namespace render_test
