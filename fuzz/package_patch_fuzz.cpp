// libFuzzer target: any bytes as sound.xml, as the watch script and as layout.json. The
// edits must never crash, and patching must stay repeatable: a second patch with the same
// tracks gives the same block.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "media/package_files.h"

using namespace media;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::string sound = text;
  if (PatchSoundXmlText(&sound, {"a", "b"})) {
    std::string again = sound;
    if (!PatchSoundXmlText(&again, {"a", "b"})) abort();
  }
  RemoveSoundBlockText(text);

  std::string script = text;
  if (PatchTrackCountsText(&script, 3)) {
    if (!PatchTrackCountsText(&script, 4)) abort();
  }
  RemoveWatchScriptMediaText(text);

  static const std::string layout = (std::filesystem::temp_directory_path() /
                                     ("orvane-fuzz-" + std::to_string(getpid()) + ".json"))
                                        .string();
  std::ofstream(layout, std::ios::binary | std::ios::trunc) << text;
  LayoutRemovePrefix(layout, "Sim/");
  LayoutUpsertFile(layout, "sim/a.wav", 1, 2);
  LayoutSetSize(layout, "SIM/A.WAV", 3);
  return 0;
}
