// Audio test files: the speech fixture, and files made with the ffmpeg command.
#pragma once

#include <filesystem>
#include <string>

#include "Support/Files/TemporaryFolder.h"

namespace testsupport {

// Runs `ffmpeg -y <arguments> <output>` quietly and returns the output path; throws
// std::runtime_error when ffmpeg fails. Example arguments: "-f lavfi -i
// sine=frequency=440:sample_rate=8000:duration=1.5".
std::filesystem::path makeAudioFile(const std::filesystem::path& output,
                                    const std::string& arguments);

// A real 11-second speech recording (FLAC, 44.1 kHz, stereo, 24-bit).
std::filesystem::path speechFixture();

}  // namespace testsupport
