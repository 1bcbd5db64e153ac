/*
 * Loads and saves the install option flags as named values in a JSON file under the app data
 * folder, with OptionName giving each flag index its stored name. Loading starts from the defaults
 * of InstallOptions and overrides only the names found, where any nonzero value means chosen.
 * Saving writes every flag as 1 or 0.
 */
#include "packages/install_options.h"

#include <map>

#include "core/settings.h"
#include "packages/catalog.h"
#include "platform/options.h"

namespace packages {

namespace {

std::string OptionName(int flag) {
  if (flag == kOptionMedia) return "CalyraMedia";
  if (flag == kOptionTowPlane) return "CalyraRans";
  // Any flag that is neither the media nor the tow plane counts as a voice, numbered from
  // kOptionFirstVoice: kOptionFirstVoice + 2 gives "CalyraVoice2".
  return "CalyraVoice" + std::to_string(flag - kOptionFirstVoice);
}

std::string OptionsFile() { return core::AppDataFilePath("install_options.json"); }

}  // namespace

InstallOptions LoadInstallOptions() {
  InstallOptions options;
  std::map<std::string, uint32_t> stored;
  // An unreadable or missing file leaves every flag at its default.
  if (!platform::ReadOptionValues(OptionsFile(), &stored)) return options;
  for (int flag = 0; flag < kOptionFirstVoice + kVoiceCount; ++flag) {
    const auto value = stored.find(OptionName(flag));
    if (value != stored.end()) options.flags[static_cast<size_t>(flag)] = value->second != 0;
  }
  return options;
}

void SaveInstallOptions(const InstallOptions& options) {
  std::map<std::string, uint32_t> values;
  for (int flag = 0; flag < kOptionFirstVoice + kVoiceCount; ++flag) {
    values[OptionName(flag)] = options.flags[static_cast<size_t>(flag)] ? 1 : 0;
  }
  platform::WriteOptionValues(OptionsFile(), values);
}

}  // namespace packages
