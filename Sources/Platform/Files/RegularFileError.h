// Why a path could not be read as a regular file within a bound.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace platform::files {

class RegularFileError : public std::runtime_error {
 public:
  enum class Case {
    missing,     // nothing at the path
    notRegular,  // a folder, a named pipe, a device, a socket, or a link that is not followed
    tooLarge,    // more bytes than the bound
    unreadable,  // the system refused to open or read it
  };

  // what(): "<path>: <reason>" for notRegular and tooLarge, "Cannot read <path>: <reason>" else.
  RegularFileError(Case errorCase, std::filesystem::path path, std::string reason);

  Case errorCase() const { return case_; }
  const std::filesystem::path& path() const { return path_; }
  // What was expected and what was found ("expected a regular file, found a named pipe"), or the
  // system's reason; without the path.
  const std::string& reason() const { return reason_; }

 private:
  Case case_;
  std::filesystem::path path_;
  std::string reason_;
};

}  // namespace platform::files
