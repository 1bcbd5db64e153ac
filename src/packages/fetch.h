// Fetching a product's archive from the vendor's server: continued where an earlier
// install stopped, a cut connection tried again with a growing pause, a 401 asked again once.
#pragma once
#include <chrono>
#include <functional>
#include <string>

#include "core/messages.h"
#include "net/download.h"
#include "net/range_session.h"
#include "net/transport.h"
#include "packages/outcome.h"

namespace packages {

// The phase an install is in, its state and its line ("Extracting…"). Called on the install's
// worker, or on one of the threads of its ranged requests: one call at a time, never two
// at once (the ranged update serialises its threads' calls).
using PhaseCallback = std::function<void(const core::InstallPhase&)>;
// A line for the user that is not the row's phase (what the plan downloads).
using LineCallback = std::function<void(const std::string&)>;

// How often a cut connection is tried again, and the first pause (doubled for each further
// try). Tests shorten the pause.
struct RetryPolicy {
  int retries = 3;
  std::chrono::milliseconds firstDelay{1000};
  // A server whose ETag is weak for the first second after an upload (Apache) gives a strong
  // one when asked again after this pause.
  std::chrono::milliseconds weakValidatorPause{1100};
};
RetryPolicy& DownloadRetries();

// "<temp folder>orvane_download_<key>.part": where the product's download is written and
// kept while it is not whole, so that a later install continues it (the note of what it is
// the start of lies beside it).
std::string DownloadPartialPath(int product);

// The start of a download by ranges: when no download is under way, the first request asks
// for the archive's last `tailBytes` only. A server that answers with them opens `session`
// (`opened`), and nothing else is fetched; one that answers with the whole archive goes on
// as the whole download.
struct RangedStart {
  uint64_t tailBytes = 0;
  net::RangeSession session;
  std::string tail;
  bool opened = false;
  bool kept = false;  // read before the install began (what's new): not the install's download
};

// Downloads the product's archive to DownloadPartialPath (continuing what is there) until
// it is whole and starts like a ZIP archive. On failure the partial file stays only where a
// later install can continue it. With `ranged`, see RangedStart.
InstallOutcome FetchProductArchive(int product, const net::ProgressCallback& progress,
                                   const PhaseCallback& phase, RangedStart* ranged = nullptr);

}  // namespace packages
