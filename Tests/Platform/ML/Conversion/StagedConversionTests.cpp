// A model folder is written whole or not at all: existing folders, forced replacement, progress,
// cancellation and write failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stop_token>

#include "CheckpointCopies.h"
#include "Platform/Concurrency/Cancellation.h"
#include "Platform/ML/Conversion/ConversionError.h"
#include "Platform/ML/Conversion/StagedFolder.h"
#include "Platform/ML/Conversion/WhisperConverter.h"
#include "Platform/ML/MLModel.h"

using testsupport::TemporaryFolder;

using namespace platform::ml;
using namespace conversiontests;

namespace {

// A model folder that a conversion must either keep as it is or replace whole.
fs::path oldModelIn(const TemporaryFolder& folder) {
  // Two files, one whose name no conversion writes and one whose contents differ from the
  // checkpoint's config.json, so a mix of old and new shows either in the listing or in the
  // contents.
  folder.write("model/old-only.txt", "old");
  folder.write("model/config.json", "{\"old\": true}");
  return folder.path() / "model";
}

// Only force differs from the defaults; every other option keeps its default value.
ConversionOptions forced() {
  ConversionOptions options;
  options.force = true;
  return options;
}

TEST(StagedConversion, AnExistingFolderIsRefusedAndKept) {
  TemporaryFolder folder;
  const auto checkpoint = checkpointIn(folder);
  const auto model = oldModelIn(folder);
  // Without force, the converter must throw a ConversionError of case targetExists, and its
  // message must name the target; returning normally fails the test.
  try {
    convertWhisperCheckpoint(checkpoint, model);
    FAIL() << "converted";
  } catch (const ConversionError& e) {
    EXPECT_EQ(e.errorCase(), ConversionError::Case::targetExists);
    EXPECT_NE(std::string(e.what()).find(model.string() + " already exists"), std::string::npos)
        << e.what();
  }
  // The old folder keeps both files, and the parent holds nothing new: no staging folder is left
  // beside the target.
  EXPECT_EQ(namesIn(model), (std::vector<std::string>{"config.json", "old-only.txt"}));
  EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"checkpoint", "model"}));
}

TEST(StagedConversion, ForcedReplacesTheFolderWhole) {
  TemporaryFolder folder;
  const auto checkpoint = checkpointIn(folder);
  const auto model = oldModelIn(folder);
  ASSERT_NO_THROW(convertWhisperCheckpoint(checkpoint, model, forced()));
  // old-only.txt exists only in the old folder, so finding it would mean the new folder was merged
  // into the old one instead of replacing it.
  EXPECT_FALSE(fs::exists(model / "old-only.txt")) << "the old folder was mixed into the new one";
  EXPECT_EQ(contentsOf(model / "config.json"), contentsOf(checkpoint / "config.json"));
  EXPECT_NO_THROW(MLModel::load(model / "TextDecoder.mlmodelc"));
  // The old folder is not kept elsewhere, and no staging folder is left in the parent.
  EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"checkpoint", "model"}));
}

TEST(StagedConversion, AFailedForcedConversionKeepsTheOldFolder) {
  TemporaryFolder folder;
  auto config = tinyConfig();
  // A vocabulary of 100 disagrees with the shape of the token embedding tensor, so the conversion
  // fails even with force set.
  config["vocab_size"] = 100;
  const auto checkpoint = checkpointIn(folder, &config);
  const auto model = oldModelIn(folder);
  EXPECT_THROW(convertWhisperCheckpoint(checkpoint, model, forced()), ConversionError);
  // The failure comes before the old folder is touched, so both old files remain.
  EXPECT_EQ(namesIn(model), (std::vector<std::string>{"config.json", "old-only.txt"}));
  EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"checkpoint", "model"}));
}

TEST(StagedConversion, AnEmptyFolderIsTakenWithoutForce) {
  TemporaryFolder folder;
  // The folder exists but is empty; makeRandomWhisperModel is not called with force, and it must
  // still write there.
  fs::create_directory(folder.path() / "model");
  makeRandomWhisperModel(WhisperDimensions::tiny(/*vocabularySize=*/64), /*seed=*/3,
                         folder.path() / "model");
  EXPECT_NO_THROW(MLModel::load(folder.path() / "model" / "AudioEncoder.mlmodelc"));
}

