/*
 * Wraps platform::files::AtomicFile so that each of its steps (creating the temporary file,
 * writing, committing) turns a filesystem_error into MLModelError(modelNotFound). That message
 * names the step, the path and the system's reason. The constructor creates the temporary file at
 * once, writes go to it, and commit() puts it in place; writeAtomically() runs those three steps
 * in that order.
 */
#include "Platform/ML/AtomicFile.h"

#include <string>

#include "Platform/ML/MLModelError.h"

namespace platform::ml {

namespace fs = std::filesystem;

namespace {

template <class Step>
auto reported(const char* doing, const fs::path& path, Step step) {
  try {
    return step();
  } catch (const fs::filesystem_error& error) {
    throw MLModelError(
        MLModelError::Case::modelNotFound,
        std::string("Cannot ") + doing + " " + path.string() + ": " + error.code().message());
  }
}

files::AtomicFile created(const fs::path& path) {
  return reported("create a temporary file beside", path,
                  [&] { return files::AtomicFile(path, files::FileAccess::ownerOnly); });
}

}  // namespace

// path_ is declared before file_, so it is already moved in when created() reads it; the parameter
// itself is empty by then.
AtomicFile::AtomicFile(fs::path path) : path_(std::move(path)), file_(created(path_)) {}

void AtomicFile::write(std::span<const std::byte> bytes) {
  reported("write", path_, [&] { file_.write(bytes); });
}

void AtomicFile::commit() {
  reported("replace", path_, [&] { file_.commit(); });
}

void writeAtomically(const fs::path& path, std::string_view bytes) {
  AtomicFile file(path);
  file.write(bytes);
  file.commit();
}

void syncFolder(const fs::path& folder) {
  reported("flush the folder", folder, [&] { files::syncFolder(folder); });
}

}  // namespace platform::ml
