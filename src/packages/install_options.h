// The main glider's component choices, kept between runs in the platform's options store
// ("CalyraMedia", "CalyraRans", "CalyraVoice0" to "CalyraVoice15": 1 chosen, 0 not).
#pragma once
#include "packages/exclusions.h"

namespace packages {

// Every component chosen, then whatever was stored.
InstallOptions LoadInstallOptions();

// Stores all eighteen choices. Silent on failure: the install goes on without them.
void SaveInstallOptions(const InstallOptions& options);

}  // namespace packages
