/*
 * Exercises DebugLogFile and DebugLog through real files, reading them back with
 * test::logMessages, which gives each line's text without its time stamp. The tests check the
 * format and permissions of a first line and appending after earlier content. They check order
 * under many threads and two writers on one file. They check that links, folders, pipes and other
 * users' files are left alone, that lines are moved to a fallback path, and that exit drains the
 * queue. Each DebugLogFile here is dropped at the end of a scope before its file is read, which is
 * when its queued lines are taken to be written.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "Services/DebugLog.h"
#include "Services/DebugLogFile.h"
#include "Support/Files/TemporaryFolder.h"
#include "TestDebugLog.h"

namespace quibrant {
namespace {

std::string contents(const std::filesystem::path& path) {
  std::ifstream input(path, std::ios::binary);
  std::stringstream text;
  text << input.rdbuf();
  return text.str();
}

class DebugLogTest : public ::testing::Test {
 protected:
  // Appends `messages` and waits for the writer to finish with them.
  void log(const std::filesystem::path& path, const std::vector<std::string>& messages) {
    // Scoped to this call, so the caller can read the file as soon as it returns.
    DebugLogFile file(path);
    for (const auto& message : messages) file.append(message);
  }
  testsupport::TemporaryFolder folder;
};

TEST_F(DebugLogTest, FirstMessageCreatesAPrivateFileHoldingExactlyItsLine) {
  const auto path = folder.file("quib.log");
  // Seconds since the epoch before logging; the stamp written must lie within 60 s of it.
  const double before =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  log(path, {"capture.start: CAPTURE STARTED ✅"});
  const std::string text = contents(path);
  std::smatch match;
  // The whole file must be exactly one line, with seconds to three decimals, so nothing else is
  // written first.
  ASSERT_TRUE(std::regex_match(
      text, match, std::regex(R"(\[(\d+\.\d{3})\] capture\.start: CAPTURE STARTED ✅\n)")))
      << text;
  EXPECT_NEAR(std::stod(match[1]), before, 60.0);
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // The new file must be readable and writable by its owner alone.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(DebugLogTest, LaterMessagesAreAppendedAfterTheExistingContent) {
  const auto path = folder.write("quib.log", "[1.000] from an earlier run\n");
  log(path, {"one"});
  // A message holding a newline is read back as two messages.
  log(path, {"two\nspans two lines"});
  EXPECT_EQ(test::logMessages(path),
            (std::vector<std::string>{"from an earlier run", "one", "two", "spans two lines"}));
  // The stamp is rounded to milliseconds: 12.3456 becomes "12.346".
  EXPECT_EQ(DebugLogFile::line(12.3456, "m"), "[12.346] m\n");
}

TEST_F(DebugLogTest, LinesFromManyThreadsAreWholeAndInEnqueueOrder) {
  const auto path = folder.file("quib.log");
  std::vector<std::string> enqueued;
  {
    DebugLogFile file(path);
    std::mutex order;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          std::string message = "thread " + std::to_string(t) + " message " + std::to_string(i) +
                                " " + std::string(100, static_cast<char>('a' + t));
          // The lock covers both the record and the append, so `enqueued` is the order append was
          // called in. The file must match it exactly, with no line cut into another's
          // 100-character padding.
          std::lock_guard lock(order);
          enqueued.push_back(message);
          file.append(message);
        }
      });
    }
    // All threads finish before the writer goes out of scope and drains.
    for (auto& thread : threads) thread.join();
  }
  EXPECT_EQ(test::logMessages(path), enqueued);
}

TEST_F(DebugLogTest, TwoWritersOfOneFileLoseNoLine) {
  // As two processes do: each appends at the end as it is then, so neither overwrites the other.
  const auto path = folder.file("quib.log");
  {
    // Two independent writers on the same path.
    DebugLogFile first(path), second(path);
    std::thread one([&] {
      for (int i = 0; i < 500; ++i) first.append("first " + std::to_string(i));
    });
    std::thread two([&] {
      for (int i = 0; i < 500; ++i) second.append("second " + std::to_string(i));
    });
    one.join();
    two.join();
  }
  std::vector<std::string> firsts, seconds;
  for (const auto& message : test::logMessages(path)) {
    (message.starts_with("first ") ? firsts : seconds).push_back(message);
  }
  ASSERT_EQ(firsts.size(), 500u);
  ASSERT_EQ(seconds.size(), 500u);
  // Each writer's lines must be complete and in its own order; only how the two interleave is
  // free.
  for (int i = 0; i < 500; ++i) {
    EXPECT_EQ(firsts[i], "first " + std::to_string(i));
    EXPECT_EQ(seconds[i], "second " + std::to_string(i));
  }
}

TEST_F(DebugLogTest, LinkOrForeignFileOrFolderIsLeftUntouched) {
  const auto target = folder.write("target.txt", "secret\n");
  const auto link = folder.file("link.log");
  std::filesystem::create_symlink(target, link);
  // A link is not written through: its target keeps its contents and the link stays a link.
  log(link, {"transcript"});
  EXPECT_EQ(contents(target), "secret\n");
  EXPECT_TRUE(std::filesystem::is_symlink(link));

  const auto directory = folder.file("directory.log");
  std::filesystem::create_directory(directory);
  log(directory, {"transcript"});  // dropped without a report
  EXPECT_TRUE(std::filesystem::is_directory(directory));

  // A named pipe nobody reads: the writer must neither wait for a reader nor write into it.
  const auto pipe = folder.file("pipe.log");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  {
    DebugLogFile file(pipe);
    file.append("transcript");
    // True within 5 s means the writer gave up on the pipe instead of blocking in its open.
    const bool written = file.flush(std::chrono::seconds(5));
    // A writer stuck in the open is let go by a reader, so that the test ends.
    if (!written) ::close(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK));
    EXPECT_TRUE(written);
  }

  // The rest changes a file's owner, which only root may do.
  if (::geteuid() != 0) GTEST_SKIP() << "making a file of another user needs root";
  const auto foreign = folder.write("foreign.log", "theirs\n");
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  log(foreign, {"transcript"});
  // A file owned by another user keeps its contents.
  EXPECT_EQ(contents(foreign), "theirs\n");
}

TEST_F(DebugLogTest, APathOfAnotherUserSendsTheLinesToTheFallbackSayingSoOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a file of another user needs root";
  constexpr uid_t kNobody = 65534;
  const auto ours = folder.write("ours.txt", "ours\n");
  // Each `make` builds something owned by another user at the path and returns the file whose
  // contents must stay as they were. For the link, that is its target.
  const struct {
    const char* name;
    std::function<std::filesystem::path(const std::filesystem::path& at)> make;
  } cases[] = {
      {"a file",
       [](const auto& at) {
         std::ofstream(at) << "theirs\n";
         EXPECT_EQ(::chmod(at.c_str(), 0666), 0);
         EXPECT_EQ(::chown(at.c_str(), kNobody, kNobody), 0);
         return at;
       }},
      {"a link to a file of ours",
       [&](const auto& at) {
         std::filesystem::create_symlink(ours, at);
         // Only the link itself changes owner; `ours` stays the test's own, so the link's owner
         // alone must send the lines to the fallback.
         EXPECT_EQ(::lchown(at.c_str(), kNobody, kNobody), 0);
         return ours;
       }},
      {"a named pipe",
       [](const auto& at) {
         EXPECT_EQ(::mkfifo(at.c_str(), 0666), 0);
         EXPECT_EQ(::chown(at.c_str(), kNobody, kNobody), 0);
         return at;
       }},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = folder.file("quib-" + std::to_string(index) + ".log");
    const auto fallback =
        folder.path() / ("state-" + std::to_string(index++)) / "Quibrant/quib.log";
    const auto left = c.make(path);
    // Contents are read only from regular files, since reading a pipe with no writer would block.
    const std::string before = std::filesystem::is_regular_file(left) ? contents(left) : "";

    ::testing::internal::CaptureStderr();
    {
      DebugLogFile file(path, fallback);
      for (const char* message : {"one", "two", "three"}) file.append(message);
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    // Exactly one notice for all three lines.
    EXPECT_EQ(said, "Vantorel: " + path.string() +
                        " belongs to another user; the debug log is written to " +
                        fallback.string() + "\n");
    EXPECT_EQ(test::logMessages(fallback), (std::vector<std::string>{"one", "two", "three"}));
    if (std::filesystem::is_regular_file(left)) {
      EXPECT_EQ(contents(left), before);
    }
    struct stat status {};
    ASSERT_EQ(::stat(fallback.parent_path().c_str(), &status), 0);
    // The fallback's folder is the owner's alone, and the file is readable and writable by the
    // owner only.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(fallback.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
  }
}

TEST_F(DebugLogTest, ExitWritesWhatIsQueuedWhileOtherThreadsStillLog) {
  // The child that exits runs this test again from its start: it finds the parent's file in the
  // environment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* parentPath = std::getenv("QUIBRANT_EXIT_TEST_LOG");
  const std::string path = parentPath ? parentPath : folder.file("exit.log").string();
  ::setenv("QUIBRANT_EXIT_TEST_LOG", path.c_str(), 1);
  EXPECT_EXIT(
      {
        ::setenv("QUIBRANT_DEBUG_LOG", path.c_str(), 1);
        for (int i = 0; i < 1000; ++i) DebugLog::log("before exit " + std::to_string(i));
        // As a sound-server thread does: it goes on logging while the process exits.
        std::thread([] {
          // Keeps queueing lines from a detached thread while the main thread exits.
          for (;;) DebugLog::log("late");
        }).detach();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv("QUIBRANT_EXIT_TEST_LOG");
  std::vector<std::string> before;
  for (const auto& message : test::logMessages(path))
    if (message != "late") before.push_back(message);
  ASSERT_EQ(before.size(), 1000u);
  EXPECT_EQ(before.back(), "before exit 999");
}

TEST_F(DebugLogTest, LogWritesToTheFileTheEnvironmentNames) {
  DebugLog::log("debug log test marker");
  // DebugLog writes asynchronously, so the test polls for the line for up to 5 s.
  EXPECT_TRUE(test::waitForLogMessage("debug log test marker", std::chrono::seconds(5)));
}

}  // namespace
}  // namespace quibrant
