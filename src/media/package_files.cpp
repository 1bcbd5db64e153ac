/*
 * Rewrites the glider package's sound.xml, watch script and layout.json for the custom media. The
 * sound.xml and watch-script edits are pure string functions that first strip what an earlier run
 * inserted and then insert anew, so a repeated run replaces the earlier entries. Each one has a
 * file wrapper that reads the file, applies the edit and writes it back through EditTextFile. The
 * layout.json edits go through EditLayout, which parses the manifest, hands its "content" array to
 * a callback and writes the whole document back pretty-printed; paths in it are compared after
 * Normalized.
 */
#include "media/package_files.h"

#include <cstdio>
#include <functional>

#include "core/json_util.h"
#include "core/text.h"
#include "platform/fs.h"

namespace media {

namespace {

// These markers frame every block PatchSoundXmlText inserts; RemoveSoundBlockText deletes from the
// first begin marker through the first end marker.
constexpr std::string_view kBegin = "<!-- CUSTOM_MEDIA_BEGIN -->";
constexpr std::string_view kEnd = "<!-- CUSTOM_MEDIA_END -->";
constexpr std::string_view kAnchor = "</SimVarSounds>";
// Any line holding this key is taken as one written here and is removed whole before a new count
// goes in.
constexpr std::string_view kCountKey = "Custom_Media:";
constexpr std::string_view kObject = "trackCounts: {";

// `nn` numbers both the file name and the local variable, so track 3 with slug "my-song" names
// "..._Track_03_Title_my-song" and is driven by "Custom_Media_03".
std::string SoundEntry(const std::string& nn, const std::string& slug) {
  return "  <Sound WwiseEvent=\"STALL_WARNING\" WwiseData=\"false\" "
         "FileName=\"media/Custom_Media/Genre_Custom_Media_Track_" +
         nn + "_Title_" + slug +
         "\" ContinuousStopDelay=\"1\" FadeOutTime=\".1\" Continuous=\"False\" "
         "ViewPoint=\"Both\" LocalVar=\"Custom_Media_" +
         nn +
         "\" Units=\"NUMBER\" Panning=\"3000\">\n"
         "    <VolumeCurve LocalVar=\"Custom_Media_" +
         nn +
         "\">\n"
         "      <Point SimValue=\"0\" Output=\"0\"/>\n"
         "      <Point SimValue=\"100\" Output=\"100\"/>\n"
         "    </VolumeCurve>\n"
         "  </Sound>\n";
}

// Reads a text file, edits it and writes it back; false when it can't be read, the edit
// refuses, or the write fails.
bool EditTextFile(const std::string& path, const std::function<bool(std::string*)>& edit) {
  std::string text;
  if (!core::ReadTextFile(path, &text) || !edit(&text)) return false;
  return core::WriteTextFile(path, text);
}

size_t LineStart(const std::string& text, size_t pos) {
  // Searching from pos - 1 makes a pos that sits on an LF belong to the line that LF ends; with no
  // earlier LF, or pos 0, the line starts at 0.
  const size_t lf = pos == 0 ? std::string::npos : text.rfind('\n', pos - 1);
  return lf == std::string::npos ? 0 : lf + 1;
}

// Through the line's LF, or to the end of the text for the last line.
size_t LineEndPastLf(const std::string& text, size_t pos) {
  const size_t lf = text.find('\n', pos);
  return lf == std::string::npos ? text.size() : lf + 1;
}

// Only the first occurrence goes; text without it is left as it was.
void EraseFirst(std::string* text, std::string_view what) {
  const size_t at = text->find(what);
  if (at != std::string::npos) text->erase(at, what.size());
}

// ASCII capitals become lower case and backslashes become slashes, so "Sound\A.WAV" and
// "sound/a.wav" compare equal.
std::string Normalized(std::string path) {
  for (char& c : path) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '\\') c = '/';
  }
  return path;
}

// An entry without a string "path" reads as "", which no non-empty normalized path equals.
std::string EntryPath(const core::Json& entry) {
  const auto it = entry.find("path");
  return it != entry.end() && it->is_string() ? it->get<std::string>() : "";
}

// The common frame of the layout edits: parse, edit "content", write back whole. A
// manifest of another shape is not ours to rewrite.
void EditLayout(const std::string& manifest, const std::function<void(core::Json&)>& edit) {
  std::string text;
  if (!platform::ReadFileBytes(manifest, &text)) return;
  std::optional<core::Json> root = core::ParseJsonPrefix(text);
  if (!root || !root->is_object()) return;
  const auto content = root->find("content");
  if (content == root->end() || !content->is_array()) return;
  // A single non-object entry leaves the whole manifest unwritten, so the callbacks may treat
  // every entry as an object.
  for (const core::Json& entry : *content) {
    if (!entry.is_object()) return;
  }
  edit(*content);
  core::WriteTextFile(manifest, core::DumpJsonPretty(*root));
}

}  // namespace

// Pads to two digits at least: 1 gives "01", 12 gives "12" and 100 stays "100"; 16 bytes hold any
// int.
std::string TrackNumber(int n) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d", n);
  return buffer;
}

std::string RemoveSoundBlockText(std::string text) {
  const size_t begin = text.find(kBegin);
  const size_t end = text.find(kEnd);
  // An end marker before the begin marker frames nothing of ours.
  if (begin != std::string::npos && end != std::string::npos && end >= begin) {
    text.erase(begin, end + kEnd.size() - begin);
  }
  return text;
}

