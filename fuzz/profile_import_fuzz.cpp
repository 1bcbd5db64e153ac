// libFuzzer target: any bytes as a profile package. The import must end with a status,
// and a failed import must leave no slot file.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/fs.h"
#include "profiles/slots.h"

using namespace core;
using namespace profiles;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static std::string folder =
      (std::filesystem::temp_directory_path() / ("orvane-fuzz-" + std::to_string(getpid())))
          .string();
  setenv("LOCALAPPDATA", folder.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ProfileResult result =
      ImportProfileText(std::string(reinterpret_cast<const char*>(data), size));
  if (result.status.empty()) abort();
  if (!result.ok && platform::PathExists(ProfileSlotPath(1))) abort();
  for (int slot = 1; slot <= kProfileSlots; ++slot) platform::DeleteFileAt(ProfileSlotPath(slot));
  return 0;
}
