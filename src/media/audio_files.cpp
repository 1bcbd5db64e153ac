#include "media/audio_files.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/audio.h"
#include "platform/fs.h"

namespace {

constexpr uint64_t kMaxWavData = 0xFFFFFFFFull - 36;
constexpr int kBins = 48;

uint32_t Le32(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

uint16_t Le16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1])
                                                                     << 8);
}

void Put32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void Put16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}

void AppendJsonString(const std::string& text, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      *out += "\\u00";
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
}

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

bool ConvertToWav(const std::string& source, const std::string& destination) {
  std::string pcm;
  // Decoding stops once the track passes what the format's 32-bit sizes can hold.
  const bool decoded = platform::DecodeToPcm(source, &pcm, kMaxWavData);
  if (!decoded || pcm.empty() || pcm.size() > kMaxWavData) return false;
  platform::OutputFile file(1 << 20);
  const std::string header = WavHeader(static_cast<uint32_t>(pcm.size()));
  return file.Open(destination) && file.Write(header.data(), header.size()) &&
         file.Write(pcm.data(), pcm.size()) && file.Close();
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

int32_t BinPeakReference(const int16_t* samples, size_t count) {
  int32_t peak = 0;
  for (size_t i = 0; i < count; ++i) {
    const int32_t value = samples[i] < 0 ? -static_cast<int32_t>(samples[i]) : samples[i];
    peak = std::max(peak, value);
  }
  return peak;
}

int32_t BinPeak(const int16_t* samples, size_t count) {
  // The largest magnitude is the larger of the maximum and minus the minimum; both fit in
  // 16 bits while they are searched, and -(-32768) only appears once widened.
  int16_t high = 0;
  int16_t low = 0;
  size_t i = 0;
#if defined(__SSE2__)
  __m128i highs = _mm_setzero_si128();
  __m128i lows = _mm_setzero_si128();
  for (; i + 8 <= count; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
    highs = _mm_max_epi16(highs, v);
    lows = _mm_min_epi16(lows, v);
  }
  alignas(16) int16_t h[8];
  alignas(16) int16_t l[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(h), highs);
  _mm_store_si128(reinterpret_cast<__m128i*>(l), lows);
  for (int k = 0; k < 8; ++k) {
    high = std::max(high, h[k]);
    low = std::min(low, l[k]);
  }
#endif
  for (; i < count; ++i) {
    high = std::max(high, samples[i]);
    low = std::min(low, samples[i]);
  }
  return std::max<int32_t>(high, -static_cast<int32_t>(low));
}

std::string WaveformJson(const std::vector<int16_t>& samples, uint32_t rate,
                         const std::string& title) {
  const uint64_t count = samples.size();
  const double spf = rate / 60.0;
  const uint64_t frames = static_cast<uint64_t>(count / spf);
  const uint64_t duration = static_cast<uint64_t>(static_cast<double>(count) / rate);
  std::string out = "{\"title\":\"";
  AppendJsonString(title, &out);
  out += "\",\"duration\":" + std::to_string(duration) + ",\"frames\":[";
  out.reserve(out.size() + frames * (kBins * 4 + 3));
  char number[8];
  for (uint64_t f = 0; f < frames; ++f) {
    const uint64_t start = static_cast<uint64_t>(f * spf);
    const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>((f + 1) * spf), count);
    const uint64_t length = end - start;
    if (f > 0) out.push_back(',');
    out.push_back('[');
    for (int b = 0; b < kBins; ++b) {
      const uint64_t from = start + b * length / kBins;
      const uint64_t to = std::min(start + (b + 1) * length / kBins, end);
      const int32_t peak = to > from ? BinPeak(samples.data() + from, to - from) : 0;
      const int value = std::min(255, 128 + peak * 127 / 32767);
      const int digits = std::snprintf(number, sizeof number, "%d", value);
      out.append(number, static_cast<size_t>(digits));
      if (b + 1 < kBins) out.push_back(',');
    }
    out.push_back(']');
  }
  out += "]}";
  return out;
}

bool WriteWaveformJson(const std::string& wavPath, const std::string& title,
                       const std::string& outputPath) {
  std::vector<int16_t> samples;
  uint32_t rate = 0;
  if (!ReadWavSamples(wavPath, &samples, &rate)) return false;
  return platform::ReplaceFileBytes(outputPath, WaveformJson(samples, rate, title));
}
