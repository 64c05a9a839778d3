#include "Platform/ML/Conversion/CheckpointFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "Platform/ML/AtomicFile.h"
#include "Platform/ML/Conversion/ConversionError.h"
#include "Platform/ML/MLModelError.h"
#include "Platform/Text/JsonDepth.h"

namespace platform::ml {

namespace fs = std::filesystem;

namespace {

// Whisper's largest configuration file (tokenizer_config.json) is about 300 KB, its tokenizer.json
// about 2.5 MB: the bounds leave room for other tokenizers without reading a disk's worth.
constexpr std::size_t kConfigurationBound = std::size_t{4} << 20;
constexpr std::size_t kVocabularyBound = std::size_t{64} << 20;

struct FileBeside {
  const char* name;
  std::size_t bound;
};

// The checkpoint's files kept beside the models as they are: its configuration and tokenizer.
constexpr FileBeside kFilesBeside[] = {{"config.json", kConfigurationBound},
                                       {"generation_config.json", kConfigurationBound},
                                       {"preprocessor_config.json", kConfigurationBound},
                                       {"tokenizer.json", kVocabularyBound},
                                       {"tokenizer_config.json", kConfigurationBound},
                                       {"vocab.json", kVocabularyBound},
                                       {"merges.txt", kVocabularyBound},
                                       {"added_tokens.json", kConfigurationBound},
                                       {"special_tokens_map.json", kConfigurationBound},
                                       {"normalizer.json", kConfigurationBound}};

[[noreturn]] void fail(ConversionError::Case errorCase, const std::string& message) {
  throw ConversionError(errorCase, message);
}

[[noreturn]] void refuse(const fs::path& path, const std::string& expected,
                         const std::string& found) {
  fail(ConversionError::Case::invalidCheckpoint,
       path.string() + ": expected " + expected + ", found " + found);
}

[[noreturn]] void cannotRead(const fs::path& path, int error) {
  fail(ConversionError::Case::checkpointNotFound,
       "Cannot read " + path.string() + ": " + std::generic_category().message(error));
}

std::string kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a file of another kind";
}

// Refuses anything but a regular file up to `bound` bytes (no bound when zero).
void requireRegular(const fs::path& path, const struct stat& status, std::size_t bound) {
  if (!S_ISREG(status.st_mode)) refuse(path, "a regular file", kindOf(status.st_mode));
  if (bound != 0 && static_cast<std::uintmax_t>(status.st_size) > bound)
    refuse(path, "a file of at most " + std::to_string(bound) + " bytes",
           std::to_string(status.st_size));
}

// The bytes of the regular file `path` (links followed), or nothing when there is no such file.
// A named pipe or a device is refused before it is opened, and opened without waiting in case
// one took the file's place since.
std::optional<std::string> readRegularFile(const fs::path& path, std::size_t bound) {
  struct stat status = {};
  if (::stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return std::nullopt;
    cannotRead(path, errno);
  }
  requireRegular(path, status, bound);
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) {
    if (errno == ENOENT) return std::nullopt;
    cannotRead(path, errno);
  }
  std::string bytes;
  int error = ::fstat(descriptor, &status) == 0 ? 0 : errno;
  if (error == 0 && !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    requireRegular(path, status, bound);
  }
  char buffer[1 << 16];
  while (error == 0 && bytes.size() <= bound) {
    const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count > 0) bytes.append(buffer, static_cast<std::size_t>(count));
    if (count == 0) break;
    if (count < 0 && errno != EINTR) error = errno;
  }
  ::close(descriptor);
  if (error != 0) cannotRead(path, error);
  // The file grew while it was read.
  if (bytes.size() > bound)
    refuse(path, "a file of at most " + std::to_string(bound) + " bytes", "more");
  return bytes;
}

