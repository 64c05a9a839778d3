// The capture of one live run from the sound server, telling an end the server caused from one
// that was asked for.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Model/AppServices.h"
#include "Services/SystemAudioCapture.h"
#include "Services/SystemAudioService.h"

namespace quibrant {

class SoundServerRunCapture : public RunCapture {
 public:
  explicit SoundServerRunCapture(std::shared_ptr<SystemAudioService> service);
  ~SoundServerRunCapture() override;

  platform::AsyncStream<std::vector<float>> samples() const override { return capture_->samples(); }
  void start() override { capture_->start(); }
  void stop() noexcept override { capture_->stop(); }
  std::optional<std::string> stopError() const override;

 private:
  class ReportingService;

  std::shared_ptr<ReportingService> service_;
  std::unique_ptr<SystemAudioCapture> capture_;  // destroyed before the service it records through
};

}  // namespace quibrant
