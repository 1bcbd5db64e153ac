// Text edits of the glider's package files for the custom media: the sound.xml block,
// the watch script's track count, and the layout.json manifest entries.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace media {

// Replaces the custom media block of sound.xml with one sound entry per slug, before the
// last </SimVarSounds>. False when the file can't be read, has no anchor or can't be written.
bool PatchSoundXml(const std::string& path, const std::vector<std::string>& slugs);

// Takes the custom media block out of sound.xml.
bool RemoveSoundXmlBlock(const std::string& path);

// Writes "Custom_Media: <count>" into the watch script's trackCounts object.
bool PatchTrackCounts(const std::string& path, int count);

// Takes the custom genre and its count out of the watch script.
bool RemoveWatchScriptMedia(const std::string& path);

// The same edits on text in memory (LF line breaks); false when the patch can't apply.
std::string RemoveSoundBlockText(std::string text);
bool PatchSoundXmlText(std::string* text, const std::vector<std::string>& slugs);
bool PatchTrackCountsText(std::string* text, int count);
std::string RemoveWatchScriptMediaText(std::string text);

// layout.json edits; a manifest that isn't JSON or not of the usual shape (an object
// whose "content" is an array of objects) is left byte for byte unchanged.
void LayoutRemovePrefix(const std::string& manifest, const std::string& prefix);
void LayoutUpsertFile(const std::string& manifest, const std::string& path, uint64_t size,
                      uint64_t date);
void LayoutSetSize(const std::string& manifest, const std::string& path, uint64_t size);

// Track numbers as "%02d" writes them.
std::string TrackNumber(int n);

}  // namespace media
