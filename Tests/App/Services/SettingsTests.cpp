/*
 * Tests how Settings loads, corrects, logs and writes back its values, using a JSON file store in
 * a temporary folder. RecordingStore wraps the real JsonDefaultsStore and keeps every set() call
 * in order, so a test can see exactly which keys Settings wrote. The fixture writes and reads the
 * raw file around it. The parameterised SettingsLoad cases pair a stored object with the values
 * Settings should report and the corrections it should write. Other tests cover log lines, the
 * prepared-model list, damaged files, and a second process that reads the same file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Services/JsonDefaultsStore.h"
#include "Services/Settings.h"
#include "Support/Files/TemporaryFolder.h"
#include "Support/Process/ChildProcess.h"
#include "TestDebugLog.h"

namespace quibrant {
namespace {

using nlohmann::json;

// A real file store that also records every write it receives.
class RecordingStore : public DefaultsStore {
 public:
  // Reads and writes go to a JsonDefaultsStore on the same file, so the recorded writes and the
  // file contents cannot drift apart.
  explicit RecordingStore(const std::filesystem::path& file) : file_(file) {}
  std::optional<json> object(const std::string& key) const override { return file_.object(key); }
  void set(const std::string& key, const json& value) override {
    // Each call is recorded before it is forwarded, whether or not the value changed. The
    // setFontSize(28.0) check relies on seeing a write of the current value.
    writes.emplace_back(key, value);
    file_.set(key, value);
  }
  // Public so tests can compare it with an expected list and clear it between steps.
  std::vector<std::pair<std::string, json>> writes;

 private:
  JsonDefaultsStore file_;
};

class SettingsTest : public ::testing::Test {
 protected:
  std::filesystem::path storeFile() const { return folder.file("Quibrant/defaults.json"); }
  // Writes the raw text directly, so setting up a case records no write.
  void store(const json& values) const { folder.write("Quibrant/defaults.json", values.dump()); }
  json stored() const {
    std::ifstream input(storeFile());
    // Throws if the file is missing or is not valid JSON, so a check on a file that was never
    // written fails loudly.
    return json::parse(input);
  }
  std::shared_ptr<RecordingStore> open() const {
    // A fresh store on each call starts with an empty writes list and rereads the file, as a new
    // app launch would.
    return std::make_shared<RecordingStore>(storeFile());
  }

  testsupport::TemporaryFolder folder;
};

// With no file present, every getter gives its default. Settings only reads, so the file must not
// be created.
TEST_F(SettingsTest, EmptyStoreGivesDefaultsAndWritesNothing) {
  auto defaults = open();
  Settings settings(defaults);
  EXPECT_EQ(settings.fontSize(), 28.0);
  EXPECT_EQ(settings.textColorHex(), "#FFFFFF");
  EXPECT_EQ(settings.overlayOriginX(), 200.0);
  EXPECT_EQ(settings.overlayOriginY(), 120.0);
  EXPECT_EQ(settings.sourceLanguage(), AppLanguage::korean);
  EXPECT_EQ(settings.targetLanguage(), AppLanguage::english);
  EXPECT_EQ(settings.transcriptionModel(), TranscriptionModel::fast);
  EXPECT_TRUE(defaults->writes.empty());
  EXPECT_FALSE(std::filesystem::exists(storeFile()));
}

// One row of the load table. stored is written as the file, and the remaining fields are what
// Settings must report afterwards.
struct LoadCase {
  const char* name;
  json stored;
  double fontSize;
  std::string color;
  double originX;
  AppLanguage source;
  AppLanguage target;
  TranscriptionModel model;
  std::vector<std::pair<std::string, json>> writes;  // what loading corrects in the store
};

// Combines the fixture's folder and helpers with the LoadCase parameter.
class SettingsLoad : public SettingsTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SettingsLoad, ReadsStoredValuesOrFallsBack) {
  const LoadCase& c = GetParam();
  store(c.stored);
  auto defaults = open();
  Settings settings(defaults);
  EXPECT_EQ(settings.fontSize(), c.fontSize);
  EXPECT_EQ(settings.textColorHex(), c.color);
  EXPECT_EQ(settings.overlayOriginX(), c.originX);
  EXPECT_EQ(settings.sourceLanguage(), c.source);
  EXPECT_EQ(settings.targetLanguage(), c.target);
  EXPECT_EQ(settings.transcriptionModel(), c.model);
  // The writes must match the case's list exactly. Values of the wrong type or with unknown codes
  // fall back without any write. Only clamped sizes, rejected colours and a repeated language are
  // written back.
  EXPECT_EQ(defaults->writes, c.writes);
}

// Short names that keep the case table readable.
const AppLanguage ko = AppLanguage::korean, en = AppLanguage::english, id = AppLanguage::indonesian;
const TranscriptionModel fast = TranscriptionModel::fast, accurate = TranscriptionModel::accurate;

// Each case is named by its first field through the lambda at the end. Sizes outside 16 to 48 are
// held to the edge and written back: 500 becomes 48.0 and -3.5 becomes 16.0. Sizes inside the
// range, such as 28.7, are kept. Colour strings like "##ff8800#" and "#80FF8800" are kept.
// "beige", "#FFF" and "" become #FFFFFF and are written. Codes match case-sensitively, so "KO" and
// "Accurate" fall back silently. When both languages are the same, the target becomes ko for en,
// or en for id.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsLoad,
    ::testing::Values(LoadCase{"StoredChoices",
                               {{"fontSize", 40.5},
                                {"textColorHex", "#00FF00"},
                                {"ox", 10.0},
                                {"sourceLanguage", "id"},
                                {"translationTarget", "ko"},
                                {"transcriptionModel", "accurate"}},
                               40.5,
                               "#00FF00",
                               10.0,
                               id,
                               ko,
                               accurate,
                               {}},
                      LoadCase{"IntegerNumbersReadAsDoubles",
                               {{"fontSize", 30}, {"ox", -5}},
                               30.0,
                               "#FFFFFF",
                               -5.0,
                               ko,
                               en,
                               fast,
                               {}},
                      LoadCase{"ValuesOfOtherTypesFallBack",
                               {{"fontSize", "big"},
                                {"textColorHex", 12},
                                {"ox", json::array({1.0})},
                                {"sourceLanguage", 1},
                                {"transcriptionModel", true}},
                               28.0,
                               "#FFFFFF",
                               200.0,
                               ko,
                               en,
                               fast,
                               {}},
                      LoadCase{"ColourDigitsAreTakenAsTheyAre",
                               {{"textColorHex", "##ff8800#"}},
                               28.0,
                               "##ff8800#",
                               200.0,
                               ko,
                               en,
                               fast,
                               {}},
                      LoadCase{"ColourWithAlphaDigitsIsTaken",
                               {{"textColorHex", "#80FF8800"}},
                               28.0,
                               "#80FF8800",
                               200.0,
                               ko,
                               en,
                               fast,
                               {}},
                      LoadCase{"ColourNameReadsAsWhite",
                               {{"textColorHex", "beige"}},
                               28.0,
                               "#FFFFFF",
                               200.0,
                               ko,
                               en,
                               fast,
                               {{"textColorHex", "#FFFFFF"}}},
                      LoadCase{"ShortColourReadsAsWhite",
                               {{"textColorHex", "#FFF"}},
                               28.0,
                               "#FFFFFF",
                               200.0,
                               ko,
                               en,
                               fast,
                               {{"textColorHex", "#FFFFFF"}}},
                      LoadCase{"EmptyColourReadsAsWhite",
                               {{"textColorHex", ""}},
                               28.0,
                               "#FFFFFF",
                               200.0,
                               ko,
                               en,
                               fast,
                               {{"textColorHex", "#FFFFFF"}}},
                      LoadCase{"SizeAboveTheSliderIsHeldToIt",
                               {{"fontSize", 500}},
                               48.0,
                               "#FFFFFF",
                               200.0,
                               ko,
                               en,
                               fast,
                               {{"fontSize", 48.0}}},
                      LoadCase{"SizeBelowTheSliderIsHeldToIt",
                               {{"fontSize", -3.5}},
                               16.0,
                               "#FFFFFF",
                               200.0,
                               ko,
                               en,
                               fast,
                               {{"fontSize", 16.0}}},
                      LoadCase{"SizeOffTheSlidersStepsIsKept",
                               {{"fontSize", 28.7}},
                               28.7,
                               "#FFFFFF",
                               200.0,
                               ko,
                               en,
                               fast,
                               {}},
                      LoadCase{"UnknownCodesFallBack",
                               {{"sourceLanguage", "KO"}, {"translationTarget", "fr"}},
                               28.0,
                               "#FFFFFF",
                               200.0,
                               ko,
                               en,
                               fast,
                               {}},
                      LoadCase{"EnglishTwiceBecomesEnglishToKorean",
                               {{"sourceLanguage", "en"}, {"translationTarget", "en"}},
                               28.0,
                               "#FFFFFF",
                               200.0,
                               en,
                               ko,
                               fast,
                               {{"translationTarget", "ko"}}},
                      LoadCase{"IndonesianTwiceBecomesIndonesianToEnglish",
                               {{"sourceLanguage", "id"}, {"translationTarget", "id"}},
                               28.0,
                               "#FFFFFF",
                               200.0,
                               id,
                               en,
                               fast,
                               {{"translationTarget", "en"}}},
                      LoadCase{"CapitalisedModelNameReadsAsFast",
                               {{"transcriptionModel", "Accurate"}},
                               28.0,
                               "#FFFFFF",
                               200.0,
                               ko,
                               en,
                               fast,
                               {}},
                      LoadCase{"FastReadsAsFast",
                               {{"transcriptionModel", "fast"}},
                               28.0,
                               "#FFFFFF",
                               200.0,
                               ko,
                               en,
                               fast,
                               {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Two corrections in one load. The other keys, including unknown ones and an ox of -9000.0 that is
// not corrected, must survive the rewrite unchanged.
TEST_F(SettingsTest, CorrectionsAreLoggedAndKeepTheRestOfTheFile) {
  const json others = {{"ox", -9000.0},
                       {"sourceLanguage", "id"},
                       {"preparedTranscriptionModels", {"fast"}},
                       {"quibrant.overlay", {{"x", 12}, {"y", 34}}},
                       {"somebodyElses", "kept"}};
  json values = others;
  values["fontSize"] = 500;
  values["textColorHex"] = "red";
  store(values);
  // Counting first means earlier tests' lines are left out of the comparison.
  const auto before = test::logMessages().size();
  Settings settings(open());
  // Waits for the colour line, which is logged after the font-size line, before taking the log.
  ASSERT_TRUE(test::waitForLogMessage("is not a colour", std::chrono::seconds(10)));
  const auto messages = test::logMessages();
  // Only these two lines, in this order, with numbers printed to one decimal place.
  EXPECT_EQ(
      std::vector<std::string>(messages.begin() + before, messages.end()),
      (std::vector<std::string>{"settings: fontSize 500.0 is outside 16.0...48.0; using 48.0",
                                "settings: textColorHex \"red\" is not a colour; using #FFFFFF"}));
  json expected = others;
  expected["fontSize"] = 48.0;
  expected["textColorHex"] = "#FFFFFF";
  EXPECT_EQ(stored(), expected);
}

// Each value that is not taken as stored logs exactly one line naming the key, the stored value
// and the fallback. Strings are quoted, and numbers use one decimal place.
TEST_F(SettingsTest, EveryValueNotTakenAsStoredIsLogged) {
  struct Case {
    json stored;
    std::string logged;
  };
  const Case cases[] = {
      {{{"fontSize", "big"}}, "settings: fontSize \"big\" cannot be read; using 28.0"},
      {{{"textColorHex", 12}}, "settings: textColorHex 12 cannot be read; using \"#FFFFFF\""},
      {{{"ox", json::array({1.0})}}, "settings: ox [1.0] cannot be read; using 200.0"},
      {{{"oy", nullptr}}, "settings: oy null cannot be read; using 120.0"},
      {{{"sourceLanguage", "KO"}}, "settings: sourceLanguage \"KO\" cannot be read; using \"ko\""},
      {{{"translationTarget", 1}}, "settings: translationTarget 1 cannot be read; using \"en\""},
      {{{"transcriptionModel", "Accurate"}},
       "settings: transcriptionModel \"Accurate\" cannot be read; using \"fast\""},
      {{{"sourceLanguage", "en"}, {"translationTarget", "en"}},
       "settings: translationTarget \"en\" is the spoken language too; using \"ko\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    json values = c.stored;
    // An unrelated key is added so each case also shows that any rewrite keeps keys Settings does
    // not own.
    values["somebodyElses"] = "kept";
    store(values);
    const auto before = test::logMessages().size();
    Settings settings(open());
    ASSERT_TRUE(test::waitForLogMessage(c.logged, std::chrono::seconds(10)));
    const auto messages = test::logMessages();
    // Exactly one line per case. The en/en case logs only the target correction, not a second line
    // for the source.
    EXPECT_EQ(std::vector<std::string>(messages.begin() + before, messages.end()),
              std::vector<std::string>{c.logged});
    EXPECT_EQ(stored()["somebodyElses"], "kept");
  }
}

// A setter always writes its value to the store, but emits its change signal only when the value
// really differs.
TEST_F(SettingsTest, SettersWriteThroughAndSignalOnlyRealChanges) {
  auto defaults = open();
  Settings settings(defaults);
  int fontSignals = 0, modelSignals = 0;
  QObject::connect(&settings, &Settings::fontSizeChanged, [&] { ++fontSignals; });
  QObject::connect(&settings, &Settings::transcriptionModelChanged, [&] { ++modelSignals; });

  // Setting the current value still writes once but emits no signal.
  settings.setFontSize(28.0);  // the current value
  EXPECT_EQ(fontSignals, 0);
  ASSERT_EQ(defaults->writes.size(), 1u);
  EXPECT_EQ(defaults->writes.back(), (std::pair<std::string, json>("fontSize", 28.0)));

  settings.setFontSize(33.0);
  settings.setTextColorHex("#123456");
  settings.setOverlayOriginX(1.0);
  settings.setOverlayOriginY(2.0);
  settings.setSourceLanguage(AppLanguage::indonesian);
  settings.setTargetLanguage(AppLanguage::korean);
  settings.setTranscriptionModel(TranscriptionModel::accurate);
  // Only the font-size and model signals are connected, so each must have fired exactly once.
  EXPECT_EQ(fontSignals, 1);
  EXPECT_EQ(modelSignals, 1);
  // The file holds exactly these seven keys. The languages and the model are stored as their
  // codes, and the overlay origin is stored as ox and oy.
  EXPECT_EQ(stored(), (json{{"fontSize", 33.0},
                            {"textColorHex", "#123456"},
                            {"ox", 1.0},
                            {"oy", 2.0},
                            {"sourceLanguage", "id"},
                            {"translationTarget", "ko"},
                            {"transcriptionModel", "accurate"}}));

  // A new Settings on a new store reads the written values back.
  Settings reloaded(open());
  EXPECT_EQ(reloaded.fontSize(), 33.0);
  EXPECT_EQ(reloaded.sourceLanguage(), AppLanguage::indonesian);
  EXPECT_EQ(reloaded.transcriptionModel(), TranscriptionModel::accurate);
}

// The prepared-model list is stored sorted and without repeats. Every mark call writes the whole
// list, even when it does not change.
TEST_F(SettingsTest, PreparedModelsAreASortedListWithoutDuplicates) {
  auto defaults = open();
  Settings settings(defaults);
  EXPECT_FALSE(settings.hasPrepared(TranscriptionModel::fast));
  settings.markPrepared(TranscriptionModel::fast);
  settings.markPrepared(TranscriptionModel::accurate);
  // Marked fast then accurate, but stored in sorted order.
  EXPECT_EQ(stored()["preparedTranscriptionModels"], json({"accurate", "fast"}));
  EXPECT_TRUE(settings.hasPrepared(TranscriptionModel::fast));

  // Clearing leaves only the next three calls to count.
  defaults->writes.clear();
  settings.markPrepared(TranscriptionModel::fast);  // already listed: rewritten unchanged
  settings.markNotPrepared(TranscriptionModel::accurate);
  settings.markNotPrepared(TranscriptionModel::accurate);  // not listed: rewritten unchanged
  // Three calls give three writes, although only the middle one changes the list.
  ASSERT_EQ(defaults->writes.size(), 3u);
  EXPECT_EQ(defaults->writes[0].second, json({"accurate", "fast"}));
  EXPECT_EQ(defaults->writes[2].second, json({"fast"}));
  EXPECT_FALSE(settings.hasPrepared(TranscriptionModel::accurate));
}

TEST_F(SettingsTest, MalformedPreparedListReadsEmptyAndIsReplaced) {
  // A bare string, an array holding a number, and an object (two-element pairs in braces build a
  // JSON object).
  for (const json& malformed : {json("fast"), json({"fast", 3}), json({{"fast", true}})}) {
    store({{"preparedTranscriptionModels", malformed}});
    Settings settings(open());
    EXPECT_FALSE(settings.hasPrepared(TranscriptionModel::fast)) << malformed;
    settings.markPrepared(TranscriptionModel::accurate);
    // The malformed value is discarded, not merged, so the list holds only the newly marked model.
    EXPECT_EQ(stored()["preparedTranscriptionModels"], json({"accurate"})) << malformed;
  }
}

TEST_F(SettingsTest, StoreKeepsTypesAcrossTheFile) {
  {
    // The block ends the writer before a second store reads the same file.
    JsonDefaultsStore defaults(storeFile());
    defaults.set("list", json::array({"one"}));
    defaults.set("number", 28.0);
    defaults.set("text", "28");
  }
  JsonDefaultsStore reread(storeFile());
  EXPECT_EQ(reread.object("list"), json::array({"one"}));
  // 28.0 must come back as a floating-point number, not as an integer.
  EXPECT_TRUE(reread.object("number")->is_number_float());
  EXPECT_EQ(reread.object("text"), json("28"));
  EXPECT_EQ(reread.object("missing"), std::nullopt);
}

TEST_F(SettingsTest, DamagedFileReadsEmptyAndIsReplacedWhole) {
  // Nesting this deep would exhaust the stack when the value is copied out or written back.
  const std::size_t depth = 1'000'000;
  // A cut-off object, a nesting deep enough to overflow a recursive copy, and a valid document
  // that is not an object.
  const std::pair<const char*, std::string> damaged[] = {
      {"truncated", "{\"fontSize\": 3"},
      {"deeplyNested",
       "{\"fontSize\": 3, \"x\": " + std::string(depth, '[') + std::string(depth, ']') + "}"},
      {"notAnObject", "[{\"fontSize\": 3}]"},
  };
  for (const auto& [name, text] : damaged) {
    SCOPED_TRACE(name);
    folder.write("Quibrant/defaults.json", text);
    JsonDefaultsStore defaults(storeFile());
    // An unreadable file behaves as an empty store.
    EXPECT_EQ(defaults.object("fontSize"), std::nullopt);
    defaults.set("oy", 5.0);
    // The first write replaces the damaged contents entirely, so nothing of fontSize survives.
    EXPECT_EQ(stored(), (json{{"oy", 5.0}}));
    // Nothing but the file itself and the damaged one kept aside is left in its folder: the
    // temporary file was renamed.
    for (const auto& entry : std::filesystem::directory_iterator(storeFile().parent_path())) {
      if (entry.path() == storeFile()) continue;
      EXPECT_TRUE(entry.path().filename().string().starts_with("defaults.json.unreadable-"))
          << entry.path();
      // Removing the kept-aside copy means the next damaged case finds only its own copy.
      std::filesystem::remove(entry.path());
    }
  }
}

// The second half of AnotherProcessReadsWhatThisOneWrote: runs only when started by it.
TEST(SettingsChildProcess, ReadsTheStandardStore) {
  const char* expected = std::getenv("QUIBRANT_TEST_EXPECTED_FONT_SIZE");
  // The variable is set only by the parent test, so a direct run skips this test.
  if (expected == nullptr) GTEST_SKIP() << "started by AnotherProcessReadsWhatThisOneWrote";
  // Uses the standard store. The parent pointed XDG_CONFIG_HOME at its temporary folder, so this
  // reads the Quibrant/defaults.json file the parent wrote.
  Settings settings;
  // The parent passes "41", which std::stod turns into 41.0 to match setFontSize(41.0).
  EXPECT_EQ(settings.fontSize(), std::stod(expected));
  EXPECT_EQ(settings.sourceLanguage(), AppLanguage::english);
  EXPECT_EQ(settings.targetLanguage(), AppLanguage::indonesian);
  EXPECT_TRUE(settings.hasPrepared(TranscriptionModel::fast));
  settings.setOverlayOriginY(77.0);  // tells the first process that this one ran
}

TEST_F(SettingsTest, AnotherProcessReadsWhatThisOneWrote) {
  {
    // The block ends this Settings before the child starts, so only the file connects the two
    // processes.
    Settings settings(std::make_shared<JsonDefaultsStore>(storeFile()));
    settings.setFontSize(41.0);
    settings.setSourceLanguage(AppLanguage::english);
    settings.setTargetLanguage(AppLanguage::indonesian);
    settings.markPrepared(TranscriptionModel::fast);
  }
  // Reruns this same binary, filtered to the child test, with a 30 s limit and the two environment
  // variables.
  auto status = testsupport::runProcess(
      {"/proc/self/exe", "--gtest_filter=SettingsChildProcess.ReadsTheStandardStore"},
      std::chrono::seconds(30),
      {{"XDG_CONFIG_HOME", folder.path().string()}, {"QUIBRANT_TEST_EXPECTED_FONT_SIZE", "41"}});
  EXPECT_EQ(status, 0);
  // A skipped child also exits with 0, so the oy value it wrote is the proof that it actually ran.
  EXPECT_EQ(stored()["oy"], json(77.0));
}

}  // namespace
}  // namespace quibrant
