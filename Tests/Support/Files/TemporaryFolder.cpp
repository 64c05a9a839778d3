/*
 * Makes a uniquely named folder with mkdtemp, writes files into it, and on destruction removes it
 * with its contents, ignoring errors there.
 */
#include "Support/Files/TemporaryFolder.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace testsupport {

TemporaryFolder::TemporaryFolder() {
  std::string name = (std::filesystem::temp_directory_path() / "quibrant-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX of `name` in place, so afterwards `name` holds the folder's real
  // path.
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
  path_ = name;
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TemporaryFolder::write(const std::string& name,
                                             const std::string& bytes) const {
  auto target = file(name);
  std::filesystem::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary);
  out << bytes;
  if (!out.flush()) throw std::runtime_error("cannot write " + target.string());
  return target;
}

}  // namespace testsupport
