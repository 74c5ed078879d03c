// Log files in folders other users may share: written and read where only
// this user (or root) controls the way to them, refused where another user
// could have planted a link, a pipe or a file of their own, or could swap a
// folder on the way.
#include "platform/LogFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "../support/LogFolder.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;  // "nobody"
constexpr gid_t kOtherGroup = 65534;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Only the last folder gets the mode. Returning the path lets calls nest, as in Folder(Folder(a,
// 01777) / b, 0755).
fs::path Folder(const fs::path& path, mode_t mode) {
  fs::create_directories(path);
  ::chmod(path.c_str(), mode);  // whatever the umask
  return path;
}

class LogFiles : public testing::Test {
 protected:
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // Each test gets its own folder, which is removed with everything in it afterwards, errors
  // ignored.
  const fs::path root_ = testing_support::UniqueTempFolder("log-files");
};

TEST_F(LogFiles, AppendsLinesAndReadsTheEndBack) {
  const fs::path log = Folder(root_ / "Logs", 0755) / "Tintora.log";
  for (const char* line : {"first", "second", "third"}) {
    // Each call adds the line followed by a line feed.
    const platform::LogFileAccess access = platform::AppendToLogFile(log, line);
    EXPECT_TRUE(access.done) << access.error_number;
    EXPECT_EQ(access.refusal, "");
  }
  EXPECT_EQ(ReadAll(log), "first\nsecond\nthird\n");

  // The file holds 6 + 7 + 6 = 19 bytes, so the last 11 start inside "second": "cond\nthird\n".
  const platform::LogFileEnd end = platform::ReadLogFileEnd(log, 11);
  EXPECT_TRUE(end.access.done);
  EXPECT_EQ(end.text, "cond\nthird\n");
  // A count larger than the file returns the whole file.
  EXPECT_EQ(platform::ReadLogFileEnd(log, 1000).text, "first\nsecond\nthird\n");

  const platform::LogFileEnd missing = platform::ReadLogFileEnd(root_ / "Logs" / "missing.log", 10);
  // A missing file gives done false, the system error number and an empty refusal, which keeps
  // plain errors apart from refused ways.
  EXPECT_FALSE(missing.access.done);
  EXPECT_EQ(missing.access.error_number, ENOENT);
  EXPECT_EQ(missing.access.refusal, "") << "a missing file is no reason for alarm";
}

// A whole file comes back byte for byte (CR LF and a missing last line
// feed included), up to the size asked for; a larger one is refused
// unread.
TEST_F(LogFiles, ReadsAWholeFileUpToItsBound) {
  const fs::path folder = Folder(root_ / "Reports", 0755);
  const fs::path file = folder / "report.txt";
  constexpr char kBytes[] = "SIGNAL: TERMINATE\r\nkey=a\\nb\n\0tail";
  const std::string written(kBytes, sizeof kBytes - 1);  // the NUL and "tail" too
  std::ofstream(file, std::ios::binary) << written;

  // A bound equal to the file's size is enough. One byte less refuses the file unread, with a
  // message naming the path and the bound.
  const platform::LogFileContent whole = platform::ReadWholeLogFile(file, written.size());
  EXPECT_TRUE(whole.access.done) << whole.access.refusal;
  EXPECT_EQ(whole.bytes, written);

  const platform::LogFileContent large = platform::ReadWholeLogFile(file, written.size() - 1);
  EXPECT_FALSE(large.access.done);
  EXPECT_EQ(large.bytes, "");
  EXPECT_EQ(large.access.refusal,
            file.string() + " is larger than " + std::to_string(written.size() - 1) + " bytes");

  const platform::LogFileContent missing = platform::ReadWholeLogFile(folder / "missing.txt", 100);
  EXPECT_FALSE(missing.access.done);
  EXPECT_EQ(missing.access.error_number, ENOENT);
  EXPECT_EQ(missing.access.refusal, "");
}

// Each case builds the way to a log file under the test's folder (which
// lies in /tmp, itself sticky and writable by all) and names the entry that
// must be refused, or nothing when the file is safe to use.
struct WayCase {
  const char* name;
  bool needs_root;                                     // gives entries to another user
  std::function<fs::path(const fs::path& root)> make;  // returns the log file's path
  const char* refused_entry;                           // relative to root; nullptr: accepted
  const char* reason;
};

TEST_F(LogFiles, RefusesAWayAnotherUserControls) {
  // The cases show the rules. A folder others can write, through another group or through
  // everyone, is refused unless it is sticky and lies above the folder holding the file. An entry
  // owned by another user is refused. Links of this user are followed and judged by their target.
  const WayCase cases[] = {
      {"own folder", false, [](const fs::path& r) { return Folder(r / "own", 0700) / "a.log"; }, nullptr, ""},
      {"folder writable by this process's own group", false,
       [](const fs::path& r) {
         // A group-writable folder is accepted when its group is this process's effective group.
         const fs::path folder = Folder(r / "group", 0775);
         EXPECT_EQ(::chown(folder.c_str(), static_cast<uid_t>(-1), ::getegid()), 0);
         return folder / "a.log";
       },
       nullptr, ""},
      {"folder writable by everyone", false, [](const fs::path& r) { return Folder(r / "open", 0777) / "a.log"; },
       "open", "can be written by other users"},
      {"sticky folder writable by everyone, holding the file", false,
       [](const fs::path& r) { return Folder(r / "sticky", 01777) / "a.log"; }, "sticky",
       "can be written by other users"},
      {"sticky folder writable by everyone, above the file (like /tmp)", false,
       [](const fs::path& r) { return Folder(Folder(r / "shared", 01777) / "Orvel", 0755) / "a.log"; }, nullptr, ""},
      {"folder above writable by everyone, without the sticky bit", false,
       [](const fs::path& r) { return Folder(Folder(r / "shared", 0777) / "Orvel", 0755) / "a.log"; }, "shared",
       "can be written by other users"},
      {"link above, of this user, to a safe folder", false,
       [](const fs::path& r) {
         // This user's own link is followed, and the folder it leads to is what gets judged.
         Folder(r / "real", 0755);
         fs::create_directory_symlink(r / "real", r / "link");
         return r / "link" / "a.log";
       },
       nullptr, ""},
      {"link above, of this user, to a folder writable by everyone", false,
       [](const fs::path& r) {
         // The refusal names the target folder, not the link.
         Folder(r / "open", 0777);
         fs::create_directory_symlink(r / "open", r / "link");
         return r / "link" / "a.log";
       },
       "open", "can be written by other users"},
      {"folder writable by another group", true,
       [](const fs::path& r) {
         const fs::path folder = Folder(r / "group", 0775);
         EXPECT_EQ(::chown(folder.c_str(), static_cast<uid_t>(-1), kOtherGroup), 0);
         return folder / "a.log";
       },
       "group", "can be written by other users"},
      {"folder of another user", true,
       [](const fs::path& r) {
         const fs::path folder = Folder(r / "theirs", 0755);
         EXPECT_EQ(::chown(folder.c_str(), kOtherUser, kOtherGroup), 0);
         return folder / "a.log";
       },
       "theirs", "belongs to another user"},
      {"link planted above by another user in a shared folder", true,
       [](const fs::path& r) {
         Folder(r / "elsewhere", 0755);
         // The link takes the folder's place inside a sticky shared folder. lchown gives the link
         // itself, not its target, to another user, so the refusal names the link's own path.
         const fs::path planted = Folder(r / "shared", 01777) / "Orvel";
         fs::create_directory_symlink(r / "elsewhere", planted);
         EXPECT_EQ(::lchown(planted.c_str(), kOtherUser, kOtherGroup), 0);
         return planted / "a.log";
       },
       "shared/Orvel", "belongs to another user"},
  };
  const bool root = ::geteuid() == 0;
  for (const WayCase& c : cases) {
    if (c.needs_root && !root) continue;  // only root can give entries away
    SCOPED_TRACE(c.name);
    // A fresh case folder, removed after each case, keeps one case's entries from reaching the
    // next.
    const fs::path case_root = Folder(root_ / "case", 0755);
    const fs::path log = c.make(case_root);

    // The three calls run in this order, so on an accepted way both reads see the line just
    // appended.
    const platform::LogFileAccess written = platform::AppendToLogFile(log, "line");
    const platform::LogFileEnd read = platform::ReadLogFileEnd(log, 100);
    const platform::LogFileContent whole = platform::ReadWholeLogFile(log, 100);
    if (c.refused_entry == nullptr) {
      EXPECT_TRUE(written.done) << written.refusal;
      EXPECT_EQ(read.text, "line\n") << read.access.refusal;
      EXPECT_EQ(whole.bytes, "line\n") << whole.access.refusal;
    } else {
      // The refusal is the entry's full path, a space and the reason, for example "<case
      // folder>/open can be written by other users".
      const std::string refusal = (case_root / c.refused_entry).string() + " " + c.reason;
      EXPECT_EQ(written.refusal, refusal);
      EXPECT_FALSE(written.done);
      // symlink_status also catches a link, even a dangling one, left at the file's name.
      EXPECT_FALSE(fs::exists(fs::symlink_status(log))) << "nothing created on a refused way";
      EXPECT_EQ(read.access.refusal, refusal);
      EXPECT_FALSE(read.access.done);
      EXPECT_EQ(whole.access.refusal, refusal);
      EXPECT_FALSE(whole.access.done);
    }
    fs::remove_all(case_root);
  }
}

TEST_F(LogFiles, RefusesALinkOrPipeInTheFilesPlace) {
  const fs::path folder = Folder(root_ / "Logs", 0755);
  const fs::path victim = root_ / "victim.txt";
  std::ofstream(victim) << "the user's own file\n";

  // The folder is safe, yet a link at the file's own name is refused, and the file it points to is
  // left as it was.
  const fs::path link = folder / "link.log";
  fs::create_symlink(victim, link);
  const platform::LogFileAccess written = platform::AppendToLogFile(link, "planted");
  EXPECT_FALSE(written.done);
  EXPECT_EQ(written.refusal, link.string() + " is a symbolic link");
  const platform::LogFileEnd read = platform::ReadLogFileEnd(link, 100);
  EXPECT_EQ(read.access.refusal, link.string() + " is a symbolic link");
  EXPECT_EQ(read.text, "") << "the file behind the link is not read";
  const platform::LogFileContent whole = platform::ReadWholeLogFile(link, 100);
  EXPECT_FALSE(whole.access.done);
  EXPECT_EQ(whole.access.refusal, link.string() + " is a symbolic link");
  EXPECT_EQ(whole.bytes, "");
  EXPECT_EQ(ReadAll(victim), "the user's own file\n");

  // Nobody reads the pipe: the refusal comes at once instead of a wait.
  const fs::path pipe = folder / "pipe.log";
  // Under POSIX, opening a FIFO for writing with no reader blocks. The timing bound below checks
  // that each refusal comes without such a wait.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::AppendToLogFile(pipe, "x").refusal, pipe.string() + " is not a regular file");
  EXPECT_EQ(platform::ReadLogFileEnd(pipe, 100).access.refusal, pipe.string() + " is not a regular file");
  EXPECT_EQ(platform::ReadWholeLogFile(pipe, 100).access.refusal, pipe.string() + " is not a regular file");
  // Five seconds leaves room for a slow machine while still catching a blocked open.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(LogFiles, RefusesAFileOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  const fs::path log = Folder(root_ / "Logs", 0755) / "a.log";
  // The file is written before being handed away, then checked to be unchanged after the refused
  // append.
  std::ofstream(log) << "theirs\n";
  ASSERT_EQ(::chown(log.c_str(), kOtherUser, kOtherGroup), 0);
  EXPECT_EQ(platform::AppendToLogFile(log, "x").refusal, log.string() + " belongs to another user");
  EXPECT_EQ(ReadAll(log), "theirs\n");
  // Reading is refused too, and returns no bytes.
  const platform::LogFileContent whole = platform::ReadWholeLogFile(log, 100);
  EXPECT_EQ(whole.access.refusal, log.string() + " belongs to another user");
  EXPECT_EQ(whole.bytes, "");
}

}  // namespace
