/*
 * Gives frame-addressed reads over the forward-only AudioDecoder: a throwaway decoder counts the
 * length, and a second decoder feeds the reads. Decoded chunks wait in pending_, with
 * pendingOffset_ marking the first unread frame. read() and skip() consume them through
 * fillPending(), and a backward seek replaces the decoder and decodes again from the start.
 */
#include "Platform/Audio/AudioFile.h"

#include <algorithm>
#include <stdexcept>

namespace platform::audio {

AudioFile::AudioFile(const std::string& path) : path_(path) {
  // This decoder is consumed entirely while counting, so reading uses a fresh one opened
  // afterwards.
  AudioDecoder counter(path);
  format_ = counter.format();
  std::vector<std::vector<float>> chunk;
  while (counter.next(chunk)) length_ += static_cast<int64_t>(chunk[0].size());
  decoder_ = std::make_unique<AudioDecoder>(path);
}

bool AudioFile::fillPending() {
  // True while the current chunk has unread frames; otherwise asks for the next chunk, which
  // clears pending_ at the end of the stream.
  if (!pending_.empty() && pendingOffset_ < pending_[0].size()) return true;
  pendingOffset_ = 0;
  return decoder_->next(pending_);
}

void AudioFile::skip(int64_t frames) {
  while (frames > 0 && fillPending()) {
    auto step =
        std::min<int64_t>(frames, static_cast<int64_t>(pending_[0].size() - pendingOffset_));
    pendingOffset_ += static_cast<size_t>(step);
    position_ += step;
    frames -= step;
  }
}

void AudioFile::setFramePosition(int64_t frame) {
  frame = std::clamp<int64_t>(frame, 0, length_);
  // The decoder only moves forward. Seeking from 1000 to 400 reopens the file and discards 400
  // decoded frames, while seeking to 1500 discards just 500.
  if (frame < position_) {
    decoder_ = std::make_unique<AudioDecoder>(path_);
    pending_.clear();
    pendingOffset_ = 0;
    position_ = 0;
  }
  skip(frame - position_);
}

void AudioFile::read(PCMBuffer& buffer, uint32_t frameCount) {
  if (!(buffer.format() == format_))
    throw std::invalid_argument("buffer is not in the file's processing format");
  uint32_t wanted = std::min(frameCount, buffer.frameCapacity());
  uint32_t filled = 0;
  while (filled < wanted && fillPending()) {
    auto step = static_cast<uint32_t>(
        std::min<size_t>(wanted - filled, pending_[0].size() - pendingOffset_));
    for (uint32_t c = 0; c < format_.channelCount; ++c) {
      std::copy_n(pending_[c].begin() + static_cast<std::ptrdiff_t>(pendingOffset_), step,
                  buffer.channelData(c) + filled);
    }
    pendingOffset_ += step;
    filled += step;
  }
  position_ += filled;
  // At the end of the file filled is 0, so the buffer is left empty.
  buffer.setFrameLength(filled);
}

}  // namespace platform::audio
