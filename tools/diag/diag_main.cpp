// Prints what the installer's core finds on this machine: where its settings live, what
// they hold and which Community folder discovery picks. A stand-in for the windows until
// they exist; it runs natively and under Wine.
#include <cstdio>

#include "core/community.h"
#include "core/settings.h"
#include "core/state.h"

using namespace core;

int main() {
  LoadSettings();
  std::printf("Settings file:     %s\n", SettingsFilePath().c_str());
  std::printf("Signed in as:      %s\n",
              gState.username.empty() ? "(nobody)" : gState.username.c_str());
  std::printf("Remember me:       %s\n", gState.rememberMe ? "yes" : "no");
  std::printf("Stored Community:  %s\n",
              gState.community.empty() ? "(none)" : gState.community.c_str());
  const std::string detected = DetectCommunityFolder();
  std::printf("Detected Community: %s\n", detected.empty() ? "(none found)" : detected.c_str());
  return 0;
}
