#include "core/settings.h"

#include <mutex>

#include "core/json_util.h"
#include "core/log.h"
#include "core/state.h"
#include "core/text.h"
#include "platform/fs.h"

namespace core {

namespace {

constexpr size_t kMaxPathLength = 259;
constexpr size_t kMaxSettingsBytes = 1u << 20;

// Two saves from different threads must not interleave their snapshot and rename, or an
// older snapshot could land last.
std::mutex gSaveMutex;

}  // namespace

std::string AppDataFilePath(const char* fileName) {
  const std::string folder = gState.hooks.roamingAppDataFolder();
  if (folder.empty()) return "";
  std::string path = folder + "\\orvane\\" + fileName;
  if (Utf16Length(path) > kMaxPathLength) return "";
  return path;
}

std::string SettingsFilePath() { return AppDataFilePath("installer.json"); }

bool LoadSettings() {
  const std::string path = SettingsFilePath();
  std::string text;
  if (path.empty()) return false;
  // Temporaries of a save that was cut short hold the token and the password: they go.
  platform::RemoveStaleTemporaries(path);
  uint64_t size = 0;
  if (!platform::FileSize(path, &size)) return false;
  // A settings file is a few hundred bytes; a huge one is not read but taken as content
  // that does not parse (the next save replaces it).
  if (size <= kMaxSettingsBytes && !platform::ReadFileBytes(path, &text)) return false;

  if (std::optional<Json> root = ParseJsonPrefix(FromTextMode(text), kMaxSettingsBytes)) {
    std::lock_guard<std::mutex> lock(gState.mutex);
    // The first failure ends the reading; what was read before it stays.
    (void)(LookupString(*root, "token", "", &gState.token) &&
           LookupString(*root, "username", "", &gState.username) &&
           LookupString(*root, "saved_user", "", &gState.savedUser) &&
           LookupString(*root, "saved_pass", "", &gState.savedPass) &&
           LookupBool(*root, "remember_me", true, &gState.rememberMe) &&
           LookupString(*root, "community", "", &gState.community));
    // Apart from the chain: an older version's file has none, and a wrong one means none.
    const auto limit = root->find("downloadLimitKBps");
    uint32_t kbps =
        limit != root->end() && limit->is_number_unsigned() && limit->get<uint64_t>() <= UINT32_MAX
            ? static_cast<uint32_t>(limit->get<uint64_t>())
            : 0;
    // Earlier versions counted 1,000 bytes to the KB and kept their offers (1 to 20 MB/s)
    // as multiples of 1,000: the user chose the offer, which is read as such.
    for (const uint32_t mb : {1u, 2u, 5u, 10u, 20u}) {
      if (kbps == mb * 1000) kbps = mb * 1024;
    }
    gState.downloadLimitKBps = kbps;
    HideInLog(gState.token);
  }
  return true;
}

void SaveSettings() {
  const std::string path = SettingsFilePath();
  if (path.empty()) return;
  std::lock_guard<std::mutex> saveLock(gSaveMutex);
  Json root = Json::object();
  {
    std::lock_guard<std::mutex> lock(gState.mutex);
    root["token"] = gState.token;
    root["username"] = gState.username;
    root["saved_user"] = gState.rememberMe ? gState.savedUser : std::string();
    root["saved_pass"] = gState.rememberMe ? gState.savedPass : std::string();
    root["remember_me"] = gState.rememberMe;
    root["community"] = gState.community;
    if (const uint32_t limit = gState.downloadLimitKBps; limit != 0) {
      root["downloadLimitKBps"] = limit;
    }
  }
  platform::CreateDirectories(ParentFolder(path));
  // The token and the remembered password: readable by this user only where that exists.
  platform::ReplaceFileBytes(path, ToTextMode(DumpJsonPretty(root)), platform::kPrivateFile);
}

}  // namespace core
