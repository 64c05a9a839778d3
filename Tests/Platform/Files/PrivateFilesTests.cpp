// Folders and files the program keeps for itself: private whatever the umask, and written in
// place only where no planted link or second name can redirect the writing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/PrivateFolders.h"
#include "Platform/Files/SoleFile.h"
#include "Support/Files/TemporaryFolder.h"

namespace platform::files {
namespace {

namespace fs = std::filesystem;
using testsupport::TemporaryFolder;

// Sets the process-wide umask for the object's lifetime and restores the previous mask when it is
// destroyed. A failed assertion therefore cannot leave later cases running under a mask of 0777.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

// Keeps the permission bits together with setuid, setgid and sticky, so any extra bit fails the
// comparison. lstat reports a link's own mode, and a missing path gives 0, which matches no
// expected mode.
mode_t modeOf(const fs::path& path) {
  struct stat status = {};
  if (::lstat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PrivateFiles, FoldersAndFilesMadeForTheProgramAreOwnerOnlyWhateverTheUmask) {
  // The three masks are none, a typical 022, and 0777, which would clear every bit. The modes must
  // come out as exactly 0700 and 0600 under each of them.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0777}}) {
    SCOPED_TRACE(mask);
    TemporaryFolder temporary;
    const ScopedUmask umask(mask);
    const fs::path folder = temporary.path() / "cache/models/whisper";
    createPrivateFolders(folder);
    // Every level that createPrivateFolders made is checked, not only the deepest one.
    for (const auto& made : {temporary.path() / "cache", temporary.path() / "cache/models", folder})
      EXPECT_EQ(modeOf(made), 0700u) << made;
    writeAtomically(folder / "config.json", "{}", FileAccess::ownerOnly);
    EXPECT_EQ(modeOf(folder / "config.json"), 0600u);
    EXPECT_EQ(modeOf(temporary.path()), 0700u) << "a folder that existed is left as it was";
    openSoleFile(folder / "model.incomplete", WhenMissing::create);
    EXPECT_EQ(modeOf(folder / "model.incomplete"), 0600u);
  }
}

TEST(PrivateFiles, AFolderThatCannotBeMadeIsAFileSystemErrorNamingIt) {
  TemporaryFolder temporary;
  const auto file = temporary.write("file", "x");
  try {
    createPrivateFolders(file / "inside");
    ADD_FAILURE() << "made";
  } catch (const fs::filesystem_error& error) {
    // The folder that could not be made: a file stands in its place.
    EXPECT_EQ(error.path1(), file);
    EXPECT_EQ(error.code(), std::errc::not_a_directory);
  }
}

// One planted case: plant puts something at path, sometimes using victim, before openSoleFile
// runs.
struct Planted {
  const char* what;
  std::function<void(const fs::path& path, const fs::path& victim)> plant;
};

TEST(SoleFile, WhatIsNoRegularFileWithOneNameIsReplacedAndNothingElseIsTouched) {
  const Planted cases[] = {
      {"a link to another file",
       [](const fs::path& path, const fs::path& victim) { fs::create_symlink(victim, path); }},
      {"a dangling link",
       [](const fs::path& path, const fs::path& victim) {
         // The victim is removed first so that the link dangles. Opening through it must not
         // create the victim again.
         fs::remove(victim);
         fs::create_symlink(victim, path);
       }},
      {"a second name of another file",
       [](const fs::path& path, const fs::path& victim) { fs::create_hard_link(victim, path); }},
      {"a named pipe", [](const fs::path& path, const fs::path&) { ::mkfifo(path.c_str(), 0600); }},
      {"a folder",
       [](const fs::path& path, const fs::path&) { fs::create_directories(path / "inside"); }},
  };
  // In every case something already sits at path, so even WhenMissing::fail has to replace it
  // rather than fail.
  for (const auto& whenMissing : {WhenMissing::fail, WhenMissing::create}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      TemporaryFolder temporary;
      const auto victim = temporary.write("victim", "precious");
      const auto path = temporary.file("file.incomplete");
      c.plant(path, victim);
      // Recorded before the open, so the later check shows that the open neither created nor
      // removed the victim.
      const bool victimExisted = fs::exists(victim);
      {
        const Descriptor file = openSoleFile(path, whenMissing);
        ASSERT_EQ(::write(file.get(), "new", 3), 3);
      }
      struct stat status = {};
      ASSERT_EQ(::lstat(path.c_str(), &status), 0);
      EXPECT_TRUE(S_ISREG(status.st_mode));
      // A regular file with a link count of 1 is a new file of its own, not the hard link to the
      // victim.
      EXPECT_EQ(status.st_nlink, 1u);
      EXPECT_EQ(contentsOf(path), "new");
      EXPECT_EQ(fs::exists(victim), victimExisted);
      if (victimExisted) {
        EXPECT_EQ(contentsOf(victim), "precious");
      }
    }
  }
}

TEST(SoleFile, ARegularFileIsOpenedAsItIsAndAMissingOneMadeOnlyWhenAsked) {
  TemporaryFolder temporary;
  const auto held = temporary.write("held", "resume");
  {
    const Descriptor file = openSoleFile(held, WhenMissing::fail);
    // The end is at 6, the length of "resume", so an existing regular file is opened without
    // truncating it.
    EXPECT_EQ(::lseek(file.get(), 0, SEEK_END), 6);
  }
  EXPECT_EQ(contentsOf(held), "resume");
  try {
    openSoleFile(temporary.file("absent"), WhenMissing::fail);
    ADD_FAILURE() << "opened";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
  // A failed open with WhenMissing::fail leaves nothing behind.
  EXPECT_FALSE(fs::exists(temporary.file("absent")));
  openSoleFile(temporary.file("made"), WhenMissing::create);
  EXPECT_TRUE(fs::is_regular_file(temporary.file("made")));
}

}  // namespace
}  // namespace platform::files
