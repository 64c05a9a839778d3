// Files replaced whole and durably: the order of the flushes, and errors that keep the system's.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "Platform/Files/AtomicFile.h"
#include "Support/Files/SyncRecorder.h"
#include "Support/Files/TemporaryFolder.h"

namespace platform::files {
namespace {

namespace fs = std::filesystem;
using testsupport::SyncEvent;
using testsupport::SyncRecorder;
using testsupport::TemporaryFolder;

std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AtomicFile, CommitFlushesTheFileThenRenamesItThenFlushesTheFolder) {
  TemporaryFolder temporary;
  // The folder fsync is expected under the canonical path, so the temporary folder is resolved
  // before the comparison.
  const fs::path folder = fs::canonical(temporary.path());
  const fs::path path = temporary.write("model.json", "old");
  const SyncRecorder recorder(folder);
  AtomicFile file(path);
  file.write(std::string_view("new "));
  file.write(std::string_view("content"));
  // Writes go to another file until commit: nothing is flushed or renamed yet, and the old content
  // is still in place.
  EXPECT_TRUE(recorder.events().empty());
  EXPECT_EQ(contentsOf(path), "old");
  file.commit();
  const auto events = recorder.events();
  ASSERT_FALSE(events.empty());
  // The name of the temporary file is not known in advance, so it is taken from the first event.
  // It must then be the file that is renamed over path.
  const fs::path written = events[0].path;
  EXPECT_EQ(events, (std::vector<SyncEvent>{
                        {"fsync", written, {}}, {"rename", written, path}, {"fsync", folder, {}}}));
  EXPECT_EQ(contentsOf(path), "new content");
}

TEST(AtomicFile, AnAbandonedFileTouchesNothing) {
  TemporaryFolder temporary;
  const fs::path path = temporary.write("model.json", "old");
  const SyncRecorder recorder(fs::canonical(temporary.path()));
  {
    AtomicFile file(path);
    file.write(std::string_view("half"));
  }
  EXPECT_TRUE(recorder.events().empty());
  EXPECT_EQ(contentsOf(path), "old");
  // Only the original entry remains, so the abandoned temporary was removed without any rename or
  // fsync.
  EXPECT_EQ(std::distance(fs::directory_iterator(temporary.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, FailuresAreFileSystemErrorsWithTheSystemsCode) {
  TemporaryFolder temporary;
  const fs::path inMissingFolder = temporary.path() / "absent/model.json";
  const fs::path missingFolder = temporary.path() / "absent";
  // Each call must throw filesystem_error with ENOENT and a message that names the missing folder.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"write", [&] { writeAtomically(inMissingFolder, "bytes"); }},
      {"syncFolder", [&] { syncFolder(missingFolder); }},
  };
  for (const auto& [name, call] : cases) {
    SCOPED_TRACE(name);
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const fs::filesystem_error& error) {
      EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
      EXPECT_NE(std::string(error.what()).find("absent"), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace platform::files
