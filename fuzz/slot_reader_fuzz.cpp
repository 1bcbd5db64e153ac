// libFuzzer target: any bytes as a slot file. The export must build a package that can be
// written as JSON, whatever the file holds.
#include <cstdint>
#include <string>

#include "profiles/slots.h"

using namespace core;
using namespace profiles;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Json package =
      ProfilePackageFromSlotText(std::string(reinterpret_cast<const char*>(data), size), 3);
  DumpJsonPretty(package);
  ProposedExportFileName(package);
  return 0;
}
