#pragma once

// Frames as the effect should render them, made with the rendering core's
// own routines over a given input world: the input with a message card
// over it, or the input through a LUT at an Intensity. Tests compare what
// the effect (or the command-line host) rendered with these.

#include <cstdint>
#include <string>
#include <vector>

#include "host/Images.h"
#include "render/ImageCopy.h"
#include "render/LutKernel.h"
#include "render/MessageCard.h"
#include "render/PixelFormats.h"

namespace testing_support {

struct CardLines {
  std::string title, second, third;
};

inline const CardLines kSelectLayerCard{"Select a layer and then press \"Match Here\".", "", ""};
inline const CardLines kConnectionCard{"Can't connect to the QUILLON", "Please start or restart it.",
                                       "Then, click the Reconnect button from this plugin."};

// The bytes of a world's pixels, row after row, without row padding.
inline std::vector<unsigned char> WorldPixels(const PF_EffectWorld& world, PF_PixelFormat format) {
  std::vector<unsigned char> pixels;
  const std::size_t row = static_cast<std::size_t>(world.width) * host::BytesPerPixel(format);
  for (A_long y = 0; y < world.height; ++y) {
    const auto* start = static_cast<const unsigned char*>(world.data) + static_cast<std::ptrdiff_t>(y) * world.rowbytes;
    pixels.insert(pixels.end(), start, start + row);
  }
  return pixels;
}

inline host::OwnedWorld ExpectedCard(const host::OwnedWorld& input, const CardLines& card, float scale = 1.0f) {
  const PF_EffectWorld& world = input.World();
  host::OwnedWorld output(world.width, world.height, input.Format());
  QLN::Image image(static_cast<std::uint16_t>(world.width), static_cast<std::uint16_t>(world.height), 3,
                   static_cast<std::uint16_t>(render::BitsPerChannel(input.Format())), 1.0f,
                   static_cast<std::uint16_t>(world.rowbytes), scale);
  render::CopyWorldToImage(world, image, input.Format());
  render::DrawMessageCard(image, card.title, card.second, card.third, true, scale);
  render::CopyImageToWorld(image, output.World(), input.Format());
  return output;
}

inline host::OwnedWorld ExpectedLut(const host::OwnedWorld& input, const render::LutStrip& lut, float intensity) {
  host::OwnedWorld output(input.World().width, input.World().height, input.Format());
  const render::LutSampler sampler = render::LutSampler::ForStrip(lut, render::StrengthFromIntensity(intensity));
  render::ApplyLut(sampler, input.World(), output.World(), input.Format());
  return output;
}

// A LUT that moves every colour: red and blue swapped, green inverted.
inline void FillTestLut(render::LutStrip& lut) {
  for (int g = 0; g < 32; ++g) {
    for (int b = 0; b < 32; ++b) {
      for (int r = 0; r < 32; ++r) {
        float* entry = &lut.values[render::LutStripTriple(r, g, b)];
        entry[0] = static_cast<float>(b) / 31.0f;
        entry[1] = 1.0f - static_cast<float>(g) / 31.0f;
        entry[2] = static_cast<float>(r) / 31.0f;
      }
    }
  }
}

// The same LUT as a .cube text (red fastest, then green, then blue).
inline std::string TestLutCube() {
  std::string cube = "TITLE \"test\"\nLUT_3D_SIZE 32\n";
  char line[64];
  for (int b = 0; b < 32; ++b) {
    for (int g = 0; g < 32; ++g) {
      for (int r = 0; r < 32; ++r) {
        std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", static_cast<double>(static_cast<float>(b) / 31.0f),
                      static_cast<double>(1.0f - static_cast<float>(g) / 31.0f),
                      static_cast<double>(static_cast<float>(r) / 31.0f));
        cube += line;
      }
    }
  }
  return cube;
}

}  // namespace testing_support
