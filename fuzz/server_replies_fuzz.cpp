// libFuzzer target: any bytes as each of the three account service replies (sign-in,
// session check, versions). Each reader gives a value or a text for the user.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "core/state.h"
#include "net/account.h"

using namespace core;
using namespace net;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Nowhere to save an accepted session: the reader's own work is what is tested.
  gState.hooks.roamingAppDataFolder = [] { return std::string(); };
  const std::string body(reinterpret_cast<const char*>(data), size);
  AcceptSignIn(body, "typed");
  ReadSessionReply(body);
  const Json versions = ReadVersionsReply(body);
  DumpJsonCompact(versions);
  return 0;
}
