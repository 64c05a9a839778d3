// whisper-convert and make-test-model as a user meets them: options, messages, exit statuses,
// and a model folder that is absent, unchanged, or complete and loadable afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>

#include "Platform/ML/CaseName.h"
#include "Platform/ML/MLModel.h"
#include "Support/Files/TemporaryFolder.h"

using testsupport::TemporaryFolder;

namespace fs = std::filesystem;

namespace {

// Fixture checkpoint folder; cases link to its files rather than copy them, so any change to a
// case's checkpoint must replace a link, never write through it.
const fs::path kCheckpoint = fs::path(QUIBRANT_FIXTURES_DIR) / "whisper" / "tiny-random-80";

std::string contentsOf(const fs::path& path) {
  // Reads the whole file as bytes; a path that cannot be opened gives an empty string, which the
  // unchanged-output check relies on for a folder that did not exist.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string firstLine(const std::string& text) {
  // find gives npos when there is no newline, and substr(0, npos) then keeps the whole text.
  return text.substr(0, text.find('\n'));
}

// Outcome of one tool run: exit status and everything written to standard output and standard
// error.
struct Run {
  std::optional<int> status;  // nothing when it ran past its bound (it was then killed)
  std::string out, err;
};

// A tool started in `folder` with its output in files there; killed by its pid if still running
// at the end.
class ToolProcess {
 public:
  // Spawns at once; `arguments[0]` is the tool's path, used as is with no PATH search, and the
  // test's environment is passed on.
  ToolProcess(const std::vector<std::string>& arguments, const fs::path& folder)
      : out_(folder / ".stdout"), err_(folder / ".stderr") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Running inside `folder` lets relative arguments such as "out" and "par/ck" resolve there.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // Both streams go to files truncated on open, so each run sees only its own output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A test run as a background job inherits an ignored SIGINT; the tool must see it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The default disposition for SIGINT applies only with POSIX_SPAWN_SETSIGDEF set.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    // posix_spawn takes non-const pointers; the strings in `arguments` outlive the call.
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int error = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn reports failure through its return value; no child exists then, and the throw
    // means the destructor never runs.
    if (error != 0) throw std::runtime_error("cannot start " + arguments[0]);
  }
  ~ToolProcess() {
    // running_ is still set when finish was never called or its bound passed; waitpid then reaps
    // the killed child so none is left behind.
    if (running_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Copies would both kill and reap the same pid.
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Waits at most `bound` for the end; the output files are then removed.
  Run finish(std::chrono::seconds bound) {
    Run result;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // Polls every 10 ms with WNOHANG, which returns 0 while the child runs; at the deadline,
    // status stays empty and the child is left for the destructor.
    while (running_ && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        running_ = false;
        // A normal exit gives its code, e.g. 2 for a usage error; death by a signal such as
        // SIGKILL gives -1.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    result.out = contentsOf(out_);
    result.err = contentsOf(err_);
    // Removing the output files keeps them out of the folder listings the tests compare afterwards
    // and out of the empty-folder check.
    fs::remove(out_);
    fs::remove(err_);
    return result;
  }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
  // Cleared only once waitpid has reaped the child, so the destructor never waits on it a second
  // time.
  bool running_ = true;
};

Run run(const std::vector<std::string>& arguments, const fs::path& folder) {
  // The temporary is destroyed at the end of the statement, killing the tool if it outlived the 60
  // s bound.
  return ToolProcess(arguments, folder).finish(std::chrono::seconds(60));
}

// What the model folder "out" in the test's folder must be afterwards.
enum class Output { absent, unchanged, loadable };

// Each case runs in a folder holding "checkpoint" (links to the fixture checkpoint, which has no
// tokenizer files), "old" (an existing model folder) and "file" (a plain file).
struct ToolCase {
  const char* what;
  const char* tool;                    // WHISPER_CONVERT or MAKE_TEST_MODEL
  std::vector<std::string> arguments;  // "{checkpoint}", "{out}", "{old}", "{file}" are replaced
  // Applied after the standard setup and before the run, mostly to damage the linked checkpoint.
  std::function<void(const TemporaryFolder&)> change;
  // Expected exit status: in these cases 0 for success, 1 for a failure while working, 2 for a
  // usage error.
  int status;
  bool onStandardOutput;  // where the first line goes
  // Text the first line must contain; an empty string matches any first line.
  std::string firstLinePart;
  Output output;
  const char* outputName = "out";  // the folder that `output` speaks of
};

void writeBytes(const fs::path& path, const std::string& bytes) {
  // Removing first replaces a link into the fixture with a plain file instead of writing through
  // it.
  fs::remove(path);
  std::ofstream(path, std::ios::binary) << bytes;
}

void makePipe(const fs::path& path) {
  // mkfifo fails on an existing path, so the link is removed first.
  fs::remove(path);
  if (mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("cannot make " + path.string());
}

void changeConfig(const TemporaryFolder& folder, const nlohmann::json& patch) {
  // Starts from the fixture's config and applies a JSON merge patch, where a null value deletes
  // the key: {"vocab_size": null} leaves the field missing.
  auto config = nlohmann::json::parse(contentsOf(kCheckpoint / "config.json"));
  config.merge_patch(patch);
  writeBytes(folder.path() / "checkpoint" / "config.json", config.dump());
}

// Lets gtest print a case by its description instead of its bytes in failure messages.
void PrintTo(const ToolCase& c, std::ostream* os) {
  *os << c.what;
}

class Tools : public ::testing::TestWithParam<ToolCase> {};

TEST_P(Tools, AnswerAsAUserExpects) {
  const auto& c = GetParam();
  TemporaryFolder folder;
  fs::create_directories(folder.path() / "checkpoint");
  for (const auto& entry : fs::directory_iterator(kCheckpoint))
    fs::create_symlink(entry.path(), folder.path() / "checkpoint" / entry.path().filename());
  folder.write("old/config.json", "old model");
  folder.write("file", "a file");
  if (c.change) c.change(folder);
  // State of the output folder before the run, for the unchanged check: whether it exists and its
  // config text, empty when absent.
  const auto before = folder.path() / c.outputName;
  const bool existed = fs::exists(before);
  const auto oldConfig = contentsOf(before / "config.json");

  std::vector<std::string> arguments = {c.tool};
  // Each placeholder is replaced by its absolute path in the test folder, at its first occurrence
  // in the argument: "{out}/absent" becomes "<folder>/out/absent".
  for (auto argument : c.arguments) {
    for (const char* name : {"checkpoint", "out", "old", "file"}) {
      const std::string placeholder = std::string("{") + name + "}";
      if (const auto at = argument.find(placeholder); at != std::string::npos)
        argument.replace(at, placeholder.size(), (folder.path() / name).string());
    }
    arguments.push_back(argument);
  }
  // Taken after setup and change, so only what the run adds or removes differs later.
  std::vector<std::string> entriesBefore;
  for (const auto& entry : fs::directory_iterator(folder.path()))
    entriesBefore.push_back(entry.path().filename().string());

  const auto result = run(arguments, folder.path());
  // No status means the tool was still running at 60 s; it was killed when its process object went
  // away.
  ASSERT_TRUE(result.status) << "still running after its bound";
  EXPECT_EQ(*result.status, c.status) << result.err;
  const auto& shown = c.onStandardOutput ? result.out : result.err;
  EXPECT_NE(firstLine(shown).find(c.firstLinePart), std::string::npos)
      << "first line: " << firstLine(shown);
  if (c.status != 0) {
    // A failing tool must write exactly one line to standard error: its only newline is the last
    // character.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "not one line: " << result.err;
  }

  const auto target = folder.path() / c.outputName;
  switch (c.output) {
    case Output::absent:
      EXPECT_FALSE(fs::exists(target));
      break;
    case Output::unchanged:
      // Existence must match and the config text too; an absent folder reads as an empty string
      // both times.
      EXPECT_EQ(fs::exists(target), existed);
      EXPECT_EQ(contentsOf(target / "config.json"), oldConfig);
      break;
    case Output::loadable:
      // Loadable means each of the three compiled models loads and both JSON files exist.
      for (const char* model :
           {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc", "TextDecoder.mlmodelc"})
        EXPECT_NO_THROW(platform::ml::MLModel::load(target / model)) << model;
      EXPECT_TRUE(fs::exists(target / "config.json"));
      EXPECT_TRUE(fs::exists(target / "generation_config.json"));
      break;
  }
  // Nothing else appeared: no half-built folder, no folder named after an option.
  std::vector<std::string> entriesAfter;
  for (const auto& entry : fs::directory_iterator(folder.path()))
    if (entry.path() != target) entriesAfter.push_back(entry.path().filename().string());
  // The output folder is left out of both lists since the case itself says whether it exists;
  // std::erase removes it by value from the list taken before.
  std::erase(entriesBefore, c.outputName);
  // Directory iteration order is unspecified, so both lists are sorted before comparing.
  std::sort(entriesBefore.begin(), entriesBefore.end());
  std::sort(entriesAfter.begin(), entriesAfter.end());
  EXPECT_EQ(entriesAfter, entriesBefore);
}

// Small model sizes, so make-test-model cases finish quickly.
const std::vector<std::string> kSmall = {"--width",          "16", "--vocab",          "64",
                                         "--encoder-layers", "1",  "--decoder-layers", "1"};

std::vector<std::string> small(std::vector<std::string> more) {
  // The small sizes go first: small({"{old}"}) gives "--width 16 --vocab 64 --encoder-layers 1
  // --decoder-layers 1 {old}".
  more.insert(more.begin(), kSmall.begin(), kSmall.end());
  return more;
}

INSTANTIATE_TEST_SUITE_P(
    WhisperConvert, Tools,
    ::testing::Values(
        ToolCase{"help",
                 WHISPER_CONVERT,
                 {"--help"},
                 {},
                 0,
                 true,
                 "Converts a Hugging Face Whisper checkpoint folder",
                 Output::absent},
        ToolCase{"short help",
                 WHISPER_CONVERT,
                 {"-h"},
                 {},
                 0,
                 true,
                 "Converts a Hugging Face Whisper checkpoint folder",
                 Output::absent},
        ToolCase{"version",
                 WHISPER_CONVERT,
                 {"--version"},
                 {},
                 0,
                 true,
                 "whisper-convert " QUIBRANT_VERSION,
                 Output::absent},
        ToolCase{"unknown option with a value",
                 WHISPER_CONVERT,
                 {"--x=y", "{checkpoint}", "{out}"},
                 {},
                 2,
                 false,
                 "whisper-convert: The following argument was not expected: --x=y",
                 Output::absent},
        ToolCase{"unknown option alone",
                 WHISPER_CONVERT,
                 {"--x=y"},
                 {},
                 2,
                 false,
                 "The following argument was not expected: --x=y",
                 Output::absent},
        ToolCase{"missing model folder",
                 WHISPER_CONVERT,
                 {"{checkpoint}"},
                 {},
                 2,
                 false,
                 "whisper-convert: model-folder is required",
                 Output::absent},
        ToolCase{"option as model folder",
                 WHISPER_CONVERT,
                 {"{checkpoint}", "-x"},
                 {},
                 2,
                 false,
                 "The following argument was not expected: -x",
                 Output::absent},
        ToolCase{"converts",
                 WHISPER_CONVERT,
                 {"{checkpoint}", "{out}"},
                 {},
                 0,
                 false,
                 "the tokenizer will be fetched from the hub",
                 Output::loadable},
        ToolCase{"missing checkpoint folder",
                 WHISPER_CONVERT,
                 {"{out}/absent", "{out}"},
                 {},
                 1,
                 false,
                 "/absent does not exist",
                 Output::absent},
        ToolCase{"file instead of folder",
                 WHISPER_CONVERT,
                 {"{file}", "{out}"},
                 {},
                 1,
                 false,
                 "/file is not a folder",
                 Output::absent},
        ToolCase{"truncated weights",
                 WHISPER_CONVERT,
                 {"{checkpoint}", "{out}"},
                 [](const TemporaryFolder& f) {
                   // Keeps the first 100000 bytes of the fixture's weights as a real file in place
                   // of the link.
                   writeBytes(f.path() / "checkpoint" / "model.safetensors",
                              contentsOf(kCheckpoint / "model.safetensors").substr(0, 100000));
                 },
                 1,
                 false,
                 "Malformed weights file",
                 Output::absent},
        ToolCase{"wrong field",
                 WHISPER_CONVERT,
                 {"{checkpoint}", "{out}"},
                 [](const TemporaryFolder& f) {
                   // A string where a whole number is expected.
                   changeConfig(f, {{"d_model", "wide"}});
                 },
                 1,
                 false,
                 "config.json: field \"d_model\": expected a whole number",
                 Output::absent},
        ToolCase{"missing field",
                 WHISPER_CONVERT,
                 {"{checkpoint}", "{out}"},
                 [](const TemporaryFolder& f) {
                   // null in the merge patch removes vocab_size, so the tool finds no value.
                   changeConfig(f, {{"vocab_size", nullptr}});
                 },
                 1,
                 false,
                 "config.json: field \"vocab_size\": expected a whole number from 1 to "
                 "2147483647, found no value",
                 Output::absent},
        ToolCase{"existing output",
                 WHISPER_CONVERT,
                 {"{checkpoint}", "{old}"},
                 {},
                 1,
                 false,
                 "/old already exists and is not replaced unless forced (--force replaces it)",
                 Output::unchanged,
                 "old"},
        ToolCase{"existing output forced",
                 WHISPER_CONVERT,
                 {"--force", "{checkpoint}", "{old}"},
                 {},
                 0,
                 false,
                 "",
                 Output::loadable,
                 "old"},
        ToolCase{"unwritable output",
                 WHISPER_CONVERT,
                 {"{checkpoint}", "{file}/out"},
                 {},
                 1,
                 false,
                 "Not a directory",
                 Output::absent},
        ToolCase{"output with a trailing slash",
                 WHISPER_CONVERT,
                 {"{checkpoint}", "{out}/"},
                 {},
                 0,
                 false,
                 "",
                 Output::loadable},
        // Once blocked for good, deaf to Ctrl-C.
        ToolCase{
            "configuration a named pipe",
            WHISPER_CONVERT,
            {"{checkpoint}", "{out}"},
            [](const TemporaryFolder& f) { makePipe(f.path() / "checkpoint" / "config.json"); },
            1,
            false,
            "config.json: expected a regular file, found a named pipe",
            Output::absent},
        ToolCase{"weights a named pipe",
                 WHISPER_CONVERT,
                 {"{checkpoint}", "{out}"},
                 [](const TemporaryFolder& f) {
                   // Opening a FIFO for reading waits for a writer, and none comes; the expected
                   // message refuses it by its file type instead.
                   makePipe(f.path() / "checkpoint" / "model.safetensors");
                 },
                 1,
                 false,
                 "model.safetensors: expected a regular file, found a named pipe",
                 Output::absent},
        // Once read without end, and left its staging folder when killed.
        ToolCase{"tokenizer without end",
                 WHISPER_CONVERT,
                 {"{checkpoint}", "{out}"},
                 [](const TemporaryFolder& f) {
                   // Reading /dev/zero never reaches an end; the expected message refuses it by
                   // its file type instead.
                   fs::create_symlink("/dev/zero", f.path() / "checkpoint" / "tokenizer.json");
                 },
                 1,
                 false,
                 "tokenizer.json: expected a regular file, found a character device",
                 Output::absent}),
    CaseNameOfWhat());

INSTANTIATE_TEST_SUITE_P(
    MakeTestModel, Tools,
    ::testing::Values(
        ToolCase{"help",
                 MAKE_TEST_MODEL,
                 {"--help"},
                 {},
                 0,
                 true,
                 "Writes a Whisper model folder of seeded random weights",
                 Output::absent},
        // Once wrote a model into a folder named "-h".
        ToolCase{"short help",
                 MAKE_TEST_MODEL,
                 {"-h"},
                 {},
                 0,
                 true,
                 "Writes a Whisper model folder of seeded random weights",
                 Output::absent},
        ToolCase{"version",
                 MAKE_TEST_MODEL,
                 {"--version"},
                 {},
                 0,
                 true,
                 "make-test-model " QUIBRANT_VERSION,
                 Output::absent},
        ToolCase{"name equals value",
                 MAKE_TEST_MODEL,
                 {"--width=16", "--vocab=64", "--encoder-layers=1", "--decoder-layers=1", "{out}"},
                 {},
                 0,
                 false,
                 "",
                 Output::loadable},
        ToolCase{"unknown option with a value",
                 MAKE_TEST_MODEL,
                 small({"--x=y", "{out}"}),
                 {},
                 2,
                 false,
                 "make-test-model: The following argument was not expected: --x=y",
                 Output::absent},
        ToolCase{"missing value",
                 MAKE_TEST_MODEL,
                 {"{out}", "--seed"},
                 {},
                 2,
                 false,
                 "make-test-model: --seed",
                 Output::absent},
        ToolCase{"value not a number",
                 MAKE_TEST_MODEL,
                 small({"--seed", "ten", "{out}"}),
                 {},
                 2,
                 false,
                 "make-test-model: Could not convert: --seed = ten",
                 Output::absent},
        // Once taken as 2^64 - 1.
        ToolCase{"negative seed",
                 MAKE_TEST_MODEL,
                 small({"--seed", "-1", "{out}"}),
                 {},
                 2,
                 false,
                 "make-test-model: --seed: Value -1 ",
                 Output::absent},
        ToolCase{"size out of range",
                 MAKE_TEST_MODEL,
                 {"--width", "0", "{out}"},
                 {},
                 2,
                 false,
                 "make-test-model: --width: Value 0 not in range",
                 Output::absent},
        ToolCase{"heads that do not divide the width",
                 MAKE_TEST_MODEL,
                 small({"--heads", "3", "{out}"}),
                 {},
                 2,
                 false,
                 "make-test-model: --heads 3 does not divide --width 16",
                 Output::absent},
        ToolCase{"missing model folder",
                 MAKE_TEST_MODEL,
                 {"--width", "16"},
                 {},
                 2,
                 false,
                 "make-test-model: model-folder is required",
                 Output::absent},
        ToolCase{"existing output",
                 MAKE_TEST_MODEL,
                 small({"{old}"}),
                 {},
                 1,
                 false,
                 "/old already exists and is not replaced unless forced (--force replaces it)",
                 Output::unchanged,
                 "old"},
        ToolCase{"existing output forced",
                 MAKE_TEST_MODEL,
                 small({"-f", "{old}"}),
                 {},
                 0,
                 false,
                 "",
                 Output::loadable,
                 "old"},
        ToolCase{"unwritable output",
                 MAKE_TEST_MODEL,
                 small({"{file}/out"}),
                 {},
                 1,
                 false,
                 "Not a directory",
                 Output::absent}),
    CaseNameOfWhat());

// The output paths "is", "holds" and "inside" give, resolved against a test folder holding
// "par/ck" (a checkpoint) and "link" (a link to "par").
struct OverlapCase {
  // Tool arguments after its path, relative to the test folder the tool runs in.
  std::vector<std::string> arguments;
  const char* messagePart;
};

// Every name under `folder`, links as links, with each file's size: what a refused run keeps.
std::vector<std::string> treeOf(const fs::path& folder) {
  std::vector<std::string> tree;
  // recursive_directory_iterator does not follow directory links by default, so "link" is listed
  // once as a link and "par" is not walked twice.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    auto line = entry.path().lexically_relative(folder).string();
    // Links show their target and regular files their size; directories show their name only.
    if (entry.is_symlink())
      line += " -> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_regular_file())
      line += " " + std::to_string(entry.file_size());
    tree.push_back(line);
  }
  // Sorted since iteration order is unspecified.
  std::sort(tree.begin(), tree.end());
  return tree;
}

// Once deleted the checkpoint and all beside it when forced. Refused before anything is
// written, forced or not, the output compared after links are resolved.
TEST(WhisperConvertOverlap, AnOutputThatIsHoldsOrLiesInsideTheInputIsAUsageError) {
  // Each output resolves, after links and a trailing slash, to the checkpoint itself, a folder
  // above it, or a path below it: "link/ck" and "par/ck/" both name "par/ck", and "link/ck/old"
  // lies in the checkpoint.
  const OverlapCase cases[] = {
      {{"--force", "par/ck", "par/ck"}, "Model folder par/ck is the checkpoint folder"},
      {{"--force", "par/ck", "par"}, "Model folder par holds the checkpoint folder"},
      {{"par/ck", "par"}, "Model folder par holds the checkpoint folder"},
      {{"--force", "par/ck", "link"}, "Model folder link holds the checkpoint folder"},
      {{"--force", "link/ck", "par/ck/"}, "is the checkpoint folder"},
      {{"par/ck", "par/ck/model"}, "Model folder par/ck/model lies inside the checkpoint folder"},
      {{"--force", "par/ck", "link/ck/old"}, "lies inside the checkpoint folder"},
  };
  for (const auto& c : cases) {
    TemporaryFolder folder;
    // par/ck/old exists, so the forced "link/ck/old" case targets an existing folder inside the
    // checkpoint.
    fs::create_directories(folder.path() / "par" / "ck" / "old");
    for (const auto& entry : fs::directory_iterator(kCheckpoint))
      fs::create_symlink(entry.path(), folder.path() / "par" / "ck" / entry.path().filename());
    folder.write("par/ck/old/config.json", "an older model kept in the checkpoint");
    folder.write("par/notes.txt", "beside the checkpoint");
    // A relative link target resolves from the link's own folder, so "link" points at the sibling
    // "par".
    fs::create_directory_symlink("par", folder.path() / "link");
    const auto before = treeOf(folder.path());

    std::vector<std::string> arguments = {WHISPER_CONVERT};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const auto result = run(arguments, folder.path());
    // The output argument, to tell failing cases apart in messages.
    const auto shown = c.arguments.back();
    ASSERT_TRUE(result.status) << shown << ": still running after its bound";
    // Status 2, as for other usage errors, with or without --force.
    EXPECT_EQ(*result.status, 2) << shown << ": " << result.err;
    EXPECT_TRUE(result.err.starts_with("whisper-convert: ")) << result.err;
    EXPECT_NE(result.err.find(c.messagePart), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "not one line: " << result.err;
    // The whole tree, including par/notes.txt and the old folder, must be as before: nothing
    // written, nothing removed.
    EXPECT_EQ(treeOf(folder.path()), before) << shown;
  }
}

// The staging folder a tool builds the model folder in, if there is one yet.
std::optional<fs::path> stagingFolder(const fs::path& folder, const std::string& name) {
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with("." + name + ".tmp-")) return entry.path();
  return std::nullopt;
}

// Waits at most 30 s for a tool to start building the model folder "out" in `folder`.
std::optional<fs::path> awaitStaging(const fs::path& folder) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto staging = stagingFolder(folder, "out");
  // Polls every 1 ms so the folder is seen soon after it appears.
  while (!staging && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    staging = stagingFolder(folder, "out");
  }
  return staging;
}

// Sizes large enough that building lasts long enough to be stopped mid-way; "out" resolves in the
// test folder.
const std::vector<std::string> kSlowModel = {
    MAKE_TEST_MODEL, "--width", "256", "--encoder-layers", "4", "--decoder-layers", "4", "out"};

// A run killed outright cannot clean up; the next run into the same model folder does, and a run
// into another folder beside it leaves what is not its own.
TEST(ToolKilled, ItsStagingFolderIsRemovedByTheNextRunIntoTheSameFolderOnly) {
  // Runs into "other" first, then into "out", each in a fresh folder.
  for (const std::string next : {"other", "out"}) {
    SCOPED_TRACE(next);
    TemporaryFolder folder;
    {
      ToolProcess tool(kSlowModel, folder.path());
      ASSERT_TRUE(awaitStaging(folder.path())) << "the model folder was never staged";
      // SIGKILL cannot be caught, so the tool gets no chance to remove its staging folder.
      kill(tool.pid(), SIGKILL);
      // finish reaps the child; death by a signal gives status -1, which still counts as ended.
      ASSERT_TRUE(tool.finish(std::chrono::seconds(60)).status) << "still running after SIGKILL";
    }
    const auto left = stagingFolder(folder.path(), "out");
    ASSERT_TRUE(left) << "nothing was left to remove";
    std::vector<std::string> arguments = {MAKE_TEST_MODEL};
    // The next run uses the small sizes to finish quickly.
    arguments.insert(arguments.end(), kSmall.begin(), kSmall.end());
    arguments.push_back(next);
    const auto result = run(arguments, folder.path());
    ASSERT_TRUE(result.status) << "still running after its bound";
    EXPECT_EQ(*result.status, 0) << result.err;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // After a run into "other", the staging folder of "out" stays beside it; after a run into
    // "out", only "out" remains.
    std::vector<std::string> expected = {next};
    // The leading "." sorts before letters, so inserting the staging name first keeps the expected
    // list sorted.
    if (next != "out") expected.insert(expected.begin(), left->filename().string());
    EXPECT_EQ(names, expected);
  }
}

// Ctrl-C while the model folder is being built: the tool stops, says so, and leaves nothing.
TEST(ToolInterrupt, LeavesNothingBehind) {
  TemporaryFolder folder;
  ToolProcess tool(kSlowModel, folder.path());
  ASSERT_TRUE(awaitStaging(folder.path())) << "the model folder was never staged";
  // Sent once staging has begun, so the interrupt lands while the folder is being built.
  kill(tool.pid(), SIGINT);
  const auto result = tool.finish(std::chrono::seconds(60));
  ASSERT_TRUE(result.status) << "still running after its bound";
  // 130 is 128 plus SIGINT's number, 2.
  EXPECT_EQ(*result.status, 130) << result.err;
  EXPECT_EQ(result.err, "make-test-model: interrupted; nothing was written\n");
  // Empty means no model folder and no staging folder; finish already removed the output files.
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

}  // namespace
