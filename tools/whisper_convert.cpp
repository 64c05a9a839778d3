// whisper-convert <checkpoint folder> <model folder>: a Hugging Face Whisper checkpoint to the
// runtime's model folder.
#include <exception>
#include <iostream>

#include "tools/WhisperConverter.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: whisper-convert <checkpoint folder> <model folder>\n";
    return 2;
  }
  try {
    tools::convertWhisperCheckpoint(argv[1], argv[2]);
  } catch (const std::exception& error) {
    std::cerr << "whisper-convert: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
