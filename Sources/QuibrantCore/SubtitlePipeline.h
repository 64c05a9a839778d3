// The run-time spine: audio chunks in, subtitle lines out.
#pragma once

#include <functional>
#include <memory>
#include <span>

#include "QuibrantCore/AudioSource.h"
#include "QuibrantCore/Segmenter.h"
#include "QuibrantCore/SubtitleLine.h"
#include "QuibrantCore/Transcribing.h"
#include "QuibrantCore/Translating.h"

namespace quibrant {

// Starts the source, cuts its chunks into utterances and has each one recognised, translated and
// handed out, strictly one utterance at a time. Serves one run.
class SubtitlePipeline {
 public:
  // `onSubtitle` is called on the run's thread and must hand the line to the thread it needs.
  SubtitlePipeline(std::shared_ptr<AudioSource> audioSource,
                   std::shared_ptr<Transcribing> transcriber,
                   std::shared_ptr<Translating> translator, std::shared_ptr<Segmenter> segmenter,
                   std::function<void(const SubtitleLine&)> onSubtitle);
  SubtitlePipeline(const SubtitlePipeline&) = delete;
  SubtitlePipeline& operator=(const SubtitlePipeline&) = delete;

  // Blocks until the source's stream has ended and everything is processed, then stops the source.
  // Rethrows the error of AudioSource::start() unchanged; wraps recognition and translation
  // failures in SubtitlePipelineError. After a failure the source is left running: stopping it is
  // the caller's duty. Cancelling the calling task ends the stream after its queued chunks, so a
  // cancelled run ends like a normal one.
  void run();

 private:
  // Named apart from Qt's emit keyword, so that Qt code can include this header.
  void handOut(std::span<const float> utterance);

  const std::shared_ptr<AudioSource> audioSource_;
  const std::shared_ptr<Transcribing> transcriber_;
  const std::shared_ptr<Translating> translator_;
  const std::shared_ptr<Segmenter> segmenter_;
  const std::function<void(const SubtitleLine&)> onSubtitle_;
};

}  // namespace quibrant
