// Files replaced whole: no half file, no leftover temporary, and errors with the system's reason.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "Platform/ML/AtomicFile.h"
#include "Platform/ML/MLModelError.h"
#include "Support/Files/TemporaryFolder.h"

using testsupport::TemporaryFolder;

using namespace platform::ml;
namespace fs = std::filesystem;

namespace {

std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t entriesIn(const fs::path& folder) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(AtomicFile, CommitReplacesTheFileAndLeavesNoTemporary) {
  TemporaryFolder folder;
  const auto path = folder.write("file.json", "old");
  writeAtomically(path, "new");
  EXPECT_EQ(contentsOf(path), "new");
  EXPECT_EQ(entriesIn(folder.path()), 1u);
}

TEST(AtomicFile, AnAbandonedFileLeavesTheOldOneAndNoTemporary) {
  TemporaryFolder folder;
  const auto path = folder.write("file.json", "old");
  {
    AtomicFile file(path);
    file.write(std::string_view("half of the new"));
  }
  EXPECT_EQ(contentsOf(path), "old");
  EXPECT_EQ(entriesIn(folder.path()), 1u);
}

// Two writers of one path in one process (threads, or a retry after a crash) must not share a
// temporary file: the last commit wins with its whole content.
TEST(AtomicFile, WritersOfOnePathGetTheirOwnTemporaries) {
  TemporaryFolder folder;
  const auto path = folder.path() / "file.json";
  AtomicFile first(path);
  AtomicFile second(path);
  first.write(std::string_view("first, longer content"));
  second.write(std::string_view("second"));
  first.commit();
  EXPECT_EQ(contentsOf(path), "first, longer content");
  second.commit();
  EXPECT_EQ(contentsOf(path), "second");
  EXPECT_EQ(entriesIn(folder.path()), 1u);
}

TEST(AtomicFile, AFileInAMissingFolderNamesItAndTheReason) {
  TemporaryFolder folder;
  const auto path = folder.path() / "absent" / "file.json";
  try {
    writeAtomically(path, "bytes");
    FAIL() << "written";
  } catch (const MLModelError& e) {
    EXPECT_EQ(e.errorCase(), MLModelError::Case::modelNotFound);
    EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos)
        << e.what();
  }
}

}  // namespace
