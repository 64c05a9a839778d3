#include "Platform/ML/AtomicFile.h"

#include <unistd.h>

#include <fstream>
#include <string>

#include "Platform/ML/MLModelError.h"

namespace platform::ml {

std::filesystem::path temporaryPathFor(const std::filesystem::path& path) {
  std::string name = ".";
  name += path.filename().string();
  name += ".tmp-";
  name += std::to_string(getpid());
  return path.parent_path() / name;
}

void writeAtomically(const std::filesystem::path& path, std::string_view bytes) {
  const auto temporary = temporaryPathFor(path);
  std::error_code error;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) error = std::make_error_code(std::errc::io_error);
  }
  if (!error) std::filesystem::rename(temporary, path, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw MLModelError(MLModelError::Case::modelNotFound, "Cannot write " + path.string());
  }
}

}  // namespace platform::ml
