// libFuzzer target: any bytes as installer.json (and then as the custom media list): the
// loaders take what they can and leave the program running.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "core/settings.h"
#include "core/state.h"
#include "media/media_list.h"
#include "platform/fs.h"

using namespace core;
using namespace media;

namespace {

std::string Folder() {
  static const std::string folder = "/tmp/orvane_settings_fuzz_" + std::to_string(getpid());
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gState.hooks.roamingAppDataFolder = [] { return Folder(); };
  platform::CreateDirectories(Folder() + "/orvane");
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  platform::ReplaceFileBytes(SettingsFilePath(), bytes);
  platform::ReplaceFileBytes(CustomMediaListPath(), bytes);
  LoadSettingsAndCustomMedia();
  SaveSettings();
  SaveCustomMedia();
  return 0;
}
