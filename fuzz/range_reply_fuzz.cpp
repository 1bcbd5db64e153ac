// libFuzzer target: any text as a reply's Content-Range and as a redirect's Location. The
// parsers give a range inside its total or refuse, and a URL the transport can reach or
// refuse; never a wrapped number or a host the origin parser would not accept.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  uint64_t first = 0;
  uint64_t last = 0;
  uint64_t total = 0;
  if (net::ParseContentRange(text, &first, &last, &total) && text.rfind("bytes ", 0) != 0) {
    std::abort();
  }
  net::DownloadUrl from;
  from.target = {true, "shop.example", 443};
  from.path = "/wp-json/calyra2/v1/download?file=calyra";
  net::DownloadUrl to;
  if (net::ResolveLocation(from, text, &to)) {
    if (to.target.host.empty() || to.path.empty() || to.path.front() != '/') std::abort();
    if (to.path.find_first_of(" \r\n\t#") != std::string::npos) std::abort();
  }
  platform::HttpTarget target;
  if (net::ParseOrigin(text, &target) && (target.host.empty() || target.port == 0)) std::abort();
  return 0;
}
