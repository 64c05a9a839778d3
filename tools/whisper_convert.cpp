// whisper-convert: a Hugging Face Whisper checkpoint folder to the runtime's model folder.
#include <iostream>
#include <string>

#include "Platform/ML/Conversion/WhisperConverter.h"
#include "ToolMain.h"

int main(int argc, char** argv) {
  CLI::App app(
      "Converts a Hugging Face Whisper checkpoint folder (config.json, generation_config.json, "
      "model.safetensors in float16 or float32, tokenizer files) into a model folder that the "
      "engine loads. The model folder is written whole or not at all.",
      "whisper-convert");
  // QUIBRANT_VERSION must expand to a string literal, because it is joined to the preceding
  // literal at compile time.
  app.set_version_flag("--version", "whisper-convert " QUIBRANT_VERSION);
  std::string checkpoint, folder;
  platform::ml::ConversionOptions options;
  app.add_option("checkpoint", checkpoint, "The checkpoint folder")->required();
  app.add_option("model-folder", folder, "The model folder to write")->required();
  app.add_flag("-f,--force", options.force, "Replace an existing model folder whole");
  // The lambda captures by reference, so it reads the checkpoint, folder and force values that
  // argument parsing has already stored.
  return tools::runTool(app, argc, argv, [&](std::stop_token stop) {
    // The stop token reaches the conversion only through its options, so it is set here before the
    // call.
    options.stopToken = stop;
    // Notices go to standard error with the tool's prefix, leaving standard output untouched.
    options.notice = [](const std::string& line) {
      std::cerr << "whisper-convert: " << line << '\n';
    };
    platform::ml::convertWhisperCheckpoint(checkpoint, folder, options);
  });
}
