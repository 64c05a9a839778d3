/*
 * Runs the audio-to-subtitle loop. run() starts the source, feeds each chunk to the segmenter and
 * passes every completed utterance, then the flushed remainder, to handOut, which transcribes,
 * skips blank text, translates and calls the subscriber. wrappingFailure turns recognition and
 * translation failures into SubtitlePipelineError, using reasonOfCurrentException for the text.
 * Failures of the source and of the subscriber leave unwrapped.
 */
#include "QuibrantCore/SubtitlePipeline.h"

#include <exception>
#include <string>
#include <utility>

#include "QuibrantCore/LocalizedError.h"
#include "QuibrantCore/SubtitlePipelineError.h"
#include "QuibrantCore/Whitespace.h"

namespace quibrant {
namespace {

// The failure reason of the exception being handled, else its description.
std::string reasonOfCurrentException() {
  try {
    // Rethrows the exception in flight so the catches below can sort it. Called outside a handler
    // this ends the program, so it is only used from within catch (...).
    throw;
  } catch (const LocalizedError& error) {
    // A localised error is asked first, so its reason wins over what(). A LocalizedError that is
    // not a std::exception still yields text.
    if (auto reason = error.failureReason()) return *std::move(reason);
    if (const auto* described = dynamic_cast<const std::exception*>(&error))
      return described->what();
    return "unknown error";
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

// Runs `step`; any failure leaves as a SubtitlePipelineError of case `kind` with its reason.
template <class Step>
auto wrappingFailure(SubtitlePipelineError::Case kind, Step&& step) {
  try {
    return step();
  } catch (...) {
    throw SubtitlePipelineError(kind, reasonOfCurrentException());
  }
}

}  // namespace

SubtitlePipeline::SubtitlePipeline(std::shared_ptr<AudioSource> audioSource,
                                   std::shared_ptr<Transcribing> transcriber,
                                   std::shared_ptr<Translating> translator,
                                   std::shared_ptr<Segmenter> segmenter,
                                   std::function<void(const SubtitleLine&)> onSubtitle)
    : audioSource_(std::move(audioSource)),
      transcriber_(std::move(transcriber)),
      translator_(std::move(translator)),
      segmenter_(std::move(segmenter)),
      onSubtitle_(std::move(onSubtitle)) {}

void SubtitlePipeline::run() {
  audioSource_->start();
  const auto samples = audioSource_->samples();
  // The stream ends by stop, by cancellation or by capture ending on its own; each way falls
  // through to flush the partial utterance, and only then is the source stopped.
  while (auto chunk = samples.next()) {
    for (const auto& utterance : segmenter_->feed(*chunk)) handOut(utterance);
  }
  if (auto remainder = segmenter_->flush()) handOut(*remainder);
  audioSource_->stop();
}

void SubtitlePipeline::handOut(std::span<const float> utterance) {
  std::string text = wrappingFailure(SubtitlePipelineError::Case::transcription,
                                     [&] { return transcriber_->transcribe(utterance); });
  // The trimmed form only decides emptiness; the text goes on exactly as recognised.
  if (trimmingWhitespaceAndNewlines(text).empty()) return;
  std::string translation = wrappingFailure(SubtitlePipelineError::Case::translation,
                                            [&] { return translator_->translate(text); });
  onSubtitle_(SubtitleLine{std::move(text), std::move(translation)});
}

}  // namespace quibrant
