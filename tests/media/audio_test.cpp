/*
 * Tests the waveform JSON built from WAV files and the MP3-to-WAV conversion. Waveform writes a
 * WAV into a temporary folder and runs WriteWaveformJson on it, and Frames parses the compact
 * output back into lists of values. From the cases, a frame covers 1/60 s of audio in 48 bins, a
 * bin reads 128 for silence and 255 at full scale, and the duration is whole seconds rounded down.
 * Feeding WaveformBuilder in random pieces must match WaveformJson on the whole track, and BinPeak
 * must match its reference loop.
 */
#include "media/audio_files.h"
#include "media/waveform.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/fs.h"
#include "support/media_files.h"
#include "support/temp_dir.h"

using namespace media;

using namespace testing_support;

namespace {

// Reads a little-endian 32-bit value. The top byte is widened to uint32_t before its shift so that
// setting bit 31 does not overflow a signed int.
uint32_t Le32(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
         static_cast<uint8_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// The frames of a waveform text, each as its 48 values.
std::vector<std::vector<int>> Frames(const std::string& json) {
  std::vector<std::vector<int>> frames;
  // Skips the 10 characters of "frames":[. The walk then reads each bracketed list with atoi and
  // stops at the first character that is not '[', which relies on the writer putting no spaces.
  size_t at = json.find("\"frames\":[") + 10;
  while (json[at] == '[') {
    std::vector<int> values;
    ++at;
    while (json[at] != ']') {
      values.push_back(std::atoi(json.c_str() + at));
      at = json.find_first_of(",]", at);
      if (json[at] == ',') ++at;
    }
    frames.push_back(values);
    ++at;
    if (json[at] == ',') ++at;
  }
  return frames;
}

std::string Waveform(const std::string& wav, const std::string& title = "T") {
  TempDir dir;
  const std::string in = dir.WriteFile("in.wav", wav);
  const std::string out = dir.Join("out.json");
  // The "<false>" marker lets a failed write be compared as a string, like any JSON text.
  if (!WriteWaveformJson(in, title, out)) return "<false>";
  return ReadBytes(out);
}

}  // namespace

TEST(Waveform, FramesDurationsAndValues) {
  struct Case {
    const char* name;
    std::string wav;
    int duration;
    size_t frames;
    int value;  // every value, or -1 to skip
  };
  // At 44100 Hz a frame is 735 samples, so 44100 samples give 60 frames and 22050 give 30, while
  // 700 samples are less than one frame. Stereo's 88200 values are 44100 per channel, still one
  // second. A peak of 16384 (half scale) reads 191, and a square wave reaching -32768 reads 255.
  const Case cases[] = {
      {"1 s mono 44100", MakeWav(std::vector<int16_t>(44100, 0), 1, 44100), 1, 60, 128},
      {"0.5 s", MakeWav(std::vector<int16_t>(22050, 0), 1, 44100), 0, 30, 128},
      {"1 s stereo", MakeWav(std::vector<int16_t>(88200, 16384), 2, 44100), 1, 60, 191},
      {"square wave",
       MakeWav(
           [] {
             std::vector<int16_t> s(48000);
             for (size_t i = 0; i < s.size(); ++i) s[i] = i % 2 ? 32767 : -32768;
             return s;
           }(),
           1, 48000),
       1, 60, 255},
      {"shorter than a frame", MakeWav(std::vector<int16_t>(700, 5), 1, 44100), 0, 0, -1},
      {"LIST before fmt",
       MakeWav(std::vector<int16_t>(735, -16384), 1, 44100, std::string("LIST\x04\0\0\0abcd", 12)),
       0, 1, 191},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string json = Waveform(c.wav);
    EXPECT_EQ(
        json.rfind("{\"title\":\"T\",\"duration\":" + std::to_string(c.duration) + ",\"frames\":[",
                   0),
        0u)
        << json.substr(0, 60);
    const auto frames = Frames(json);
    EXPECT_EQ(frames.size(), c.frames);
    for (const auto& frame : frames) {
      ASSERT_EQ(frame.size(), 48u);
      if (c.value >= 0) {
        for (int v : frame) EXPECT_EQ(v, c.value);
      }
    }
    // With at least one frame the text ends "]]}"; with none it ends "]}".
    EXPECT_EQ(json.substr(json.size() - (c.frames ? 3 : 2)), c.frames ? "]]}" : "]}");
  }
  // Ten samples, far under one frame, still give a well-formed text with an empty frame list.
  EXPECT_EQ(Waveform(MakeWav(std::vector<int16_t>(10), 1, 44100)),
            "{\"title\":\"T\",\"duration\":0,\"frames\":[]}");
}

TEST(Waveform, BinsFollowTheFrameArithmetic) {
  // One loud sample per 22050 Hz frame start (0, 367, 735, 1102): each lands in bin 0.
  std::vector<int16_t> samples(1470, 0);
  // 1470 samples at 22050 Hz are four frames of 367.5 samples. Each frame starts at floor(k *
  // 367.5), and the second bin of each frame stays silent at 128.
  for (size_t start : {0, 367, 735, 1102}) samples[start] = 32767;
  const auto frames = Frames(Waveform(MakeWav(samples, 1, 22050)));
  ASSERT_EQ(frames.size(), 4u);
  for (const auto& frame : frames) {
    EXPECT_EQ(frame[0], 255);
    EXPECT_EQ(frame[1], 128);
  }
  // At 44100 Hz bins are 15 or 16 samples: sample 15 is bin 0's last or bin 1's first.
  std::vector<int16_t> one(735, 0);
  one[15] = -32768;
  const auto single = Frames(Waveform(MakeWav(one, 1, 44100)));
  // Whichever bin takes sample 15, one bin reads 255 and its neighbour 128, so the sum is fixed
  // even though the boundary is not pinned.
  EXPECT_EQ(single[0][0] + single[0][1], 128 + 255);
}

TEST(Waveform, OddFilesAndTitles) {
  // The data chunk before "fmt ": mono at 44100 Hz.
  std::string dataFirst = "RIFF\0\0\0\0WAVEdata";
  dataFirst.resize(8, '\0');
  // 88,200 zero bytes are 44,100 16-bit samples, one second or 60 frames.
  dataFirst = std::string("RIFF\0\0\0\0WAVEdata", 16) + std::string("\x88\x58\x01\x00", 4) +
              std::string(88200, '\0');
  EXPECT_EQ(Frames(Waveform(dataFirst)).size(), 60u);

  // A declared size past the end of the file reads what is there.
  std::string streaming = MakeWav(std::vector<int16_t>(44100, 100), 1, 44100);
  // Offset 40 is the data size in the 44-byte header, as read at the same offset further down. An
  // all-ones size, as a streaming writer leaves it, is read up to the end of the file.
  streaming.replace(40, 4, "\xFF\xFF\xFF\xFF");
  EXPECT_EQ(Frames(Waveform(streaming)).size(), 60u);

  std::string zeroRate = MakeWav(std::vector<int16_t>(100, 1), 1, 44100);
  // Offset 24 holds fmt's sample rate, and a rate of zero is refused.
  zeroRate.replace(24, 4, std::string(4, '\0'));
  EXPECT_EQ(Waveform(zeroRate), "<false>");
  std::string shortFmt = MakeWav(std::vector<int16_t>(100, 1), 1, 44100);
  // Offset 16 holds the fmt chunk's size, and 14 is smaller than the 16 bytes a PCM fmt needs.
  shortFmt[16] = 14;
  EXPECT_EQ(Waveform(shortFmt), "<false>");
  EXPECT_EQ(Waveform(MakeWav({}, 1, 44100)), "<false>") << "empty data chunk";
  // Only a little-endian "RIFF" header is accepted.
  EXPECT_EQ(Waveform("RIFX....WAVE"), "<false>");
  // Cut at 40 bytes, the data chunk has its tag but only part of its size field.
  EXPECT_EQ(Waveform(MakeWav({1, 2}, 1, 44100).substr(0, 40)), "<false>") << "broken chunk header";

  const std::string title = "abc \"q\" \\ \xC3\xA9";
  // The title's quotes and backslash are escaped, and its UTF-8 bytes are kept as they are.
  EXPECT_EQ(Waveform(MakeWav({0}, 1, 44100), title)
                .rfind("{\"title\":\"abc \\\"q\\\" \\\\ \xC3\xA9\",\"duration\":0,", 0),
            0u);
}

TEST(Waveform, PiecesGiveTheSameTextAsTheWholeTrack) {
  std::mt19937 random(11);
  // 44099, 11025 and 8000 do not divide evenly by 60, and counts of 367, 734 and 735 fall around
  // one frame at 44100 Hz. Pieces of 0 to 2999 samples, zero included, make Add carry part-filled
  // bins and frames from one call to the next.
  for (uint32_t rate : {44100u, 22050u, 48000u, 11025u, 8000u, 44099u}) {
    for (size_t count : {size_t{0}, size_t{367}, size_t{735}, size_t{734}, size_t{100000}}) {
      std::vector<int16_t> samples(count);
      for (int16_t& v : samples) v = static_cast<int16_t>(random());
      WaveformBuilder builder(rate);
      for (size_t at = 0; at < count;) {
        // n is clamped to what remains so the last piece stops at the end of the samples.
        const size_t n = std::min<size_t>(random() % 3000, count - at);
        builder.Add(samples.data() + at, n);
        at += n;
      }
      ASSERT_EQ(builder.Finish("t"), WaveformJson(samples, rate, "t")) << rate << " " << count;
    }
  }
}

TEST(Waveform, FastPeakEqualsThePlainLoop) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  for (int round = 0; round < 2000; ++round) {
    // Lengths of 0 to 69. Three picks in ten force -32768, 32767 or 0, so the extremes turn up
    // often.
    std::vector<int16_t> s(random() % 70);
    for (int16_t& v : s) {
      const int pick = static_cast<int>(random() % 10);
      v = static_cast<int16_t>(pick == 0   ? -32768
                               : pick == 1 ? 32767
                               : pick == 2 ? 0
                                           : sample(random));
    }
    ASSERT_EQ(BinPeak(s.data(), s.size()), BinPeakReference(s.data(), s.size()));
  }
  const int16_t edge[] = {-32768};
  // The peak of -32768 is 32768, more than int16_t holds, so the result type must be wider. An
  // empty bin gives 0.
  EXPECT_EQ(BinPeak(edge, 1), 32768);
  EXPECT_EQ(BinPeak(edge, 0), 0);
}

