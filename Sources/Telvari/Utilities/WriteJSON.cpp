/*
 * Encodes the result to JSON text before touching the file, then writes it atomically and returns
 * its file URL. Any exception is returned as the error.
 */
#include "Telvari/Utilities/WriteJSON.h"

#include <filesystem>

#include "Platform/Files/AtomicFile.h"
#include "Telvari/Core/TranscriptionResult.h"

namespace telvari {

namespace fs = std::filesystem;

WriteResult WriteJSON::write(const TranscriptionResult& result, const std::string& file,
                             const std::optional<WriteOptions>&) {
  try {
    const std::string text = encodeJSON(result).dump(2);
    const fs::path path = fs::path(outputDir_) / (file + ".json");
    platform::files::writeAtomically(path, text);
    return fileURLString(path.string());
  } catch (...) {
    return std::current_exception();
  }
}

}  // namespace telvari
