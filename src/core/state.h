// The one process-wide Installer state that every window and worker shares.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "platform/process.h"

namespace core {

inline constexpr int kProductCount = 3;

// Services that tests replace to force cases real parts can't produce on demand. Each
// defaults to the platform's own.
struct StateHooks {
  std::string (*roamingAppDataFolder)();
  // Runs every system tool (extraction, copies, deletions).
  int (*runProcess)(const platform::SystemCommand& command, uint32_t limitMs);
  // The running processes, where the simulator is looked for.
  std::vector<platform::ProcessEntry> (*listProcesses)();
};

StateHooks DefaultStateHooks();

struct InstallerState {
  // Persisted settings (the settings store moves them to and from installer.json).
  std::string token;
  std::string username;
  std::string savedUser;
  std::string savedPass;
  bool rememberMe = true;
  std::string community;
  // Every download's limit, in KB/s (1 KB = 1024 bytes); 0: none.
  std::atomic<uint32_t> downloadLimitKBps{0};

  // The two top-level windows; workers post their results to them.
  platform::WindowId loginWindow = nullptr;
  platform::WindowId mainWindow = nullptr;

  // Run-time fields, never persisted. `busy` is the only guard against a second install
  // or a removal of a product while its install runs.
  std::array<std::atomic<uint8_t>, kProductCount> busy{};
  // Set by the row's Pause: the product's download stops at its next piece.
  std::array<std::atomic<bool>, kProductCount> pauseRequested{};
  std::array<std::string, kProductCount> newestVersions;
  // An announced version an install found the server could not deliver yet (it served an
  // older archive): said once, and no longer offered until the versions are asked again.
  std::array<std::string, kProductCount> notServedVersions;

  // Worker threads read and write some string fields while the user interface thread may
  // change them; whoever touches them off the UI thread holds this.
  std::mutex mutex;

  StateHooks hooks = DefaultStateHooks();
};

extern InstallerState gState;

// Copies of the fields that workers read while the user interface may change them, taken
// under the state's lock.
std::string CurrentCommunity();
std::string CurrentToken();
std::string CurrentNewestVersion(int product);

// Puts every field of gState back to its start value (tests start from a clean record).
void ResetInstallerState();

// The hooks that ResetInstallerState puts back: the platform's own unless a test program
// chose others for all its tests (a process list of its own, so that no test depends on
// what the machine runs). Sets gState's hooks too.
void SetStartHooks(const StateHooks& hooks);

}  // namespace core
