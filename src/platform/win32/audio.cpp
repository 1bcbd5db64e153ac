// DecodeToPcm on Media Foundation's source reader, which decodes, down-mixes and
// resamples to the format it is asked for.
#include "platform/audio.h"

#include <windows.h>

#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include "platform/unicode.h"

namespace platform {
namespace {

template <typename T>
struct ComPtr {
  T* p = nullptr;
  ~ComPtr() {
    if (p) p->Release();
  }
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T** operator&() { return &p; }
  T* operator->() const { return p; }
};

// Media Foundation is started and shut down around every conversion.
struct MediaFoundation {
  MediaFoundation() { MFStartup(0x00020070, 0); }
  ~MediaFoundation() { MFShutdown(); }
};

bool Decode(const std::string& source, std::string* pcm, uint64_t maxBytes) {
  ComPtr<IMFSourceReader> reader;
  if (FAILED(MFCreateSourceReaderFromURL(Utf8ToWide(source).c_str(), nullptr, &reader))) {
    return false;
  }
  ComPtr<IMFMediaType> type;
  if (FAILED(MFCreateMediaType(&type))) return false;
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
  type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
  type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
  type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 44100);
  type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 1);
  const DWORD stream = static_cast<DWORD>(MF_SOURCE_READER_FIRST_AUDIO_STREAM);
  if (FAILED(reader->SetCurrentMediaType(stream, nullptr, type.p))) return false;

  for (;;) {
    DWORD flags = 0;
    ComPtr<IMFSample> sample;
    if (FAILED(reader->ReadSample(stream, 0, nullptr, &flags, nullptr, &sample))) break;
    if (flags & MF_SOURCE_READERF_ENDOFSTREAM) break;
    if (!sample.p) continue;
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(sample->ConvertToContiguousBuffer(&buffer)) || !buffer.p) continue;
    BYTE* data = nullptr;
    DWORD length = 0;
    if (SUCCEEDED(buffer->Lock(&data, nullptr, &length))) {
      if (length > 0 && pcm->size() + length > maxBytes) {
        buffer->Unlock();
        return false;
      }
      pcm->append(reinterpret_cast<const char*>(data), length);
      buffer->Unlock();
    }
  }
  return true;
}

}  // namespace

bool DecodeToPcm(const std::string& source, std::string* pcm, uint64_t maxBytes) {
  MediaFoundation framework;
  return Decode(source, pcm, maxBytes);
}

}  // namespace platform
