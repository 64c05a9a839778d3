/*
 * Reads a checkpoint folder once, in the constructor. The listed configuration and tokenizer files
 * that exist are kept as bytes in files_, config.json and generation_config.json are parsed into
 * dimensions_, and model.safetensors is opened into tensors_. Failures from the file layer, the
 * JSON parser and the tensor file are rethrown as ConversionError: missing or unreadable things as
 * checkpointNotFound, unusable ones as invalidCheckpoint. writeFilesInto() later writes the kept
 * bytes, not the folder's current files. refuseOverlap() needs no instance and compares resolved
 * paths only.
 */
#include "Platform/ML/Conversion/CheckpointFolder.h"

#include <cerrno>
#include <optional>
#include <system_error>

#include "Platform/Files/RegularFile.h"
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

// A kept file's name and the most bytes read for it; a larger file is refused as invalidCheckpoint
// rather than read.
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

// notRegular and tooLarge mean the file is there but unusable, so invalidCheckpoint; every other
// case of the file layer counts as not found.
[[noreturn]] void refuse(const files::RegularFileError& error) {
  fail(error.errorCase() == files::RegularFileError::Case::notRegular ||
               error.errorCase() == files::RegularFileError::Case::tooLarge
           ? ConversionError::Case::invalidCheckpoint
           : ConversionError::Case::checkpointNotFound,
       error.what());
}

// The bytes of the regular file `path` (links followed), or nothing when there is no such file.
std::optional<std::string> readRegularFile(const fs::path& path, std::size_t bound) {
  // A missing file comes back as an empty optional; any other failure ends in refuse(), which is
  // [[noreturn]], so control never falls out of the catch.
  try {
    return files::readRegularFile(path, {.bound = bound});
  } catch (const files::RegularFileError& error) {
    refuse(error);
  }
}

nlohmann::json parseJSON(const fs::path& path, const std::string& text) {
  try {
    return platform::text::parseJson(text);
  } catch (const nlohmann::json::parse_error& error) {
    refuse(path, "JSON", "a syntax error at byte " + std::to_string(error.byte));
  } catch (const nlohmann::json::out_of_range& error) {
    // An out_of_range with id 410 is reported as nesting past kMaximumJsonDepth; any other
    // out_of_range as a number too large.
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
  // Compares part by part, skipping empty outer parts such as the last one of a path ending in a
  // separator. For outer /a/b: inner /a/b/c matches "/", "a", "b" and is within; inner /a/bc fails
  // at "bc" against "b", so names are never compared as text prefixes.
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
  // status() sets `error` for a missing path too, so no_such_file_or_directory is worded "does not
  // exist"; other errors, such as denied access, carry the system's message.
  if (!fs::exists(status))
    fail(ConversionError::Case::checkpointNotFound,
         "Checkpoint folder " + path_.string() +
             (error && error != std::errc::no_such_file_or_directory
                  ? " cannot be read: " + error.message()
                  : std::string(" does not exist")));
  if (!fs::is_directory(status))
    fail(ConversionError::Case::checkpointNotFound,
         "Checkpoint " + path_.string() + " is not a folder");

  // Every kept file is read here, before anything is written, so later writes use this snapshot
  // even if the folder changes or goes away.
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
  // config.json is required; its absence is reported like a failed read, with ENOENT's wording.
  if (!config) cannotRead(configPath, ENOENT);
  const auto* generation = bytesOf("generation_config.json");
  // An absent generation_config.json parses as an empty object, so fromJSON finds no
  // alignment_heads and keeps an empty list.
  dimensions_ = WhisperDimensions::fromJSON(
      parseJSON(configPath, *config),
      generation ? parseJSON(generationPath, *generation) : nlohmann::json::object(),
      configPath.string(), generationPath.string());

  const auto weightsPath = path_ / "model.safetensors";
  // The weights are first opened as a regular file only to classify them. A folder, device or
  // oversized file is refused with the file layer's reason, while a missing one falls through so
  // SafeTensorsFile::open reports it.
  try {
    // A missing file is reported by the opening below, with the system's words.
    files::RegularFile::open(weightsPath, {});
  } catch (const files::RegularFileError& error) {
    if (error.errorCase() != files::RegularFileError::Case::missing) refuse(error);
  }
  try {
    tensors_ = std::make_unique<SafeTensorsCheckpoint>(SafeTensorsFile::open(weightsPath));
  } catch (const MLModelError& openError) {
    // modelNotFound from the tensor file means it could not be read; any other case means its
    // contents were refused.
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

// The checkpoint is resolved with canonical(), which fails when it does not exist, and then
// nothing is checked. The target may not exist yet, so weakly_canonical() resolves its existing
// part, and if even that fails it is made absolute and normalized lexically. holds: the checkpoint
// lies in the target; inside: the target lies in the checkpoint; both: the same folder.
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
