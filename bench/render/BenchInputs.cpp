/*
 * Builds synthetic frames at three pixel depths, each over a buffer it owns, along with a 32-point
 * colour look and files that hold both for FFmpeg. MakeFrame sizes a tight buffer, points the
 * frame's world at it and fills every pixel from one shared colour function, so all depths show
 * the same picture. ExportForFfmpeg writes the look as a cube file. It then rebuilds the frames at
 * 1080 and 2160 lines and rewrites the 16-bit and float ones into the layouts FFmpeg reads.
 */
#include "BenchInputs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace render_bench {
namespace {

std::size_t PixelSize(Depth depth) {
  switch (depth) {
    case Depth::Bits8: return sizeof(PF_Pixel8);
    case Depth::Bits16: return sizeof(PF_Pixel16);
    case Depth::Float: return sizeof(PF_PixelFloat);
  }
  return 0;
}

// A picture with gradients in every channel and a little grain, so that the
// lookups wander over the table the way a real frame's do.
void Colour(int x, int y, int width, int height, float (&rgb)[3]) {
  const float u = static_cast<float>(x) / width, v = static_cast<float>(y) / height;
  // Mixes x and y into a hash, so the grain looks random but comes out the same for a given pixel
  // on every run and at every depth.
  std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  // The low ten bits, 0 to 1023, become grain in [-0.03, 0.03], where 0 gives -0.03 and 1023 gives
  // +0.03.
  const float grain = static_cast<float>(h & 1023) / 1023.0f * 0.06f - 0.03f;
  // Clamping keeps each channel in [0, 1] after the grain shifts it.
  rgb[0] = std::clamp(u + grain, 0.0f, 1.0f);
  rgb[1] = std::clamp(0.2f + 0.7f * v - grain, 0.0f, 1.0f);
  rgb[2] = std::clamp(0.5f + 0.45f * std::sin(6.2831853f * (u * 1.5f + v)) + grain, 0.0f, 1.0f);
}

void Write(const std::string& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Checked after the write, so a file that could not be opened or filled throws with its path.
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

// Same size, depth and world as frame but with zeroed bytes; the copied world still points at
// frame's bytes, so it is re-pointed at the blank's own buffer.
Frame MakeBlankLike(const Frame& frame) {
  Frame blank;
  blank.depth = frame.depth;
  blank.bytes.assign(frame.bytes.size(), 0);
  blank.world = frame.world;
  blank.world.data = blank.bytes.data();
  return blank;
}

Frame MakeFrame(Depth depth, int width, int height) {
  Frame frame;
  frame.depth = depth;
  const std::size_t pixelSize = PixelSize(depth);
  // No row padding: rowbytes below is exactly pixelSize * width, and the pixel offset in the loop
  // assumes the same.
  frame.bytes.resize(pixelSize * width * height);
  frame.world.width = width;
  frame.world.height = height;
  frame.world.rowbytes = static_cast<A_long>(pixelSize * width);
  frame.world.data = frame.bytes.data();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float rgb[3];
      Colour(x, y, width, height, rgb);
      unsigned char* at = frame.bytes.data() + (static_cast<std::size_t>(y) * width + x) * pixelSize;
      switch (depth) {
        case Depth::Bits8: {
          // Rounds to nearest, so 0.5 gives 127.5 and then 128.
          const auto byte = [](float c) { return static_cast<A_u_char>(std::lround(c * 255.0f)); };
          // Opaque alpha comes first, ahead of red, green and blue.
          const PF_Pixel8 p{255, byte(rgb[0]), byte(rgb[1]), byte(rgb[2])};
          std::memcpy(at, &p, sizeof p);
          break;
        }
        case Depth::Bits16: {
          // 1.0 maps to 32768 here, so 0.5 becomes 16384.
          const auto word = [](float c) { return static_cast<A_u_short>(std::lround(c * 32768.0f)); };
          const PF_Pixel16 p{32768, word(rgb[0]), word(rgb[1]), word(rgb[2])};
          std::memcpy(at, &p, sizeof p);
          break;
        }
        case Depth::Float: {
          const PF_PixelFloat p{1.0f, rgb[0], rgb[1], rgb[2]};
          std::memcpy(at, &p, sizeof p);
          break;
        }
      }
    }
  }
  return frame;
}

