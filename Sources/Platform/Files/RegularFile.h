// Reading a file that someone else may have put in place: only a regular file is read, up to a
// bound, and it is opened without waiting, so that a named pipe cannot block the reader and a
// device cannot feed it without end. Configuration, settings, token and weights files are read
// through it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "Platform/Files/Descriptor.h"
#include "Platform/Files/RegularFileError.h"

namespace platform::files {

class RegularFile {
 public:
  struct Options {
    // The most bytes the file may hold; no bound when absent.
    std::optional<std::uintmax_t> bound = std::nullopt;
    // Whether a symbolic link at the path is followed, or refused as not a regular file.
    bool followLinks = true;
  };

  // Opens `path` for reading. Anything but a regular file is refused before it is opened, and
  // again after, should it have taken the file's place meanwhile. Throws RegularFileError: missing
  // when nothing is there, notRegular, tooLarge when the file holds more than the bound, unreadable
  // with the system's reason.
  static RegularFile open(const std::filesystem::path& path, const Options& options);

  const std::filesystem::path& path() const { return path_; }
  int descriptor() const { return descriptor_.get(); }
  // The size in bytes when it was opened.
  std::uintmax_t size() const { return size_; }

  // The bytes from the current offset to the end. Throws RegularFileError: tooLarge when the
  // file grew past the bound while it was read, unreadable with the system's reason.
  std::string read();

 private:
  RegularFile(std::filesystem::path path, Descriptor descriptor, std::uintmax_t size,
              std::optional<std::uintmax_t> bound);

  std::filesystem::path path_;
  Descriptor descriptor_;
  std::uintmax_t size_;
  std::optional<std::uintmax_t> bound_;
};

// The whole regular file at `path`, or nothing when nothing is there. Throws RegularFileError as
// RegularFile::open() and read() do for anything else.
std::optional<std::string> readRegularFile(const std::filesystem::path& path,
                                           const RegularFile::Options& options);

}  // namespace platform::files
