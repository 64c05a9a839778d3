// A fresh folder under the system's temporary folder, removed with its contents afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::random_device random;
    // The name carries a number from std::random_device so that separate folders rarely collide.
    // create_directories does not fail when the folder already exists, so such a name would be
    // shared rather than refused.
    path_ = std::filesystem::temp_directory_path() / ("platform-ml-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TemporaryFolder() {
    // The error_code overload keeps remove_all from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Copying is deleted because two owners would both remove the same folder.
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  std::filesystem::path write(const std::string& name, const std::string& bytes) const {
    auto file = path_ / name;
    // Creating the parent folders lets name include subfolders, such as "a/b.bin".
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

 private:
  std::filesystem::path path_;
};
