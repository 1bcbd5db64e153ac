/*
 * Builds the bytes of a 16-bit PCM WAV file in memory. The RIFF chunk's body is assembled first so
 * that its length is known, then prefixed with "RIFF" and that length, and every field is
 * little-endian.
 */
#include "support/media_files.h"

namespace testing_support {
namespace {

void Put32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void Put16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}

}  // namespace

std::string MakeWav(const std::vector<int16_t>& samples, uint16_t channels, uint32_t rate,
                    const std::string& beforeFmt) {
  std::string body = "WAVE" + beforeFmt + "fmt ";
  Put32(&body, 16);
  Put16(&body, 1);
  Put16(&body, channels);
  Put32(&body, rate);
  // Byte rate: for 44100 Hz stereo this is 44100 * 2 * 2 = 176400.
  Put32(&body, rate * channels * 2);
  Put16(&body, static_cast<uint16_t>(channels * 2));
  Put16(&body, 16);
  body += "data";
  Put32(&body, static_cast<uint32_t>(samples.size() * 2));
  for (int16_t s : samples) Put16(&body, static_cast<uint16_t>(s));
  std::string file = "RIFF";
  Put32(&file, static_cast<uint32_t>(body.size()));
  return file + body;
}

}  // namespace testing_support
