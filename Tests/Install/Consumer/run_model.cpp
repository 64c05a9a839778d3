// run-model <model folder>: transcribes two seconds of a 440 Hz tone with the engine loaded from
// the model folder (which holds its tokenizer files too), and prints what it heard.
#include <Telvari/Core/Telvari.h>

#include <cmath>
#include <iostream>
#include <numbers>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: run-model <model folder>\n";
    return 2;
  }
  telvari::TelvariConfig config;
  config.modelFolder = argv[1];
  config.downloadBase = std::filesystem::path(argv[1]) / "hub";
  config.verbose = false;
  config.load = true;
  config.download = false;
  const auto engine = telvari::Telvari::create(config);

  std::vector<float> audio(2 * 16000);
  for (std::size_t i = 0; i < audio.size(); ++i)
    audio[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440.0 * i / 16000.0));
  const auto results = engine->transcribe(audio);
  std::size_t segments = 0;
  for (const auto& result : results) segments += result->segments().size();
  std::cout << "transcribed: " << results.size() << " results, " << segments << " segments\n";
  return results.empty() ? 1 : 0;
}