TEST(StagedConversion, ProgressRisesToOneOnlyOnceTheFolderIsInPlace) {
  TemporaryFolder folder;
  const auto checkpoint = checkpointIn(folder);
  const auto model = folder.path() / "model";
  std::vector<double> fractions;
  ConversionOptions options;
  // Each report checks that the model folder exists exactly when the fraction is 1.0, so 1.0 can
  // only be reported after the staged folder has moved into place.
  options.progress = [&](double fraction) {
    fractions.push_back(fraction);
    EXPECT_EQ(fs::exists(model), fraction == 1.0) << "at " << fraction;
  };
  convertWhisperCheckpoint(checkpoint, model, options);
  // There are at least three reports; the first is above zero, none decreases, the last is 1.0,
  // and 1.0 appears once.
  ASSERT_GE(fractions.size(), 3u);
  EXPECT_GT(fractions.front(), 0.0);
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_EQ(fractions.back(), 1.0);
  EXPECT_EQ(std::count(fractions.begin(), fractions.end(), 1.0), 1);
}

// Stopped part-way, at the start, and just before the folder would move into place.
TEST(StagedConversion, CancellingLeavesTheTargetAsItWas) {
  // Each stopping point is run against a missing target and against an old folder that force would
  // otherwise replace.
  for (const double stopAt : {0.0, 0.3, 0.9}) {
    for (const bool existing : {false, true}) {
      TemporaryFolder folder;
      const auto checkpoint = checkpointIn(folder);
      const auto model = existing ? oldModelIn(folder) : folder.path() / "model";
      std::stop_source stop;
      // For 0.0, the stop is requested before the call, so the converter sees it without any
      // report being made first.
      if (stopAt == 0.0) stop.request_stop();
      auto options = forced();
      options.stopToken = stop.get_token();
      options.progress = [&](double fraction) {
        // For the other points, the request is made from inside the first report at or past
        // stopAt, and the conversion must then throw CancellationError rather than finish.
        if (fraction >= stopAt) stop.request_stop();
      };
      EXPECT_THROW(convertWhisperCheckpoint(checkpoint, model, options),
                   platform::CancellationError)
          << "stopped at " << stopAt;
      // The parent must list exactly what was there before the call: no staging folder, and a
      // model folder only when one already existed.
      const std::vector<std::string> before = existing
                                                  ? std::vector<std::string>{"checkpoint", "model"}
                                                  : std::vector<std::string>{"checkpoint"};
      EXPECT_EQ(namesIn(folder.path()), before) << "stopped at " << stopAt;
      if (existing) {
        EXPECT_EQ(namesIn(model), (std::vector<std::string>{"config.json", "old-only.txt"}));
      }
    }
  }
}

