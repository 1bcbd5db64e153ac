/*
 * Holds the one InstallerState plus copies of its shared fields, each taken under its mutex. A
 * function-local static keeps the hooks a test program chose, so that ResetInstallerState can
 * restore them after a test changed gState's own hooks.
 */
#include "core/state.h"

#include "platform/paths.h"

namespace core {

InstallerState gState;

StateHooks DefaultStateHooks() {
  StateHooks hooks;
  hooks.roamingAppDataFolder = platform::RoamingAppDataFolder;
  hooks.runProcess = platform::RunProcess;
  hooks.listProcesses = platform::ListProcesses;
  return hooks;
}

namespace {

// Built from the platform defaults on first use. SetStartHooks overwrites it, and only
// ResetInstallerState reads it.
StateHooks& StartHooks() {
  static StateHooks hooks = DefaultStateHooks();
  return hooks;
}

}  // namespace

void SetStartHooks(const StateHooks& hooks) {
  StartHooks() = hooks;
  std::lock_guard<std::mutex> lock(gState.mutex);
  gState.hooks = hooks;
}

std::string CurrentCommunity() {
  std::lock_guard<std::mutex> lock(gState.mutex);
  return gState.community;
}

std::string CurrentToken() {
  std::lock_guard<std::mutex> lock(gState.mutex);
  return gState.token;
}

std::string CurrentNewestVersion(int product) {
  std::lock_guard<std::mutex> lock(gState.mutex);
  return gState.newestVersions[static_cast<size_t>(product)];
}

void ResetInstallerState() {
  std::lock_guard<std::mutex> lock(gState.mutex);
  gState.token.clear();
  gState.username.clear();
  gState.savedUser.clear();
  gState.savedPass.clear();
  gState.rememberMe = true;
  gState.community.clear();
  gState.downloadLimitKBps = 0;
  gState.loginWindow = nullptr;
  gState.mainWindow = nullptr;
  for (auto& flag : gState.busy) flag.exchange(0);
  for (auto& flag : gState.pauseRequested) flag = false;
  for (auto& version : gState.newestVersions) version.clear();
  for (auto& version : gState.notServedVersions) version.clear();
  // A test that swapped gState.hooks gets back the hooks given to SetStartHooks, or the platform
  // defaults if none were given.
  gState.hooks = StartHooks();
}

}  // namespace core
