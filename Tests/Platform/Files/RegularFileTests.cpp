// Reading files that someone else may have put in place: what is read, what is refused and how.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "Platform/Files/RegularFile.h"
#include "Support/Files/TemporaryFolder.h"

namespace platform::files {
namespace {

namespace fs = std::filesystem;
using testsupport::TemporaryFolder;
using Case = RegularFileError::Case;

// One refusal case: make builds the path inside the case's own folder, options go to
// readRegularFile, and the error must carry expected and exactly this reason.
struct Refused {
  const char* what;
  std::function<fs::path(const TemporaryFolder&)> make;
  RegularFile::Options options;
  Case expected;
  const char* reason;
};

// A named pipe, where a plain read would block waiting for a writer. It throws if mkfifo fails, so
// a case cannot quietly test something else.
fs::path fifo(const TemporaryFolder& folder) {
  const auto path = folder.file("pipe");
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
  return path;
}

// Always named "link", so each folder holds at most one link made here.
fs::path linkTo(const TemporaryFolder& folder, const fs::path& target) {
  const auto path = folder.file("link");
  fs::create_symlink(target, path);
  return path;
}

TEST(RegularFile, ReadsARegularFileWithinItsBoundFollowingLinksWhenAsked) {
  TemporaryFolder folder;
  const auto file = folder.write("settings.json", "{\"a\": 1}");
  const auto link = linkTo(folder, file);
  for (const auto& path : {file, link}) {
    SCOPED_TRACE(path.filename().string());
    // The content is 8 bytes, so a file exactly at its bound is read, whether it is reached
    // directly or through the link.
    EXPECT_EQ(readRegularFile(path, {.bound = 8}), "{\"a\": 1}");
    const auto opened = RegularFile::open(path, {});
    EXPECT_EQ(opened.size(), 8u);
  }
  EXPECT_EQ(readRegularFile(file, {.bound = 8, .followLinks = false}), "{\"a\": 1}");
  // A missing file gives nullopt rather than an error, unlike a path under a regular file, which
  // is refused as unreadable.
  EXPECT_EQ(readRegularFile(folder.file("absent"), {}), std::nullopt);
}

TEST(RegularFile, RefusesWhatIsNoRegularFileWithinItsBoundWithoutWaiting) {
  const Refused cases[] = {
      {"a named pipe", fifo, {}, Case::notRegular, "expected a regular file, found a named pipe"},
      {"a link to a named pipe",
       [](const TemporaryFolder& f) { return linkTo(f, fifo(f)); },
       {},
       Case::notRegular,
       "expected a regular file, found a named pipe"},
      {"a character device",
       [](const TemporaryFolder&) { return fs::path("/dev/zero"); },
       {.bound = 1 << 20},
       Case::notRegular,
       "expected a regular file, found a character device"},
      {"a folder",
       [](const TemporaryFolder& f) { return f.path(); },
       {},
       Case::notRegular,
       "expected a regular file, found a folder"},
      {"a link where none is followed",
       [](const TemporaryFolder& f) { return linkTo(f, f.write("target", "x")); },
       {.followLinks = false},
       Case::notRegular,
       "expected a regular file, found a symbolic link"},
      {"a dangling link where none is followed",
       [](const TemporaryFolder& f) { return linkTo(f, f.file("absent")); },
       {.followLinks = false},
       Case::notRegular,
       "expected a regular file, found a symbolic link"},
      {"a file past its bound",
       [](const TemporaryFolder& f) { return f.write("big", "12345"); },
       {.bound = 4},
       Case::tooLarge,
       "expected a file of at most 4 bytes, found 5"},
      {"a file under a file",
       [](const TemporaryFolder& f) { return f.write("file", "x") / "inside"; },
       {},
       Case::unreadable,
       "Not a directory"},
  };
  // Each case gets a fresh folder. The error's path must be the path that was given (the link, not
  // its target), and what() must contain it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryFolder folder;
    const auto path = c.make(folder);
    try {
      readRegularFile(path, c.options);
      ADD_FAILURE() << "read";
    } catch (const RegularFileError& error) {
      EXPECT_EQ(error.errorCase(), c.expected);
      EXPECT_EQ(error.path(), path);
      EXPECT_EQ(error.reason(), c.reason);
      EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
    }
  }
}

// Opened while it is 4 bytes long, under a bound of 6.
TEST(RegularFile, AFileThatGrowsPastItsBoundWhileReadIsRefused) {
  TemporaryFolder folder;
  const auto path = folder.write("growing", "1234");
  auto file = RegularFile::open(path, {.bound = 6});
  // The file grows to 7 bytes between open and read, so read() must check the bound against what
  // it actually reads and not only against the size seen at open. The reason then says "found
  // more" with no count.
  std::ofstream(path, std::ios::app) << "567";
  try {
    file.read();
    ADD_FAILURE() << "read";
  } catch (const RegularFileError& error) {
    EXPECT_EQ(error.errorCase(), Case::tooLarge);
    EXPECT_EQ(error.reason(), "expected a file of at most 6 bytes, found more");
  }
}

}  // namespace
}  // namespace platform::files