std::unique_ptr<render::LutStrip> MakeLook() {
  auto strip = std::make_unique<render::LutStrip>();
  // The loop order does not matter, because LutStripTriple gives each (r, g, b) triple its place
  // in the strip.
  for (int gi = 0; gi < 32; ++gi) {
    for (int bi = 0; bi < 32; ++bi) {
      for (int ri = 0; ri < 32; ++ri) {
        const float r = ri / 31.0f, g = gi / 31.0f, b = bi / 31.0f;
        float* t = strip->values + render::LutStripTriple(ri, gi, bi);
        t[0] = std::clamp(std::pow(r, 0.85f) * 1.02f + 0.06f * b - 0.02f, 0.0f, 1.0f);
        t[1] = std::clamp(0.92f * g + 0.05f * r + 0.02f, 0.0f, 1.0f);
        t[2] = std::clamp(std::pow(b, 1.15f) * 0.94f + 0.07f * g, 0.0f, 1.0f);
      }
    }
  }
  return strip;
}

void ExportForFfmpeg(const std::string& folder) {
  const auto look = MakeLook();
  {
    // The enclosing block closes the cube file before the frames are built.
    std::ofstream cube(folder + "/look.cube");
    cube << "LUT_3D_SIZE 32\n";
    char line[64];
    // Blue is outermost and red innermost, so red changes fastest from line to line, which is the
    // order cube files list their entries in.
    for (int bi = 0; bi < 32; ++bi) {
      for (int gi = 0; gi < 32; ++gi) {
        for (int ri = 0; ri < 32; ++ri) {
          const float* t = look->values + render::LutStripTriple(ri, gi, bi);
          std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", t[0], t[1], t[2]);
          cube << line;
        }
      }
    }
    if (!cube) throw std::runtime_error("cannot write look.cube");
  }
  for (int height : {1080, 2160}) {
    // 1080 gives a width of 1920, and 2160 gives 3840.
    const int width = height * 16 / 9;
    const std::string size = std::to_string(height);
    const Frame f8 = MakeFrame(Depth::Bits8, width, height);
    Write(folder + "/frame_8_" + size + ".raw", f8.bytes.data(), f8.bytes.size());  // argb as is

    const Frame f16 = MakeFrame(Depth::Bits16, width, height);
    std::vector<std::uint16_t> rgba64(static_cast<std::size_t>(width) * height * 4);
    const auto* p16 = reinterpret_cast<const PF_Pixel16*>(f16.bytes.data());
    // Doubling maps onto 0..65535; 32768 would become 65536, so it is capped at 65535, while 16384
    // becomes 32768.
    const auto full = [](A_u_short c) { return static_cast<std::uint16_t>(std::min(65535, c * 2)); };
    // Reorders each pixel from alpha-first to red, green, blue, alpha.
    for (std::size_t i = 0; i < rgba64.size() / 4; ++i) {
      rgba64[4 * i] = full(p16[i].red);
      rgba64[4 * i + 1] = full(p16[i].green);
      rgba64[4 * i + 2] = full(p16[i].blue);
      rgba64[4 * i + 3] = full(p16[i].alpha);
    }
    Write(folder + "/frame_16_" + size + ".raw", rgba64.data(), rgba64.size() * 2);

    const Frame f32 = MakeFrame(Depth::Float, width, height);
    const std::size_t count = static_cast<std::size_t>(width) * height;
    std::vector<float> planes(count * 4);
    const auto* pf = reinterpret_cast<const PF_PixelFloat*>(f32.bytes.data());
    // Splits the interleaved pixels into four whole planes, in green, blue, red, alpha order.
    for (std::size_t i = 0; i < count; ++i) {
      planes[i] = pf[i].green;
      planes[count + i] = pf[i].blue;
      planes[2 * count + i] = pf[i].red;
      planes[3 * count + i] = pf[i].alpha;
    }
    // Four bytes per float; the first three planes alone, count * 3 floats, form the no-alpha file
    // written next.
    Write(folder + "/frame_32_" + size + ".raw", planes.data(), planes.size() * 4);
    // The same picture without alpha (gbrpf32le): what lut3d's vector path takes.
    Write(folder + "/frame_gbrpf32_" + size + ".raw", planes.data(), count * 3 * 4);
  }
}

}  // namespace render_bench
