// The WAV files of the custom tracks: conversion to the glider's format, and reading.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace media {

// Decodes `source` to a mono 16-bit 44100 Hz PCM WAV file with the canonical 44-byte
// header. False, with no file written, when nothing could be decoded or the audio would
// not fit the format's 32-bit sizes (4 GiB); false when the file can't be written.
bool ConvertToWav(const std::string& source, const std::string& destination);

// What the decoder delivered of a track: its first piece's rate and channel count, and the
// frames written after the conversion to mono 44100 Hz.
struct DecodedAudio {
  uint32_t rate = 0;
  uint32_t channels = 0;
  uint64_t frames = 0;
};

// The same, streamed: the track is never held in memory whole. Also gives the waveform
// text of the samples written (as WaveformJson makes it, with `title`) and, when asked,
// what was decoded.
bool ConvertToWav(const std::string& source, const std::string& destination,
                  const std::string& title, std::string* waveform, DecodedAudio* decoded = nullptr);

// The 44-byte header of a mono 16-bit 44100 Hz PCM WAV file with `dataSize` sample bytes.
std::string WavHeader(uint32_t dataSize);

// Reads a WAV file's samples as signed 16-bit values, stereo down-mixed to mono. False
// for a file without RIFF/WAVE, with a broken chunk header, without (or with an empty)
// data chunk, or whose "fmt " chunk is too short or gives a rate of 0.
bool ReadWavSamples(const std::string& path, std::vector<int16_t>* samples, uint32_t* rate);

}  // namespace media
