#include "Support/Audio/AudioFixtures.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace testsupport {

TemporaryFolder::TemporaryFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "audio-test-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
  path_ = name.data();
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path makeAudioFile(const std::filesystem::path& output, const std::string& arguments) {
  std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments + " '" + output.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed: " + command);
  return output;
}

std::filesystem::path speechFixture() {
  return std::filesystem::path(QUIBRANT_FIXTURES_DIR) / "audio" / "jfk.flac";
}

}  // namespace testsupport
