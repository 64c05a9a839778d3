// The error of the audio platform layer: files, conversion and the sound server.
#pragma once

#include <exception>
#include <string>

namespace platform::audio {

class AudioError : public std::exception {
 public:
  enum class Case {
    openFailed,         // the file cannot be opened or holds no audio stream
    readFailed,         // decoding failed part-way
    converterFailed,    // the converter cannot be built or failed while converting
    serverUnavailable,  // no sound server answered in time
    requestFailed,      // the sound server refused a request
    streamFailed,       // a record stream could not be set up or changed
  };

  AudioError(Case errorCase, std::string detail);

  // The text FFmpeg gives for one of its negative status codes.
  static std::string ffmpegText(int status);

  Case errorCase() const { return case_; }
  const std::string& detail() const { return detail_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  Case case_;
  std::string detail_;
  std::string message_;
};

}  // namespace platform::audio
