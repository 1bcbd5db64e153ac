// DecodeAudio on Media Foundation's source reader. Windows decodes, down-mixes and
// resamples to the format it is asked for; Wine's framework decodes but often converts
// nothing, so the source's own rate and channel count are the second choice and the
// caller converts.
#include "platform/audio.h"

#include <windows.h>

#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/unicode.h"
#include "platform/win32/handles.h"

namespace platform {

const char* const kAudioDecoderName = "Media Foundation";

namespace {

using win32::ComRef;

constexpr DWORD kStream = static_cast<DWORD>(MF_SOURCE_READER_FIRST_AUDIO_STREAM);

// The target format is asked for with the five attributes Windows has always been given;
// the source's own format spells out its block size and byte rate too.
bool AskFor(IMFSourceReader* reader, const GUID& subtype, UINT32 bits, UINT32 rate, UINT32 channels,
            bool complete) {
  ComRef<IMFMediaType> type;
  if (FAILED(MFCreateMediaType(type.out()))) return false;
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
  type->SetGUID(MF_MT_SUBTYPE, subtype);
  type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, bits);
  type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
  type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
  if (complete) {
    type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, channels * bits / 8);
    type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, rate * channels * bits / 8);
  }
  return SUCCEEDED(reader->SetCurrentMediaType(kStream, nullptr, type.get()));
}

struct Delivered {
  bool isFloat = false;
  UINT32 rate = 0;
  UINT32 channels = 0;
};

// Settles the format the reader delivers: mono 16-bit 44100 Hz where the framework
// converts, else 16-bit or float PCM in the source's own rate and channel count.
bool ChooseFormat(IMFSourceReader* reader, Delivered* format) {
  if (!AskFor(reader, MFAudioFormat_PCM, 16, 44100, 1, false)) {
    ComRef<IMFMediaType> native;
    if (FAILED(reader->GetNativeMediaType(kStream, 0, native.out()))) return false;
    UINT32 rate = 0;
    UINT32 channels = 0;
    if (FAILED(native->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate)) ||
        FAILED(native->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels)) || rate == 0 ||
        channels == 0) {
      return false;
    }
    if (!AskFor(reader, MFAudioFormat_PCM, 16, rate, channels, true) &&
        !AskFor(reader, MFAudioFormat_Float, 32, rate, channels, true)) {
      return false;
    }
  }
  // What was accepted, as the reader states it.
  ComRef<IMFMediaType> current;
  GUID subtype{};
  UINT32 bits = 0;
  if (FAILED(reader->GetCurrentMediaType(kStream, current.out())) ||
      FAILED(current->GetGUID(MF_MT_SUBTYPE, &subtype)) ||
      FAILED(current->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &bits)) ||
      FAILED(current->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &format->rate)) ||
      FAILED(current->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &format->channels))) {
    return false;
  }
  format->isFloat = subtype == MFAudioFormat_Float && bits == 32;
  const bool is16 = subtype == MFAudioFormat_PCM && bits == 16;
  return (format->isFloat || is16) && format->rate > 0 && format->channels > 0;
}

bool Decode(const std::string& source, PcmSink* sink) {
  ComRef<IMFSourceReader> reader;
  if (FAILED(MFCreateSourceReaderFromURL(Utf8ToWide(source).c_str(), nullptr, reader.out()))) {
    return false;
  }
  Delivered format;
  if (!ChooseFormat(reader.get(), &format)) return false;

  const size_t sampleBytes = format.isFloat ? 4 : 2;
  const size_t frameBytes = sampleBytes * format.channels;
  std::vector<int16_t> converted;
  for (;;) {
    DWORD flags = 0;
    ComRef<IMFSample> sample;
    if (FAILED(reader->ReadSample(kStream, 0, nullptr, &flags, nullptr, sample.out()))) break;
    if (flags & MF_SOURCE_READERF_ENDOFSTREAM) break;
    if (!sample) continue;
    ComRef<IMFMediaBuffer> buffer;
    if (FAILED(sample->ConvertToContiguousBuffer(buffer.out())) || !buffer) continue;
    BYTE* data = nullptr;
    DWORD length = 0;
    if (FAILED(buffer->Lock(&data, nullptr, &length))) continue;
    const size_t frames = length / frameBytes;
    const int16_t* samples = reinterpret_cast<const int16_t*>(data);
    if (format.isFloat) {
      const float* in = reinterpret_cast<const float*>(data);
      converted.resize(frames * format.channels);
      for (size_t i = 0; i < converted.size(); ++i) {
        const long v = std::lrint(std::clamp(in[i], -1.0f, 1.0f) * 32768.0f);
        converted[i] = static_cast<int16_t>(std::min(v, 32767L));
      }
      samples = converted.data();
    }
    const bool more = frames == 0 || sink->Take(samples, frames, format.channels, format.rate);
    buffer->Unlock();
    if (!more) return false;
  }
  return true;
}

}  // namespace

bool DecodeAudio(const std::string& source, PcmSink* sink) {
  // Started and shut down around every conversion.
  const win32::MediaFoundationSession framework;
  return Decode(source, sink);
}

}  // namespace platform
