/*
 * Wraps the sound server's audio service so that every stream it makes reports through a relay.
 * The relay records the first stop error, then passes each report on to the capture's own
 * delegate. The run capture builds this reporting service first and hands it to a
 * SystemAudioCapture. Samples, start and stop are forwarded to that capture, and stopError is read
 * from the service.
 */
#include "Model/SoundServerRunCapture.h"

#include <utility>

namespace quibrant {

// Hands the capture the streams of the real service, with their stop reports noted on the way.
class SoundServerRunCapture::ReportingService : public SystemAudioService {
 public:
  explicit ReportingService(std::shared_ptr<SystemAudioService> inner) : inner_(std::move(inner)) {}

  Content shareableContent() override { return inner_->shareableContent(); }

  std::shared_ptr<SystemAudioStream> makeStream(SystemAudioStreamDelegate& delegate) override {
    // The relay is made before the inner stream so that the stream gets it as its delegate. It
    // must outlive every report that stream sends.
    auto relay = std::make_unique<Relay>(*this, delegate);
    auto stream = inner_->makeStream(*relay);
    std::lock_guard lock(mutex_);
    relays_.push_back(std::move(relay));  // kept as long as the streams may report
    return stream;
  }

  std::optional<std::string> stopError() const {
    std::lock_guard lock(mutex_);
    return stopError_;
  }

 private:
  class Relay : public SystemAudioStreamDelegate {
   public:
    Relay(ReportingService& owner, SystemAudioStreamDelegate& delegate)
        : owner_(owner), delegate_(delegate) {}
    void didOutput(const SystemAudioStream& stream, const AudioSampleBuffer& buffer) override {
      delegate_.didOutput(stream, buffer);
    }
    void didStop(const SystemAudioStream& stream, const std::string& error) override {
      {
        std::lock_guard lock(owner_.mutex_);
        // Only the first stop keeps its error. Later stops still reach the delegate but leave the
        // recorded text unchanged.
        if (!owner_.stopError_) owner_.stopError_ = error;
      }
      delegate_.didStop(stream, error);
    }

   private:
    ReportingService& owner_;
    SystemAudioStreamDelegate& delegate_;
  };

  const std::shared_ptr<SystemAudioService> inner_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Relay>> relays_;
  std::optional<std::string> stopError_;
};

SoundServerRunCapture::SoundServerRunCapture(std::shared_ptr<SystemAudioService> service)
    : service_(std::make_shared<ReportingService>(std::move(service))),
      capture_(std::make_unique<SystemAudioCapture>(service_)) {}

SoundServerRunCapture::~SoundServerRunCapture() = default;

std::optional<std::string> SoundServerRunCapture::stopError() const {
  return service_->stopError();
}

}  // namespace quibrant
