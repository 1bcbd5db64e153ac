#include "media/audio_files.h"

#include <algorithm>
#include <cstring>

#include "core/text.h"
#include "media/resampler.h"
#include "media/waveform.h"

#include "platform/audio.h"
#include "platform/fs.h"

namespace media {

namespace {

constexpr uint64_t kMaxWavData = 0xFFFFFFFFull - 36;

uint32_t Le32(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(core::ReadLittleEndian(bytes, at, 4));
}

uint16_t Le16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(core::ReadLittleEndian(bytes, at, 2));
}

void Put32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void Put16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}

// Writes a decoded track as mono 16-bit 44100 Hz samples, whatever the decoder delivers,
// and feeds them to the waveform on the way.
class WavFileSink : public platform::PcmSink {
 public:
  WavFileSink(platform::OutputFile* file, WaveformBuilder* waveform)
      : file_(file), waveform_(waveform) {}

  bool Take(const int16_t* samples, size_t frames, uint32_t channels, uint32_t rate) override {
    if (delivered.rate == 0) delivered = {rate, channels, 0};
    chunk_.clear();
    return converter_.Take(samples, frames, channels, rate, &chunk_, kMaxWavData - written) &&
           Write();
  }
  bool Finish() {
    chunk_.clear();
    return converter_.Finish(&chunk_, kMaxWavData - written) && Write();
  }

  uint64_t written = 0;  // sample bytes
  DecodedAudio delivered;

 private:
  bool Write() {
    if (chunk_.empty()) return true;
    // The converter's output is 16-bit samples in a buffer the allocator aligned.
    waveform_->Add(reinterpret_cast<const int16_t*>(chunk_.data()), chunk_.size() / 2);
    written += chunk_.size();
    return file_->Write(chunk_.data(), chunk_.size()).ok();
  }

  platform::OutputFile* file_;
  WaveformBuilder* waveform_;
  MonoConverter converter_;
  std::string chunk_;
};

}  // namespace

std::string WavHeader(uint32_t dataSize) {
  std::string header = "RIFF";
  Put32(&header, dataSize + 36);
  header += "WAVEfmt ";
  Put32(&header, 16);
  Put16(&header, 1);
  Put16(&header, 1);
  Put32(&header, 44100);
  Put32(&header, 88200);
  Put16(&header, 2);
  Put16(&header, 16);
  header += "data";
  Put32(&header, dataSize);
  return header;
}

bool ConvertToWav(const std::string& source, const std::string& destination,
                  const std::string& title, std::string* waveform, DecodedAudio* decoded) {
  // Written beside the destination and renamed over it only when the whole track is in.
  const std::string part = destination + ".orvane_part";
  platform::OutputFile file(1 << 20);
  if (!file.Open(part)) return false;
  WaveformBuilder summary(44100);
  WavFileSink sink(&file, &summary);
  const std::string placeholder = WavHeader(0);
  bool ok = file.Write(placeholder.data(), placeholder.size()) &&
            platform::DecodeAudio(source, &sink) && sink.Finish() && sink.written > 0;
  if (ok) {
    const std::string header = WavHeader(static_cast<uint32_t>(sink.written));
    ok = file.Seek(0) && file.Write(header.data(), header.size());
  }
  ok = file.Close() && ok && platform::MoveFileReplacing(part, destination);
  if (!ok) {
    platform::DeleteFileAt(part);
    return false;
  }
  if (waveform) *waveform = summary.Finish(title);
  if (decoded) *decoded = {sink.delivered.rate, sink.delivered.channels, sink.written / 2};
  return true;
}

bool ConvertToWav(const std::string& source, const std::string& destination) {
  return ConvertToWav(source, destination, "", nullptr);
}

bool ReadWavSamples(const std::string& path, std::vector<int16_t>* samples, uint32_t* rate) {
  // The chunk headers are read piece by piece and the samples straight into their array,
  // so a long track is held in memory once.
  std::string bytes;
  uint64_t fileSize = 0;
  const auto read = [&](uint64_t at, size_t size) {
    return platform::ReadFileRange(path, at, size, &bytes, &fileSize) && bytes.size() == size;
  };
  if (!read(0, 12) || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    return false;
  }
  uint16_t channels = 1;
  *rate = 44100;
  uint64_t pos = 12;
  uint32_t dataSize = 0;
  for (;;) {
    if (!read(pos, 8)) return false;
    const std::string id = bytes.substr(0, 4);
    const uint32_t size = Le32(bytes, 4);
    pos += 8;
    if (id == "data") {
      dataSize = size;
      break;
    }
    if (id == "fmt ") {
      // A shorter block would be read into the next chunk's header.
      if (size < 16 || !read(pos, 16)) return false;
      channels = Le16(bytes, 2);
      *rate = Le32(bytes, 4);
    }
    pos += size;
  }
  if (dataSize == 0 || *rate == 0) return false;
  // A declared size past the end of the file (streaming writers store 0xFFFFFFFF) is cut
  // to the bytes that are there.
  const uint64_t count = std::min<uint64_t>(dataSize, fileSize - pos) / 2;
  samples->resize(count);
  if (count > 0 &&
      !platform::ReadFileInto(path, pos, reinterpret_cast<char*>(samples->data()), count * 2)) {
    return false;
  }
  if (channels == 2) {
    const size_t frames = count / 2;
    for (size_t i = 0; i < frames; ++i) {
      (*samples)[i] = static_cast<int16_t>(
          (static_cast<int32_t>((*samples)[2 * i]) + (*samples)[2 * i + 1]) / 2);
    }
    samples->resize(frames);
  }
  return true;
}

}  // namespace media
