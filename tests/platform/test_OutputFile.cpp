// Outputs written whole or not at all: the bytes land under the target only
// on Commit; a dropped output, a failed write, a full disk or a file size
// limit leave an earlier file at the target as it was and no temporary
// behind; targets that a rename cannot replace are refused.
#include "platform/OutputFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace {

namespace fs = std::filesystem;

// Reads the file in binary mode so that Windows line endings come back unchanged; a missing file
// gives an empty string, because the failed stream yields an empty iterator range.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates whatever is there and writes the bytes as given. The tests use it to put an earlier
// file at the target and to stand in for a library writing the temporary by its name.
void WriteAll(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The names are sorted so that a result can be compared with a fixed vector; any temporary left
// behind shows up as an extra name.
std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Gives each test a folder of its own, named from the fixture's address and the test's name, so
// tests in one run never share files. A folder left by an earlier run is removed before it is
// created.
class OutputFileTest : public testing::Test {
 protected:
  OutputFileTest() {
    folder_ = fs::temp_directory_path() /
              ("tintora-output-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  // The error_code overload keeps a destructor from throwing when the folder is already gone or
  // cannot be removed.
  ~OutputFileTest() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path folder_;
};

TEST_F(OutputFileTest, TheTargetAppearsOnlyOnCommitAndNoTemporaryIsLeft) {
  const fs::path target = folder_ / "look.cube";
  WriteAll(target, "earlier file");
  platform::OutputFile output;
  std::string error;
  ASSERT_TRUE(output.Open(target, error)) << error;
  // The temporary sits beside the target, so Commit's rename stays within one file system.
  EXPECT_EQ(output.TemporaryPath().parent_path(), target.parent_path());
  EXPECT_EQ(output.TemporaryPath().extension(), ".cube");  // libraries read the format from it
  ASSERT_TRUE(output.Write("new ", 4));
  ASSERT_TRUE(output.WriteText("table\n"));
  // Until Commit, the target still holds the earlier bytes.
  EXPECT_EQ(ReadAll(target), "earlier file");
  ASSERT_TRUE(output.Commit(error)) << error;
#ifdef _WIN32
  EXPECT_EQ(ReadAll(target), "new table\r\n");
#else
  EXPECT_EQ(ReadAll(target), "new table\n");
#endif
  EXPECT_EQ(Entries(folder_), std::vector<std::string>{"look.cube"});
}

TEST_F(OutputFileTest, ADroppedOutputLeavesTheEarlierFileAndNoTemporary) {
  const fs::path target = folder_ / "graded.mp4";
  WriteAll(target, "earlier clip");
  {
    platform::OutputFile output;
    std::string error;
    ASSERT_TRUE(output.Open(target, error)) << error;
    // A library writes the temporary by its name, then the work fails.
    WriteAll(output.TemporaryPath(), "half a clip");
    // The move hands the temporary to `moved`, and the temporary still exists afterwards. Leaving
    // the block destroys `moved` without a Commit, which must remove the half-written temporary
    // and leave the earlier clip in place.
    platform::OutputFile moved = std::move(output);
    EXPECT_TRUE(fs::exists(moved.TemporaryPath()));
  }
  EXPECT_EQ(ReadAll(target), "earlier clip");
  EXPECT_EQ(Entries(folder_), std::vector<std::string>{"graded.mp4"});
}

TEST_F(OutputFileTest, AFileWrittenByNameIsCommittedWhole) {
  const fs::path target = folder_ / "panel.png";
  platform::OutputFile output;
  std::string error;
  ASSERT_TRUE(output.Open(target, error)) << error;
  WriteAll(output.TemporaryPath(), "written by a library");
  ASSERT_TRUE(output.Commit(error)) << error;
  EXPECT_EQ(ReadAll(target), "written by a library");
  EXPECT_EQ(Entries(folder_), std::vector<std::string>{"panel.png"});
}

TEST_F(OutputFileTest, TargetsARenameCannotReplaceAreRefused) {
  fs::create_directories(folder_ / "a folder.png");
  // Each case pairs a target with the reason its error text must contain; the text must also name
  // the target. On Windows only the folder and missing-folder cases run.
  const struct {
    fs::path target;
    const char* says;
  } cases[] = {
      {folder_ / "a folder.png", "it is a folder"},
      {folder_ / "missing" / "x.png", "does not exist"},
#ifndef _WIN32
      {"/dev/full", "it is a device"},
      {"/dev/null", "it is a device"},
#endif
  };
  for (const auto& refused : cases) {
    platform::OutputFile output;
    std::string error;
    EXPECT_FALSE(output.Open(refused.target, error)) << refused.target;
    EXPECT_NE(error.find(refused.says), std::string::npos) << error;
    EXPECT_NE(error.find(refused.target.string()), std::string::npos) << error;
  }
  // A refused Open leaves nothing in the folder beside the pre-made subfolder.
  EXPECT_EQ(Entries(folder_), std::vector<std::string>{"a folder.png"});
}

// The ENOSPC text is checked word for word, with the path written in the platform's form; the
// EFBIG text is checked only for its key phrase.
TEST(WriteFailureText, SaysWhatHappenedToWhichFile) {
  EXPECT_EQ(platform::WriteFailureText(ENOSPC, "out/graded.mp4"),
            "no space left on the disk writing " + fs::path("out/graded.mp4").string());
  EXPECT_NE(platform::WriteFailureText(EFBIG, "a.png").find("file size limit"), std::string::npos);
  EXPECT_EQ(platform::WriteFailureText(EACCES, "a.png"), "no permission to write a.png");
}

#ifndef _WIN32

// Opening through a symbolic link commits to the file the link points at. The link stays a link,
// and the real file keeps mode 0640. The 07777 mask keeps the permission, setuid, setgid and
// sticky bits and drops the file type bits.
TEST_F(OutputFileTest, AReplacedFileKeepsItsPermissionsAndALinkKeepsPointingAtTheOutput) {
  const fs::path real = folder_ / "real.cube";
  const fs::path link = folder_ / "link.cube";
  WriteAll(real, "old");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  fs::create_symlink(real.filename(), link);
  platform::OutputFile output;
  std::string error;
  ASSERT_TRUE(output.Open(link, error)) << error;
  ASSERT_TRUE(output.Write("new", 3));
  ASSERT_TRUE(output.Commit(error)) << error;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadAll(real), "new");
  struct stat entry {};
  ASSERT_EQ(::stat(real.c_str(), &entry), 0);
  EXPECT_EQ(entry.st_mode & 07777, 0640u);
}

// Runs `write` in a child process and hands back what it reported; the
// child may change limits of its own.
template <typename Write>
std::string InChild(Write write) {
  int pipe_ends[2];
  EXPECT_EQ(::pipe(pipe_ends), 0);
  // The child runs `write`, sends its text through the pipe and leaves with _exit, so it runs no
  // exit handlers or test teardown copied from the parent. A failed write makes the exit status 3.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    const std::string said = write();
    if (::write(pipe_ends[1], said.data(), said.size()) < 0) ::_exit(3);
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string said;
  char buffer[512];
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(got));
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Anything other than a normal exit with status 0 fails the test, including a child killed by a
  // signal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with status " << status;
  return said;
}

// Writes 64 KiB in 4 KiB pieces and commits; "committed" or the error.
std::string WriteLargeOutput(const fs::path& target) {
  platform::OutputFile output;
  std::string error;
  if (!output.Open(target, error)) return "open: " + error;
  // 16 pieces of 4096 bytes make 65536 bytes. The Write results are ignored, so a failure has to
  // surface through Commit's error.
  const std::string piece(4096, 'x');
  for (int i = 0; i < 16; ++i) output.Write(piece.data(), piece.size());
  return output.Commit(error) ? "committed" : error;
}

TEST_F(OutputFileTest, AFileSizeLimitFailsTheWriteAndKeepsTheEarlierFile) {
  const fs::path target = folder_ / "graded_0000.png";
  WriteAll(target, "earlier frame");
  const std::string said = InChild([&] {
    // With SIGXFSZ ignored, going past the size limit makes the write fail with EFBIG instead of
    // killing the child.
    std::signal(SIGXFSZ, SIG_IGN);  // as StopSignals.h sets it
    // 16384 bytes is a quarter of the 65536 written. The limit is set only in the child, so the
    // test process keeps its own limit.
    const rlimit limit{16384, 16384};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return WriteLargeOutput(target);
  });
  EXPECT_EQ(said, platform::WriteFailureText(EFBIG, target));
  EXPECT_EQ(ReadAll(target), "earlier frame");
  EXPECT_EQ(Entries(folder_), std::vector<std::string>{"graded_0000.png"});
}

// A small file system of its own, where one is allowed (root, or a user
// namespace); otherwise the full-disk case is skipped.
class FullDisk : public OutputFileTest {
 protected:
  void SetUp() override {
    disk_ = folder_ / "disk";
    fs::create_directories(disk_);
    // 32k is half of the 64 KiB that WriteLargeOutput writes, so the disk fills before Commit.
    // Mounting needs privileges; without them the test is skipped.
    if (::mount("tintora-test", disk_.c_str(), "tmpfs", 0, "size=32k") != 0) {
      GTEST_SKIP() << "no tmpfs can be mounted here (" << std::strerror(errno) << ")";
    }
    mounted_ = true;
  }
  void TearDown() override {
    // MNT_DETACH unmounts even if something still holds the mount, so the fixture's destructor can
    // then remove the folder.
    if (mounted_) ::umount2(disk_.c_str(), MNT_DETACH);
  }
  fs::path disk_;
  bool mounted_ = false;
};

TEST_F(FullDisk, ANoSpaceFailureIsReportedInWordsAndKeepsTheEarlierFile) {
  const fs::path target = disk_ / "graded.mp4";
  // The 12-byte earlier clip fits on the small disk. What must hold is that the failed 64 KiB
  // output is reported as ENOSPC words, the earlier clip is untouched, and no temporary is left
  // taking space.
  WriteAll(target, "earlier clip");
  const std::string said = WriteLargeOutput(target);
  EXPECT_EQ(said, "no space left on the disk writing " + target.string());
  EXPECT_EQ(ReadAll(target), "earlier clip");
  EXPECT_EQ(Entries(disk_), std::vector<std::string>{"graded.mp4"});
}

#endif

}  // namespace
