/*
 * Decodes the best audio stream of a file with FFmpeg and resamples each frame to float planar at
 * the rate and channel count the stream reported when it was opened. Impl owns the demuxer, the
 * decoder and the resampler. next() pulls frames from the decoder and calls feed() whenever the
 * decoder wants another packet. convert() rebuilds the resampler whenever a frame's rate, sample
 * format or layout differs from the one it was built for. After the decoder reports end of stream,
 * the resampler's buffered tail is handed out as one last chunk.
 */
#include "Platform/Audio/AudioDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include <mutex>

#include "Platform/Audio/AudioError.h"

namespace platform::audio {

struct AudioDecoder::Impl {
  AVFormatContext* container = nullptr;
  AVCodecContext* codec = nullptr;
  // Null until the first frame is converted. next() frees it once its tail has been drained, which
  // also marks that the tail has been handed out.
  SwrContext* swr = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int streamIndex = -1;
  bool drained = false;  // the demuxer has no more packets and the decoder was flushed
  // Set once the decoder returns AVERROR_EOF after the flush; next() then stops pulling frames.
  bool finished = false;
  // The layout the converter was built for; rebuilt when the stream changes mid-way.
  AVChannelLayout swrInLayout{};
  int swrInRate = 0;
  int swrInFormat = -1;

  // Also runs for a partly opened Impl, when open() throws and the constructor unwinds; the free
  // calls take the members' addresses and leave them null.
  ~Impl() {
    swr_free(&swr);
    avcodec_free_context(&codec);
    avformat_close_input(&container);
    av_packet_free(&packet);
    av_frame_free(&frame);
    av_channel_layout_uninit(&swrInLayout);
  }

  // Probes the container so codec parameters are filled in, then picks the best audio stream with
  // its decoder. The decoder's rate and channel count are reported in `format`, and every later
  // chunk is resampled to them.
  void open(const std::string& path, AudioFormat& format) {
    int status = avformat_open_input(&container, path.c_str(), nullptr, nullptr);
    if (status < 0)
      throw AudioError(AudioError::Case::openFailed, path + ": " + AudioError::ffmpegText(status));
    status = avformat_find_stream_info(container, nullptr);
    if (status < 0)
      throw AudioError(AudioError::Case::openFailed, path + ": " + AudioError::ffmpegText(status));
    const AVCodec* decoder = nullptr;
    streamIndex = av_find_best_stream(container, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (streamIndex < 0 || decoder == nullptr) {
      throw AudioError(AudioError::Case::openFailed, path + ": no decodable audio stream");
    }
    codec = avcodec_alloc_context3(decoder);
    const AVCodecParameters* parameters = container->streams[streamIndex]->codecpar;
    status = avcodec_parameters_to_context(codec, parameters);
    if (status >= 0) status = avcodec_open2(codec, decoder, nullptr);
    if (status < 0)
      throw AudioError(AudioError::Case::openFailed, path + ": " + AudioError::ffmpegText(status));
    // A zero rate or channel count would give the resampler an unusable output format, so such
    // streams are refused here instead of failing at the first frame.
    if (codec->sample_rate <= 0 || codec->ch_layout.nb_channels <= 0) {
      throw AudioError(AudioError::Case::openFailed,
                       path + ": audio stream without rate or channels");
    }
    format = {static_cast<double>(codec->sample_rate),
              static_cast<uint32_t>(codec->ch_layout.nb_channels)};
  }

  // Converts the current frame to float planar at the stream's first rate and channel count.
  void convert(const AudioFormat& format, std::vector<std::vector<float>>& channels) {
    // Comparing against the last build keeps one converter for as long as frames agree, and
    // rebuilds it when the stream changes mid-way.
    if (swr == nullptr || swrInRate != frame->sample_rate || swrInFormat != frame->format ||
        av_channel_layout_compare(&swrInLayout, &frame->ch_layout) != 0) {
      buildConverter(format);
    }
    // Gives an upper bound for this many input samples plus what the resampler still buffers. Each
    // channel gets that many floats and is then cut to what swr_convert wrote; for example, 1024
    // input samples from 44100 to 48000 need about 1115 outputs plus any delay.
    int capacity = swr_get_out_samples(swr, frame->nb_samples);
    channels.assign(format.channelCount,
                    std::vector<float>(static_cast<size_t>(std::max(capacity, 0))));
    std::vector<uint8_t*> planes;
    for (auto& channel : channels) planes.push_back(reinterpret_cast<uint8_t*>(channel.data()));
    int produced =
        swr_convert(swr, planes.data(), capacity, const_cast<const uint8_t**>(frame->extended_data),
                    frame->nb_samples);
    if (produced < 0)
      throw AudioError(AudioError::Case::readFailed, AudioError::ffmpegText(produced));
    // produced can be 0 while the resampler fills its delay line; next() then skips the empty
    // chunk.
    for (auto& channel : channels) channel.resize(static_cast<size_t>(produced));
  }

  void buildConverter(const AudioFormat& format) {
    swr_free(&swr);
    AVChannelLayout outLayout;
    // The output layout is the default one for that many channels, whatever order the input uses.
    av_channel_layout_default(&outLayout, static_cast<int>(format.channelCount));
    int status = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLTP,
                                     static_cast<int>(format.sampleRate), &frame->ch_layout,
                                     static_cast<AVSampleFormat>(frame->format), frame->sample_rate,
                                     0, nullptr);
    av_channel_layout_uninit(&outLayout);
    if (status >= 0) status = swr_init(swr);
    if (status < 0)
      throw AudioError(AudioError::Case::readFailed,
                       "sample conversion: " + AudioError::ffmpegText(status));
    // The old layout is released before copying because an AVChannelLayout can own allocated
    // memory.
    av_channel_layout_uninit(&swrInLayout);
    av_channel_layout_copy(&swrInLayout, &frame->ch_layout);
    swrInRate = frame->sample_rate;
    swrInFormat = frame->format;
  }

