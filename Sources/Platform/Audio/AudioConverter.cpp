/*
 * Resamples and remixes planar float audio with libswresample. The constructor sets up one
 * conversion context between fixed input and output formats and keeps them for later checks. Each
 * convert call drains what the context still holds, then pulls buffers from the provider until the
 * output buffer is full, the provider has nothing now, or the stream ends. At end of stream it
 * flushes the remaining samples and reinitialises the context, so the same converter can start
 * another stream.
 */
#include "Platform/Audio/AudioConverter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <string>
#include <vector>

#include "Platform/Audio/AudioError.h"

namespace platform::audio {

struct AudioConverter::Impl {
  SwrContext* swr = nullptr;
  // The context is freed whenever the Impl goes away, including when the constructor throws after
  // creating it.
  ~Impl() { swr_free(&swr); }
};

AudioConverter::AudioConverter(const AudioFormat& input, const AudioFormat& output)
    : impl_(std::make_unique<Impl>()), input_(input), output_(output) {
  if (!input.isValid() || !output.isValid()) {
    throw AudioError(AudioError::Case::converterFailed,
                     "formats need a positive rate and channel count");
  }
  AVChannelLayout inLayout, outLayout;
  // Layouts come from channel counts alone, using FFmpeg's default layout for each count.
  av_channel_layout_default(&inLayout, static_cast<int>(input.channelCount));
  av_channel_layout_default(&outLayout, static_cast<int>(output.channelCount));
  int status = swr_alloc_set_opts2(
      &impl_->swr, &outLayout, AV_SAMPLE_FMT_FLTP, static_cast<int>(output.sampleRate), &inLayout,
      AV_SAMPLE_FMT_FLTP, static_cast<int>(input.sampleRate), 0, nullptr);
  // The layouts are released before the status check, so they are also freed when setup fails.
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_uninit(&outLayout);
  // swr_init runs only after allocation succeeded; either failure becomes an AudioError with
  // FFmpeg's text.
  if (status >= 0) status = swr_init(impl_->swr);
  if (status < 0)
    throw AudioError(AudioError::Case::converterFailed, AudioError::ffmpegText(status));
}

AudioConverter::~AudioConverter() = default;

AudioConverter::OutputStatus AudioConverter::convert(PCMBuffer& output,
                                                     const InputProvider& provider) {
  // The output buffer must match the output format exactly, since run writes raw planar floats
  // into it.
  if (!(output.format() == output_)) {
    throw AudioError(AudioError::Case::converterFailed,
                     "output buffer is not in the output format");
  }
  SwrContext* swr = impl_->swr;
  uint32_t filled = 0;
  // swr_convert with a null input means "flush"; a non-null input of zero frames only empties its
  // buffer.
  std::vector<const uint8_t*> noInput(input_.channelCount, nullptr);
  // Every non-null plane points at one shared float; with zero frames requested nothing is read
  // from it.
  std::vector<float> dummy(1);
  for (auto& plane : noInput) plane = reinterpret_cast<const uint8_t*>(dummy.data());

  // Writes at the current fill offset of each output plane, never more than the room left, then
  // advances filled and the buffer's frame length by what was produced.
  auto run = [&](const uint8_t** in, int frames) {
    std::vector<uint8_t*> out;
    for (uint32_t c = 0; c < output_.channelCount; ++c) {
      out.push_back(reinterpret_cast<uint8_t*>(output.channelData(c) + filled));
    }
    int produced =
        swr_convert(swr, out.data(), static_cast<int>(output.frameCapacity() - filled), in, frames);
    if (produced < 0)
      throw AudioError(AudioError::Case::converterFailed, AudioError::ffmpegText(produced));
    filled += static_cast<uint32_t>(produced);
    output.setFrameLength(filled);
    return produced;
  };

  // The buffer starts empty, so samples already in it are overwritten.
  output.setFrameLength(0);
  // Drains samples left in the context from the last call before any new input.
  run(noInput.data(), 0);
  while (filled < output.frameCapacity()) {
    Input input = provider();
    // Returns with whatever was filled so far; the frame length already reflects it.
    if (input.status == InputStatus::noDataNow) return OutputStatus::inputRanDry;
    if (input.status == InputStatus::endOfStream) {
      // Keeps flushing until the buffer is full or the context returns nothing more. If the buffer
      // fills first, the reinitialisation below drops any samples still held.
      while (filled < output.frameCapacity() && run(nullptr, 0) > 0) {
      }
      // Start afresh so the converter can serve another stream.
      int status = swr_init(swr);
      if (status < 0)
        throw AudioError(AudioError::Case::converterFailed, AudioError::ffmpegText(status));
      return OutputStatus::endOfStream;
    }
    // A null buffer or one in another format fails the whole call, after any partial output was
    // written.
    if (input.buffer == nullptr || !(input.buffer->format() == input_)) {
      throw AudioError(AudioError::Case::converterFailed,
                       "input buffer is not in the input format");
    }
    std::vector<const uint8_t*> in;
    for (uint32_t c = 0; c < input_.channelCount; ++c) {
      in.push_back(reinterpret_cast<const uint8_t*>(input.buffer->channelData(c)));
    }
    // Each input buffer is fed once; samples that do not fit stay in the context for the next run
    // or call.
    run(in.data(), static_cast<int>(input.buffer->frameLength()));
  }
  return OutputStatus::haveData;
}

}  // namespace platform::audio
