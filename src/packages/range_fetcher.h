// The network side of an update by byte ranges: the remote archive read through its tail
// and ranged requests, and a plan's requests fetched in parallel into the staging folder,
// each through a PieceWriter, a cut one continued from its first member not yet whole.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "net/download.h"
#include "net/range_session.h"
#include "net/transport.h"
#include "packages/fetch.h"
#include "packages/range_plan.h"
#include "packages/zip_archive.h"
#include "platform/fs.h"

namespace packages {

// The tail of the archive as the session's first reply gave it; any other bytes are asked
// for by range. `failure` keeps why a read failed.
struct RemoteArchive {
  const net::RangeSession& session;
  const std::string& tail;
  int failure = 206;
  uint64_t fetched = 0;  // bytes asked for beyond the tail

  uint64_t tailStart() const { return session.total - tail.size(); }
  bool Read(uint64_t offset, size_t size, std::string* bytes);
};

// How the requests ended: a piece that contradicted the directory (`verdict`), a staging
// folder that could not be written (`fileError`), or a reason to download the whole archive
// instead (`fallback`); all clear when every member was written and checked.
struct RangedFetch {
  ArchiveVerdict verdict = ArchiveVerdict::kSafe;
  platform::FileError fileError = platform::FileError::kOk;
  RangedFallbackReason fallback;
  bool stopped = false;  // the user paused: what was written whole is kept
};

// Fetches the requests into `staging` (whose folders exist), a few at a time; `fetchBytes`
// is the total the progress counts to. A request that fails stops the others.
RangedFetch FetchRequests(const RemoteArchive& remote, const std::vector<RangeRequest>& requests,
                          const std::string& staging, uint64_t fetchBytes,
                          const net::ProgressCallback& progress, const PhaseCallback& phase);

}  // namespace packages
