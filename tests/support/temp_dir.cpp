/*
 * Gives tests a folder of their own and a way to change the environment for a while. TempDir
 * creates a new folder under the system temporary folder when it is built, hands out UTF-8 paths
 * under it through Join, WriteFile and MakeDir, and removes the whole tree when it is destroyed.
 * EnvOverrides records each variable's prior value before SetEnv changes it, and Restore replays
 * those records newest first. The other functions read files and folders, build commands and point
 * the program's shared state hooks at test values.
 */
#include "support/temp_dir.h"

#include "platform/process.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "core/state.h"
#include "platform/unicode.h"

using namespace core;

namespace fs = std::filesystem;

namespace testing_support {
namespace {

// Paths pass through u8string in both directions so that non-ASCII names keep their UTF-8 bytes,
// whatever the platform's narrow encoding is.
fs::path FromUtf8(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string ToUtf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::mt19937_64 random(
      std::random_device{}() ^
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  // Retries until create_directory makes a folder that did not exist before; the random number and
  // the process-wide counter make a repeated name unlikely.
  for (;;) {
    const fs::path candidate =
        fs::temp_directory_path() / ("orvane-test-" + std::to_string(random() % 1000000000) + "-" +
                                     std::to_string(counter.fetch_add(1)));
    std::error_code error;
    if (fs::create_directory(candidate, error)) {
      path_ = ToUtf8(candidate);
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code error;
  fs::remove_all(FromUtf8(path_), error);
}

std::string TempDir::Join(std::string_view relative) const {
  // make_preferred turns the '/' separators into the platform's own, so on Windows "a/b" comes
  // back joined with backslashes.
  return ToUtf8((FromUtf8(path_) / FromUtf8(relative)).make_preferred());
}

std::string TempDir::WriteFile(std::string_view relative, std::string_view bytes) const {
  const std::string full = Join(relative);
  fs::create_directories(FromUtf8(full).parent_path());
  std::ofstream out(FromUtf8(full), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return full;
}

std::string TempDir::MakeDir(std::string_view relative) const {
  const std::string full = Join(relative);
  fs::create_directories(FromUtf8(full));
  return full;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(FromUtf8(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string MissingInOrder(const std::string& text, const std::vector<std::string>& parts) {
  size_t from = 0;
  for (const std::string& part : parts) {
    // The search resumes at the previous match's start, not past it, so a part may overlap the one
    // before. For "abc" with {"b", "a"}, "b" is found at 1, "a" is not found from 1, and "a" is
    // returned.
    from = text.find(part, from);
    if (from == std::string::npos) return part;
  }
  return "";
}

std::string ListFolder(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(FromUtf8(path), error)) {
    const std::string name = ToUtf8(entry.path().filename());
    // The program's own folder by what it holds, the installed files' indexes left out:
    // they stay as long as their packages. Empty, it shows: it should have gone.
    if (name == ".orvane" && entry.is_directory()) {
      bool empty = true;
      for (const auto& own : fs::directory_iterator(entry.path(), error)) {
        const std::string held = ToUtf8(own.path().filename());
        empty = false;
        if (!held.starts_with("index_")) names.push_back(name + "/" + held);
      }
      if (empty) names.push_back(name + "/");
      continue;
    }
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : " ") + name;
  return joined;
}

platform::SystemCommand BuiltProgram(const std::string& program,
                                     const std::vector<std::string>& args) {
  platform::SystemCommand command;
  std::string windowsPath = program;
  std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
  // Each argument is wrapped in double quotes for the Windows line, while argv keeps it as given.
  command.windowsLine = "\"Z:" + windowsPath + "\"";
  command.argv = {program};
  for (const std::string& arg : args) {
    command.windowsLine += " \"" + arg + "\"";
    command.argv.push_back(arg);
  }
  return command;
}

uint32_t AnotherRunningProcess() {
  for (const platform::ProcessEntry& process : platform::ListProcesses()) {
    if (process.id != platform::CurrentProcessId() && platform::IsProcessAlive(process.id)) {
      return process.id;
    }
  }
  return 0;
}

void SealFromMachine() {
  StateHooks hooks = DefaultStateHooks();
  // Only the process listing is replaced; every other hook keeps its default.
  hooks.listProcesses = [] { return std::vector<platform::ProcessEntry>(); };
  SetStartHooks(hooks);
}

void UseAppDataFolder(const std::string& folder) {
  // The hook lambda captures nothing and reads this static, so a later call changes what an
  // already installed hook returns.
  static std::string current;
  current = folder;
  gState.hooks.roamingAppDataFolder = [] { return current; };
}

std::string GetEnv(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  _wputenv_s(Utf8ToWide(name).c_str(), Utf8ToWide(value).c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

void UnsetEnv(const char* name) {
#ifdef _WIN32
  _wputenv_s(Utf8ToWide(name).c_str(), L"");
#else
  unsetenv(name);
#endif
}

void EnvOverrides::Set(const char* name, const std::string& value) {
  const char* old = getenv(name);
  // The old value is copied before SetEnv runs, because changing the environment may invalidate
  // the pointer that getenv returned.
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  SetEnv(name, value);
}

void EnvOverrides::Restore() {
  // Newest first, so a variable set twice ends with what it held before the first.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      SetEnv(it->first.c_str(), *it->second);
    } else {
      UnsetEnv(it->first.c_str());
    }
  }
  // Clearing the records makes a second Restore do nothing, such as the destructor's call after an
  // explicit one.
  saved_.clear();
}

}  // namespace testing_support
