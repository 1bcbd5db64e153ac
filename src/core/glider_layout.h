// The main glider's package: its folder in the Community folder and every path below it
// that the installer reads or writes, in one place. Relative paths use backslashes (file
// system) or forward slashes (archive members and manifest entries), as their names say.
#pragma once
#include <string>

namespace core {

namespace glider {

inline constexpr const char* kPackageFolder = "voraruravovi-calyra2";

inline constexpr const char* kSoundFolder = "SimObjects\\Airplanes\\Calyra2\\common\\sound";
inline constexpr const char* kSoundXml = "SimObjects\\Airplanes\\Calyra2\\common\\sound\\sound.xml";
inline constexpr const char* kSoundCustomMedia =
    "SimObjects\\Airplanes\\Calyra2\\common\\sound\\Media\\Custom_Media";
inline constexpr const char* kInstruments = "html_ui\\Pages\\VCockpit\\Instruments";
inline constexpr const char* kWaveCustomMedia =
    "html_ui\\Pages\\VCockpit\\Instruments\\VidavOvada\\waves\\Custom_Media";
inline constexpr const char* kWatchScript =
    "html_ui\\Pages\\VCockpit\\Instruments\\VidavOvada\\ViridIzuvo.de";
inline constexpr const char* kLayoutJson = "layout.json";
inline constexpr const char* kDocumentation =
    "html_ui\\Pages\\VCockpit\\Instruments\\Documentation";
inline constexpr const char* kHotkeyPage =
    "html_ui\\Pages\\VCockpit\\Instruments\\Calyra2_Hotkey\\Calyra2_Hotkey_Bindings.html";

// Archive member prefixes, as the archive stores them.
inline constexpr const char* kSoundMembers =
    "voraruravovi-calyra2/SimObjects/Airplanes/Calyra2/common/sound/";
inline constexpr const char* kWaveMembers =
    "voraruravovi-calyra2/html_ui/Pages/VCockpit/Instruments/VidavOvada/waves/";
inline constexpr const char* kTowPlaneMembers =
    "voraruravovi-calyra2/SimObjects/Airplanes/RansS6STow";

// Entries of layout.json (lower case, forward slashes).
inline constexpr const char* kAudioEntries =
    "simobjects/airplanes/calyra2/common/sound/media/custom_media/";
inline constexpr const char* kWaveEntries =
    "html_ui/pages/vcockpit/instruments/vidavovada/waves/custom_media/";
inline constexpr const char* kSoundXmlEntry = "simobjects/airplanes/calyra2/common/sound/sound.xml";
inline constexpr const char* kWatchScriptEntry =
    "html_ui/pages/vcockpit/instruments/vidavovada/viridizuvo.de";

// The simulator's tablet profile folder of the glider, below %LOCALAPPDATA%.
inline constexpr const char* kProfileFolder =
    "Packages\\Microsoft.Limitless_8wekyb3d8bbwe\\LocalState\\WASM\\MSFS2024\\"
    "voraruravovi-calyra2\\work";

// "<community>\voraruravovi-calyra2", with "\<relative>" when given.
inline std::string PackagePath(const std::string& community, const char* relative = nullptr) {
  std::string path = community + "\\" + kPackageFolder;
  if (relative) path += std::string("\\") + relative;
  return path;
}

}  // namespace glider

}  // namespace core
