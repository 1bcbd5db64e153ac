// The custom media pipeline: the user's track list turned into WAV files, waveform files,
// sound.xml entries, the watch script's count and layout.json entries of the glider.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace media {

// A track title as a file-name part: lower-case a-z, 0-9 and single dashes; "track" when
// nothing is left.
std::string MakeTrackSlug(const std::string& title);

// A track title for the watch: dashes and underscores as spaces, each word capitalised.
std::string MakeDisplayTitle(const std::string& title);

// Deletes every file directly in the folder but those named in `keep` (full paths);
// sub-folders stay. Errors are ignored.
void ClearFolderFiles(const std::string& folder, const std::vector<std::string>& keep = {});

using StatusCallback = std::function<void(const std::string&)>;

// Rebuilds the glider's custom media from a snapshot of the list. Empty when done or when
// the list is empty, else the text for the user. One run at a time: a run asked for while
// another runs waits for it and then works on the newest list. Tracks whose source is
// unchanged since the last run (same path, size and write time, noted in an index beside
// the WAVs) keep their WAV and waveform; the others convert two at a time, and everything
// is written, listed and reported in list order.
std::string ApplyCustomMedia(const std::string& community, const StatusCallback& status);

// Removes the glider's custom media after the last track left the list: both custom
// folders (with `deleteFolder`, the system tool that deletes a folder tree), the sound.xml
// block and the watch script's count. A pipeline run still going stops at its next track
// (its list is outdated) and this waits for it, so that it can't write after the clean-up.
void ClearCustomMedia(const std::string& community,
                      const std::function<void(const std::string&)>& deleteFolder);

}  // namespace media
