#include "media/media_list.h"

#include <mutex>

#include "core/json_util.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/fs.h"

std::string CustomMediaListPath() { return AppDataFilePath("custom_media_files.json"); }

std::string TitleFromPath(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

void LoadCustomMedia() {
  std::vector<CustomMediaEntry> entries;
  std::string text;
  const std::string path = CustomMediaListPath();
  if (!path.empty() && platform::ReadFileBytes(path, &text)) {
    const std::optional<Json> root = ParseJsonPrefix(text);
    if (root && root->is_array()) {
      for (const Json& item : *root) {
        if (!item.is_string()) continue;
        const std::string file = item.get<std::string>();
        if (!platform::PathExists(file)) continue;
        entries.push_back({file, TitleFromPath(file)});
      }
    }
  }
  std::lock_guard<std::mutex> lock(gState.mutex);
  gState.customMedia = std::move(entries);
}

void SaveCustomMedia() {
  const std::string path = CustomMediaListPath();
  if (path.empty()) return;
  Json list = Json::array();
  for (const CustomMediaEntry& entry : CustomMediaSnapshot()) list.push_back(entry.path);
  platform::CreateDirectories(ParentFolder(path));
  WriteTextFile(path, DumpJsonPretty(list));
}

void ConnectCustomMediaStore() { gState.hooks.loadCustomMedia = LoadCustomMedia; }

std::vector<CustomMediaEntry> CustomMediaSnapshot() {
  std::lock_guard<std::mutex> lock(gState.mutex);
  return gState.customMedia;
}