bool PatchSoundXmlText(std::string* text, const std::vector<std::string>& slugs) {
  // The old block is stripped first so the new list replaces it; with no slugs the markers still
  // go in, framing nothing.
  std::string patched = RemoveSoundBlockText(*text);
  std::string block = "\n" + std::string(kBegin) + "\n";
  for (size_t i = 0; i < slugs.size(); ++i) {
    block += SoundEntry(TrackNumber(static_cast<int>(i + 1)), slugs[i]);
  }
  block += std::string(kEnd) + "\n";
  // rfind picks the last closing tag. Without one the function returns false with `text`
  // untouched, because all edits are made on a copy.
  const size_t anchor = patched.rfind(kAnchor);
  if (anchor == std::string::npos) return false;
  patched.insert(anchor, block);
  *text = std::move(patched);
  return true;
}

bool PatchTrackCountsText(std::string* text, int count) {
  std::string patched = *text;
  // Each pass searches from the start again, since the erase shifts everything after it; the loop
  // ends when no line holds the key.
  for (size_t at = patched.find(kCountKey); at != std::string::npos; at = patched.find(kCountKey)) {
    size_t start = LineStart(patched, at);
    // start > 1 means a previous line exists whose LF is at start - 1. After an earlier patch the
    // object ends "A: 3\n    ,\n      Custom_Media: 5\n    }". The "    ," line holds only blanks
    // and a comma, so it goes with the count line, which restores "A: 3\n    }".
    if (start > 1) {
      const size_t previous = LineStart(patched, start - 1);
      const std::string_view line(patched.data() + previous, start - 1 - previous);
      if (line.find_first_not_of(" \t,") == std::string_view::npos &&
          line.find(',') != std::string_view::npos) {
        start = previous;
      }
    }
    patched.erase(start, LineEndPastLf(patched, at) - start);
  }
  if (patched.size() < kObject.size()) return false;
  const size_t object = patched.find(kObject);
  // The count goes just before the first '}' after "trackCounts: {", behind a comma line so it
  // follows the last key. A missing object or brace returns false with `text` unchanged.
  const size_t brace = object == std::string::npos ? object : patched.find('}', object);
  if (brace == std::string::npos) return false;
  patched.insert(brace, ",\n      Custom_Media: " + std::to_string(count) + "\n    ");
  *text = std::move(patched);
  return true;
}

std::string RemoveWatchScriptMediaText(std::string text) {
  // The genre name is removed together with a neighbouring comma where there is one: first as one
  // following an earlier item, then as one followed by another item, and only then bare.
  EraseFirst(&text, ",\"Custom_Media\"");
  EraseFirst(&text, "\"Custom_Media\",");
  if (text.size() >= kObject.size()) EraseFirst(&text, "\"Custom_Media\"");
  // Count lines go whole with their LF; unlike PatchTrackCountsText, the comma line before them
  // stays.
  for (size_t at = text.find(kCountKey); at != std::string::npos; at = text.find(kCountKey)) {
    const size_t start = LineStart(text, at);
    text.erase(start, LineEndPastLf(text, at) - start);
  }
  return text;
}

bool PatchSoundXml(const std::string& path, const std::vector<std::string>& slugs) {
  return EditTextFile(path, [&](std::string* text) { return PatchSoundXmlText(text, slugs); });
}

bool RemoveSoundXmlBlock(const std::string& path) {
  // This edit always succeeds, so false means only a read or write failure; a file without markers
  // is written back unchanged.
  return EditTextFile(path, [](std::string* text) {
    *text = RemoveSoundBlockText(std::move(*text));
    return true;
  });
}

bool PatchTrackCounts(const std::string& path, int count) {
  return EditTextFile(path, [&](std::string* text) { return PatchTrackCountsText(text, count); });
}

bool RemoveWatchScriptMedia(const std::string& path) {
  return EditTextFile(path, [](std::string* text) {
    *text = RemoveWatchScriptMediaText(std::move(*text));
    return true;
  });
}

void LayoutRemovePrefix(const std::string& manifest, const std::string& prefix) {
  const std::string wanted = Normalized(prefix);
  // Drops every entry whose normalized path starts with the normalized prefix. An empty prefix
  // drops them all; otherwise entries without a path are kept.
  EditLayout(manifest, [&](core::Json& content) {
    core::Json kept = core::Json::array();
    for (core::Json& entry : content) {
      // rfind(wanted, 0) == 0 is a starts-with test.
      if (Normalized(EntryPath(entry)).rfind(wanted, 0) != 0) kept.push_back(std::move(entry));
    }
    content = std::move(kept);
  });
}

void LayoutUpsertFile(const std::string& manifest, const std::string& path, uint64_t size,
                      uint64_t date) {
  const std::string wanted = Normalized(path);
  EditLayout(manifest, [&](core::Json& content) {
    for (core::Json& entry : content) {
      // Only the first match gets the new size and date; later duplicates are left as they are.
      if (Normalized(EntryPath(entry)) == wanted) {
        entry["size"] = static_cast<int64_t>(size);
        entry["date"] = static_cast<int64_t>(date);
        return;
      }
    }
    core::Json added = {{"date", static_cast<int64_t>(date)},
                        {"path", wanted},
                        {"size", static_cast<int64_t>(size)}};
    auto at = content.begin();
    while (at != content.end() && EntryPath(*at) < wanted) ++at;
    content.insert(at, std::move(added));
  });
}

void LayoutSetSize(const std::string& manifest, const std::string& path, uint64_t size) {
  const std::string wanted = Normalized(path);
  // Unlike LayoutUpsertFile, a path not in the manifest is not added, and the date is not touched.
  EditLayout(manifest, [&](core::Json& content) {
    for (core::Json& entry : content) {
      if (Normalized(EntryPath(entry)) == wanted) {
        entry["size"] = static_cast<int64_t>(size);
        return;
      }
    }
  });
}

}  // namespace media
