/*
 * Builds audio test files by running ffmpeg through the shell with the caller's arguments, and
 * locates the speech recording inside the fixtures folder.
 */
#include "Support/Audio/AudioFixtures.h"

#include <cstdlib>
#include <stdexcept>

namespace testsupport {

std::filesystem::path makeAudioFile(const std::filesystem::path& output,
                                    const std::string& arguments) {
  std::string command =
      "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments + " '" + output.string() + "'";
  // A non-zero status from the shell or from ffmpeg throws, and the message carries the whole
  // command.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed: " + command);
  return output;
}

std::filesystem::path speechFixture() {
  return std::filesystem::path(QUIBRANT_FIXTURES_DIR) / "audio" / "jfk.flac";
}

}  // namespace testsupport