nlohmann::json parseJSON(const fs::path& path, const std::string& text) {
  try {
    return platform::text::parseJson(text);
  } catch (const nlohmann::json::parse_error& error) {
    refuse(path, "JSON", "a syntax error at byte " + std::to_string(error.byte));
  } catch (const nlohmann::json::out_of_range& error) {
    if (error.id == 410)
      refuse(path,
             "JSON nested at most " + std::to_string(platform::text::kMaximumJsonDepth) +
                 " levels deep",
             "deeper nesting");
    refuse(path, "JSON numbers that a double holds", "a number out of range");
  }
}

// Whether `inner` is `outer` or lies inside it; both absolute, links resolved.
bool isWithin(const fs::path& inner, const fs::path& outer) {
  auto part = inner.begin();
  for (const auto& outerPart : outer) {
    if (outerPart.empty()) continue;
    if (part == inner.end() || *part != outerPart) return false;
    ++part;
  }
  return true;
}

}  // namespace

CheckpointFolder::CheckpointFolder(fs::path path) : path_(std::move(path)) {
  std::error_code error;
  const auto status = fs::status(path_, error);
  if (!fs::exists(status))
    fail(ConversionError::Case::checkpointNotFound,
         "Checkpoint folder " + path_.string() +
             (error && error != std::errc::no_such_file_or_directory
                  ? " cannot be read: " + error.message()
                  : std::string(" does not exist")));
  if (!fs::is_directory(status))
    fail(ConversionError::Case::checkpointNotFound,
         "Checkpoint " + path_.string() + " is not a folder");

  for (const auto& [name, bound] : kFilesBeside)
    if (auto bytes = readRegularFile(path_ / name, bound))
      files_.emplace_back(name, std::move(*bytes));
  const auto bytesOf = [&](const std::string& name) -> const std::string* {
    for (const auto& [fileName, bytes] : files_)
      if (fileName == name) return &bytes;
    return nullptr;
  };
  const auto configPath = path_ / "config.json";
  const auto generationPath = path_ / "generation_config.json";
  const auto* config = bytesOf("config.json");
  if (!config) cannotRead(configPath, ENOENT);
  const auto* generation = bytesOf("generation_config.json");
  dimensions_ = WhisperDimensions::fromJSON(
      parseJSON(configPath, *config),
      generation ? parseJSON(generationPath, *generation) : nlohmann::json::object(),
      configPath.string(), generationPath.string());

  const auto weightsPath = path_ / "model.safetensors";
  struct stat weightsStatus = {};
  // A missing file is reported by the opening below, with the system's words.
  if (::stat(weightsPath.c_str(), &weightsStatus) == 0)
    requireRegular(weightsPath, weightsStatus, /*bound=*/0);
  try {
    tensors_ = std::make_unique<SafeTensorsCheckpoint>(SafeTensorsFile::open(weightsPath));
  } catch (const MLModelError& openError) {
    fail(openError.errorCase() == MLModelError::Case::modelNotFound
             ? ConversionError::Case::checkpointNotFound
             : ConversionError::Case::invalidCheckpoint,
         openError.what());
  }
}

bool CheckpointFolder::hasTokenizer() const {
  for (const auto& [name, bytes] : files_)
    if (name == "tokenizer.json" || name == "vocab.json") return true;
  return false;
}

void CheckpointFolder::writeFilesInto(const fs::path& folder) const {
  for (const auto& [name, bytes] : files_) writeAtomically(folder / name, bytes);
}

void CheckpointFolder::refuseOverlap(const fs::path& checkpoint, const fs::path& target) {
  std::error_code error;
  const auto source = fs::canonical(checkpoint, error);
  if (error) return;
  auto resolved = fs::weakly_canonical(target, error);
  if (error) resolved = fs::absolute(target, error).lexically_normal();
  const bool holds = isWithin(source, resolved), inside = isWithin(resolved, source);
  if (!holds && !inside) return;
  fail(ConversionError::Case::targetOverlapsCheckpoint,
       "Model folder " + target.string() +
           (holds && inside ? " is"
            : holds         ? " holds"
                            : " lies inside") +
           " the checkpoint folder " + checkpoint.string() + "; choose one elsewhere");
}

}  // namespace platform::ml
