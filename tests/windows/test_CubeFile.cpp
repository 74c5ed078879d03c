// The exported .cube file on Windows: text-mode lines end with CR LF, and
// every data line still holds its grid point in the cube order.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "LutExport.h"
#include "render/LutKernel.h"
#include "WindowsTestSupport.h"

namespace {

constexpr int kGrid = render::kLutGridSize;

std::unique_ptr<render::LutStrip> IdentityTable() {
  auto strip = std::make_unique<render::LutStrip>();
  for (int gi = 0; gi < kGrid; ++gi) {
    for (int bi = 0; bi < kGrid; ++bi) {
      for (int ri = 0; ri < kGrid; ++ri) {
        float* point = strip->values + render::LutStripTriple(ri, gi, bi);
        point[0] = static_cast<float>(ri) / 31.0f;
        point[1] = static_cast<float>(gi) / 31.0f;
        point[2] = static_cast<float>(bi) / 31.0f;
      }
    }
  }
  return strip;
}

TEST(CubeFile, LinesEndWithCrLf) {
  windows_test::ScratchFolder folder("cube");
  windows_test::ScratchFolder logs("cube-log");
  // LOCALAPPDATA points at a scratch folder, so any log file written during the export lands there
  // and not in the user's own folder.
  windows_test::ScopedEnvironmentVariable local_app_data("LOCALAPPDATA", logs.text());
  const auto table = IdentityTable();
  const std::string path = (folder.path() / "identity.cube").string();
  ASSERT_EQ(WriteCubeFile(table.get(), path), PF_Err_NONE);

  const std::string text = windows_test::ReadWholeFile(path);
  std::size_t lines = 0;
  // Each '\n' found must have '\r' just before it; starting the next search one past it counts
  // every line once.
  for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at) {
    ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << "line " << lines << " ends without CR";
    ++lines;
  }
  // 4 header lines plus 32 × 32 × 32 = 32768 data lines gives 32772.
  EXPECT_EQ(lines, 32772u);
  // The second data line is red index 1 (1/31 = 0.032258), so red changes fastest in the file;
  // each data line ends with a space before CR LF.
  const std::string head =
      "TITLE \"Tintora\"\r\nLUT_3D_SIZE 32\r\nDOMAIN_MIN 0.0 0.0 0.0\r\nDOMAIN_MAX 1.0 1.0 1.0\r\n"
      "0.000000 0.000000 0.000000 \r\n0.032258 0.000000 0.000000 \r\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  // The last grid point is index 31 on all three channels, written as 1.000000.
  const std::string tail = "\r\n1.000000 1.000000 1.000000 \r\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

}  // namespace
