#include "Telvari/Utilities/WriteJSON.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "Telvari/Core/TranscriptionResult.h"

namespace telvari {

namespace fs = std::filesystem;

WriteResult WriteJSON::write(const TranscriptionResult& result, const std::string& file,
                             const std::optional<WriteOptions>&) {
  try {
    const std::string text = encodeJSON(result).dump(2);
    const fs::path path = fs::path(outputDir_) / (file + ".json");
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    if (stream) stream.write(text.data(), std::streamsize(text.size()));
    if (stream) stream.close();
    if (!stream)
      throw fs::filesystem_error("Cannot write the transcript", path,
                                 std::error_code(errno, std::generic_category()));
    return fileURLString(path.string());
  } catch (...) {
    return std::current_exception();
  }
}

}  // namespace telvari
