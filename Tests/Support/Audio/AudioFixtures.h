// Audio test files: a private temporary folder and files made in it with the ffmpeg command.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with everything in it at destruction.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs `ffmpeg -y <arguments> <output>` quietly and returns the output path; throws std::runtime_error
// when ffmpeg fails. Example arguments: "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=1.5".
std::filesystem::path makeAudioFile(const std::filesystem::path& output, const std::string& arguments);

// A real 11-second speech recording (FLAC, 44.1 kHz, stereo, 24-bit).
std::filesystem::path speechFixture();

}  // namespace testsupport