  // Feeds the decoder its next packet, or the flush signal once the container is exhausted.
  void feed() {
    // Loops until one packet of the chosen stream is accepted, so each call gives the decoder
    // either new input or the flush.
    while (true) {
      int status = av_read_frame(container, packet);
      if (status == AVERROR_EOF) {
        // A null packet puts the decoder into draining mode: avcodec_receive_frame then returns
        // the remaining frames, followed by AVERROR_EOF.
        avcodec_send_packet(codec, nullptr);
        drained = true;
        return;
      }
      if (status < 0)
        throw AudioError(AudioError::Case::readFailed, AudioError::ffmpegText(status));
      bool ours = packet->stream_index == streamIndex;
      if (ours) status = avcodec_send_packet(codec, packet);
      // Unreferenced on every pass so av_read_frame always gets a blank packet to fill. Packets of
      // other streams are dropped without being sent, and corrupt ones are skipped.
      av_packet_unref(packet);
      if (!ours || status == AVERROR_INVALIDDATA) continue;
      if (status < 0)
        throw AudioError(AudioError::Case::readFailed, AudioError::ffmpegText(status));
      return;
    }
  }
};

AudioDecoder::AudioDecoder(const std::string& path) : impl_(std::make_unique<Impl>()) {
  // FFmpeg's warnings about ordinary files (skipped priming samples and the like) would flood
  // stderr.
  static std::once_flag quiet;
  // av_log_set_level is process-wide, so it is set once for all decoders.
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
  impl_->open(path, format_);
}

AudioDecoder::~AudioDecoder() = default;

bool AudioDecoder::next(std::vector<std::vector<float>>& channels) {
  Impl& d = *impl_;
  // Loops until a non-empty chunk is ready. A received frame is converted, EAGAIN before the flush
  // means the decoder needs a packet, and EOF ends the loop.
  while (!d.finished) {
    int status = avcodec_receive_frame(d.codec, d.frame);
    if (status == 0) {
      d.convert(format_, channels);
      av_frame_unref(d.frame);
      if (!channels.empty() && !channels[0].empty()) return true;
      continue;
    }
    if (status == AVERROR_EOF) {
      d.finished = true;
    } else if (status == AVERROR(EAGAIN) && !d.drained) {
      d.feed();
    } else if (status == AVERROR_INVALIDDATA) {
      continue;
    } else {
      throw AudioError(AudioError::Case::readFailed, AudioError::ffmpegText(status));
    }
  }
  // Rate conversion inside the decoder keeps a tail; hand it out last.
  if (d.swr != nullptr && swr_get_delay(d.swr, static_cast<int64_t>(format_.sampleRate)) > 0) {
    // Null input drains what the resampler holds. Freeing the resampler afterwards makes the next
    // call skip this block and return false, so the tail goes out only once.
    int capacity = swr_get_out_samples(d.swr, 0);
    channels.assign(format_.channelCount,
                    std::vector<float>(static_cast<size_t>(std::max(capacity, 0))));
    std::vector<uint8_t*> planes;
    for (auto& channel : channels) planes.push_back(reinterpret_cast<uint8_t*>(channel.data()));
    int produced = swr_convert(d.swr, planes.data(), capacity, nullptr, 0);
    swr_free(&d.swr);
    if (produced > 0) {
      for (auto& channel : channels) channel.resize(static_cast<size_t>(produced));
      return true;
    }
  }
  channels.clear();
  return false;
}

}  // namespace platform::audio
