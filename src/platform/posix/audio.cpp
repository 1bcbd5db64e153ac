// DecodeAudio on FFmpeg: any input libavformat reads, down-mixed and resampled to mono
// 44100 Hz by libswresample.
#include "platform/audio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <memory>
#include <vector>

#include "platform/fs.h"

namespace platform {

// Reported as the name of the decoder in use; nothing else in this file reads it.
const char* const kAudioDecoderName = "FFmpeg";

namespace {

// The output sample rate, used both to set up the resampler and as the rate passed to the sink
// with every piece.
constexpr int kRate = 44100;

// FFmpeg's free functions take the address of the pointer, so each deleter wraps one of them for
// std::unique_ptr. This lets every early return release what was opened so far.
struct FormatFree {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwrFree {
  void operator()(SwrContext* c) const { swr_free(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Converts one frame (or, with none, what the resampler still holds) and hands it on.
// False once the sink stops.
bool Deliver(SwrContext* swr, const AVFrame* frame, std::vector<int16_t>* buffer, PcmSink* sink) {
  // A null frame means zero input samples, which asks swr_convert to flush what the resampler
  // still holds.
  const int inSamples = frame ? frame->nb_samples : 0;
  // An upper bound on the output for inSamples input samples plus any delay held inside. For
  // example, 1024 samples at 48000 Hz give about 941 at 44100, plus what is buffered.
  const int room = swr_get_out_samples(swr, inSamples);
  if (room <= 0) return true;
  buffer->resize(static_cast<size_t>(room));
  uint8_t* out = reinterpret_cast<uint8_t*>(buffer->data());
  const int got =
      swr_convert(swr, &out, room,
                  frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, inSamples);
  // A conversion that yields nothing, or fails, counts as success so decoding goes on. Only the
  // sink's Take can stop the track.
  return got <= 0 || sink->Take(buffer->data(), static_cast<size_t>(got), 1, kRate);
}

}  // namespace

bool DecodeAudio(const std::string& source, PcmSink* sink) {
  // Keeps FFmpeg from writing its own log lines to stderr.
  av_log_set_level(AV_LOG_QUIET);
  AVFormatContext* rawFormat = nullptr;
  if (avformat_open_input(&rawFormat, NativePath(source).c_str(), nullptr, nullptr) < 0) {
    return false;
  }
  std::unique_ptr<AVFormatContext, FormatFree> format(rawFormat);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return false;
  const AVCodec* codec = nullptr;
  // Lets FFmpeg pick the audio stream and its decoder. A file with no audio stream or no decoder
  // for it fails.
  const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (stream < 0 || !codec) return false;

  std::unique_ptr<AVCodecContext, CodecFree> decoder(avcodec_alloc_context3(codec));
  if (!decoder ||
      avcodec_parameters_to_context(decoder.get(), format->streams[stream]->codecpar) < 0 ||
      avcodec_open2(decoder.get(), codec, nullptr) < 0) {
    return false;
  }
  // Without a known channel order the resampler can't down-mix. The default layout for the channel
  // count gives it one.
  if (decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_default(&decoder->ch_layout, decoder->ch_layout.nb_channels);
  }
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  SwrContext* rawSwr = nullptr;
  if (swr_alloc_set_opts2(&rawSwr, &mono, AV_SAMPLE_FMT_S16, kRate, &decoder->ch_layout,
                          decoder->sample_fmt, decoder->sample_rate, 0, nullptr) < 0) {
    return false;
  }
  std::unique_ptr<SwrContext, SwrFree> swr(rawSwr);
  if (swr_init(swr.get()) < 0) return false;

  std::vector<int16_t> buffer;
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  bool withinLimit = true;  // the sink still takes more
  bool decoding = true;
  // Pulls every frame the decoder has ready and stops as soon as the sink refuses more. Each frame
  // is unreferenced so it can be reused.
  const auto drain = [&] {
    while (withinLimit && avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
      withinLimit = Deliver(swr.get(), frame.get(), &buffer, sink);
      av_frame_unref(frame.get());
    }
  };
  while (decoding && withinLimit) {
    const int read = av_read_frame(format.get(), packet.get());
    // A stream that fails part-way still ends with the flush below, so the audio already read
    // reaches the sink.
    if (read < 0) break;  // the end, or a broken file: keep what came before
    if (packet->stream_index == stream) {
      const int sent = avcodec_send_packet(decoder.get(), packet.get());
      // A damaged packet is skipped; a decoder that stopped working ends the track.
      decoding = sent >= 0 || sent == AVERROR_INVALIDDATA;
      drain();
    }
    av_packet_unref(packet.get());
  }
  // A null packet puts the decoder into draining mode. The drain then collects its last frames,
  // and Deliver with no frame empties the resampler. All three steps must run in this order, or
  // the track's end is lost.
  avcodec_send_packet(decoder.get(), nullptr);
  drain();
  if (withinLimit) withinLimit = Deliver(swr.get(), nullptr, &buffer, sink);
  // False only when the sink stopped taking samples. Errors after the file was opened still return
  // true with what was delivered.
  return withinLimit;
}

}  // namespace platform
