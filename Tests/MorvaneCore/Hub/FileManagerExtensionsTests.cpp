// The download cache's file operations.
#include <gtest/gtest.h>

#include "HubTestSupport.h"
#include "MorvaneCore/Hub/FileManagerExtensions.h"
#include "Support/Files/SyncRecorder.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using testsupport::SyncEvent;
using testsupport::SyncRecorder;

// A replaced file is on disk before its name is, and its name before the call returns: a crash at
// any point leaves the old content or the new one, never an empty file.
TEST(WriteAtomically, FlushesTheFileBeforeTheRenameAndTheFolderAfter) {
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing" : "creating");
    testing::TemporaryFolder temporary;
    const fs::path folder = fs::canonical(temporary.path());
    const fs::path path = folder / "meta.json";
    if (replacing) testing::writeFile(path, "old content");
    std::vector<SyncEvent> events;
    {
      const SyncRecorder recorder(folder);
      writeAtomically(path, "new");
      events = recorder.events();
    }
    ASSERT_EQ(events.size(), 3u);
    const fs::path written = events[0].path;
    EXPECT_EQ(written.parent_path(), folder);
    EXPECT_NE(written, path);
    EXPECT_EQ(events,
              (std::vector<SyncEvent>{
                  {"fsync", written, {}}, {"rename", written, path}, {"fsync", folder, {}}}));
    EXPECT_TRUE(testing::holdsBytes(path, "new"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  }
}

TEST(WriteAtomically, AFolderThatIsMissingFailsWithTheSystemsReason) {
  testing::TemporaryFolder temporary;
  const fs::path path = temporary.path() / "absent/meta.json";
  try {
    writeAtomically(path, "bytes");
    FAIL() << "written";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(error.path1(), path);
  }
}

}  // namespace
}  // namespace morvane