TEST(ConvertToWav, CommonMp3sBecomeMono16Bit44100) {
  // The kinds of MP3 people have; under Wine the framework decodes them but converts none.
  struct Case {
    const char* name;
    int rate;
    int channels;
  };
  const Case cases[] = {
      {"44.1 kHz stereo", 44100, 2}, {"48 kHz stereo", 48000, 2}, {"mono", 22050, 1}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fixtures are named by source rate and channel count, one per case.
    const std::string fixture = std::string(MEDIA_FIXTURES) + "/tone-" + std::to_string(c.rate) +
                                "-" + std::to_string(c.channels) + ".mp3";
    const std::string mp3 =
        dir.WriteFile(std::string("tone \xC3\xA9 ") + c.name + ".mp3", ReadBytes(fixture));
    ASSERT_GT(ReadBytes(mp3).size(), 10000u) << fixture;
    // The output already holds other bytes, so the conversion must replace the file rather than
    // append to it.
    const std::string out = dir.WriteFile("out.wav", "old content");
    ASSERT_TRUE(ConvertToWav(mp3, out));
    const std::string wav = ReadBytes(out);
    ASSERT_GE(wav.size(), 44u);
    const uint32_t data = Le32(wav, 40);
    // WavHeader gives the 44-byte header for a data size, so comparing with it checks every field
    // at once.
    EXPECT_EQ(wav.substr(0, 44), WavHeader(data)) << "RIFF size, mono, 44100 Hz, 16 bits, data";
    EXPECT_EQ(wav.size(), 44u + data);
    // Two seconds, give or take the encoder's padding (which not every decoder drops).
    EXPECT_NEAR(static_cast<double>(data), 176400.0, 176400.0 * 0.05);
    // The tone itself: 440 Hz is 880 zero crossings in 2 s, whatever the source rate.
    std::vector<int16_t> samples;
    uint32_t rate = 0;
    ASSERT_TRUE(ReadWavSamples(out, &samples, &rate));
    EXPECT_GT(BinPeak(samples.data(), samples.size()), 1000);
    int crossings = 0;
    // The first and last 4410 samples (0.1 s each) are skipped to avoid the fade-in and padding at
    // the ends.
    for (size_t i = 4410; i + 4410 < samples.size(); ++i) {
      crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    }
    // Dividing by the span actually scanned gives crossings per second. A 440 Hz tone crosses zero
    // twice per cycle, 880 times a second.
    const double seconds = (samples.size() - 8820) / 44100.0;
    EXPECT_NEAR(crossings / seconds, 880.0, 10.0);
  }
}

TEST(ConvertToWav, NothingDecodedWritesNothing) {
  TempDir dir;
  const std::string text = dir.WriteFile("notes.mp3", "this is not audio at all");
  const std::string out = dir.Join("out.wav");
  EXPECT_FALSE(ConvertToWav(text, out));
  EXPECT_FALSE(platform::PathExists(out));
  const std::string kept = dir.WriteFile("kept.wav", "keep me");
  EXPECT_FALSE(ConvertToWav(dir.Join("missing.mp3"), kept));
  EXPECT_EQ(ReadBytes(kept), "keep me");
  EXPECT_EQ(ListFolder(dir.path()), "kept.wav notes.mp3") << "no partial file is left";
  // A failed conversion leaves no output at all, and an existing file stays unchanged. WavHeader
  // alone is always 44 bytes starting with RIFF.
  EXPECT_EQ(WavHeader(88200).substr(0, 4), "RIFF");
  EXPECT_EQ(WavHeader(88200).size(), 44u);
}