// What a conversion killed part-way leaves (no process holds it any more) is removed by the next
// conversion into the same folder, or by removeStaleStagingOf() alone; a folder still being built,
// the staging folders of other targets and of other programs, and whatever is not a staging
// folder, are kept.
TEST(StagedConversion, StaleStagingFoldersOfTheTargetAreRemovedAndEverythingElseKept) {
  // The same layout is cleaned once by a full conversion and once by removeStaleStagingOf alone,
  // and the outcome must match apart from the new model folder.
  for (const bool byConversion : {true, false}) {
    TemporaryFolder folder;
    const auto checkpoint = checkpointIn(folder);
    // A StagedFolder held alive for the whole pass stands for a conversion that is still running,
    // so its folder must survive both paths.
    const StagedFolder live(folder.path() / "model");
    folder.write(live.path().filename().string() + "/config.json", "being built");
    // Two stale staging folders of the target, with six-character suffixes; these are the only
    // names missing from the expected listing, so only they may be removed.
    folder.write(".model.tmp-Ab12Cd/TextDecoder.mlmodelc/weights.safetensors", "part");
    folder.write(".model.tmp-xyz789/config.json", "part");
    folder.write(".other.tmp-xyz789/config.json", "another model's, or another program's");
    folder.write(".model2.tmp-ab12CD/config.json", "another target's, named alike");
    // A regular file with a staging name, a suffix of four characters, and a symlink with a
    // staging name to a folder: each must be kept, and the folder the symlink points to must be
    // kept too.
    folder.write(".model.tmp-abcdef", "a file left by an interrupted write");
    folder.write(".model.tmp-more/config.json", "not named as a staging folder");
    fs::create_directory_symlink(folder.path() / ".model.tmp-more",
                                 folder.path() / ".model.tmp-qwerty");

    if (byConversion) {
      ASSERT_NO_THROW(convertWhisperCheckpoint(checkpoint, folder.path() / "model"));
    } else {
      StagedFolder::removeStaleStagingOf(folder.path() / "model");
    }
    std::vector<std::string> expected = {".model.tmp-abcdef",
                                         ".model.tmp-more",
                                         ".model.tmp-qwerty",
                                         ".model2.tmp-ab12CD",
                                         ".other.tmp-xyz789",
                                         "checkpoint",
                                         live.path().filename().string()};
    if (byConversion) expected.push_back("model");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(folder.path()), expected) << (byConversion ? "converting" : "removeStale");
    // The live folder keeps its contents, not just its name.
    EXPECT_EQ(contentsOf(live.path() / "config.json"), "being built");
  }
}

TEST(StagedConversion, AnUnwritablePlaceIsReportedWithTheSystemsReason) {
  TemporaryFolder folder;
  const auto checkpoint = checkpointIn(folder);
  // The path a conversion would need as a parent is a regular file, so the target cannot be
  // created.
  const auto file = folder.write("file", "not a folder");
  try {
    convertWhisperCheckpoint(checkpoint, file / "model");
    FAIL() << "converted";
  } catch (const ConversionError& e) {
    EXPECT_EQ(e.errorCase(), ConversionError::Case::cannotWrite);
    // The message must name the file that blocks the path and carry the system's own reason, Not a
    // directory.
    EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("Not a directory"), std::string::npos) << e.what();
  }
  // The blocking file is left unchanged.
  EXPECT_EQ(contentsOf(file), "not a folder");
}

mode_t permissionsOf(const fs::path& path) {
  struct stat status = {};
  // lstat does not follow symlinks. On failure the result is 07777, which has bits outside both
  // 0700 and 0600, so a missing entry fails the comparisons below.
  if (::lstat(path.c_str(), &status) != 0) return 07777;
  // The mask keeps the permission bits and the setuid, setgid and sticky bits, and drops the
  // file-type bits.
  return status.st_mode & 07777;
}

// Under any umask the model folder, the folders made on the way to it and everything in it are
// the user's alone, whether it is new or replaces another.
TEST(StagedConversion, TheModelFolderAndEverythingInItAreTheOwnersAloneWhateverTheUmask) {
  // When the target is new, the models folder is created on the way to it, and its mode is checked
  // as well.
  for (const bool replacing : {false, true}) {
    TemporaryFolder folder;
    const auto checkpoint = checkpointIn(folder);
    const fs::path target = folder.path() / "models/whisper";
    if (replacing) folder.write("models/whisper/old.txt", "old");
    // With umask 0, no mode the converter asks for is narrowed, so any bit open to others would
    // show; the previous mask is restored straight after the call.
    const mode_t previous = ::umask(0);
    convertWhisperCheckpoint(checkpoint, target, forced());
    ::umask(previous);
    EXPECT_EQ(permissionsOf(target), 0700u);
    if (!replacing) {
      EXPECT_EQ(permissionsOf(folder.path() / "models"), 0700u);
    }
    for (const auto& entry : fs::recursive_directory_iterator(target)) {
      const mode_t expected = entry.is_directory() ? 0700 : 0600;
      // The mode passes only if it has no bits outside the expected ones: 0644 & 0600 gives 0600,
      // which is not 0644, so the test fails, while 0400 or 0600 pass.
      EXPECT_EQ(permissionsOf(entry.path()) & expected, permissionsOf(entry.path()))
          << entry.path() << " is open to others";
    }
  }
}

}  // namespace
