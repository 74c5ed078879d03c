// One identity for one file, however it is named: hard links, symbolic links
// and "sub/.." spellings lead to the same file; two files never share one.
#include "platform/FileIdentity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class FileIdentityTest : public testing::Test {
 protected:
  FileIdentityTest() {
    folder_ = fs::temp_directory_path() /
              ("tintora-identity-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "sub");
    std::ofstream(folder_ / "clip.mp4") << "clip";
    std::ofstream(folder_ / "other.mp4") << "clip";  // the same bytes, another file
  }
  ~FileIdentityTest() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path folder_;
};

TEST_F(FileIdentityTest, EveryNameOfAFileGivesItsIdentity) {
  const auto clip = platform::IdentityOf(folder_ / "clip.mp4");
  ASSERT_TRUE(clip.has_value());
  // Links need rights or a file system that has them (not every Windows
  // one): a name that cannot be made is not checked.
  std::error_code no_hard_link, no_symbolic_link;
  fs::create_hard_link(folder_ / "clip.mp4", folder_ / "hard.mp4", no_hard_link);
  fs::create_symlink(folder_ / "clip.mp4", folder_ / "soft.mp4", no_symbolic_link);
  EXPECT_EQ(platform::IdentityOf(folder_ / "sub" / ".." / "clip.mp4"), clip);
  if (!no_hard_link) {
    EXPECT_EQ(platform::IdentityOf(folder_ / "hard.mp4"), clip);
  }
  if (!no_symbolic_link) {
    EXPECT_EQ(platform::IdentityOf(folder_ / "soft.mp4"), clip);
  }
  EXPECT_NE(platform::IdentityOf(folder_ / "other.mp4"), clip);
  EXPECT_NE(platform::IdentityOf(folder_ / "sub"), clip);
  EXPECT_FALSE(platform::IdentityOf(folder_ / "missing.mp4").has_value());
}

}  // namespace
