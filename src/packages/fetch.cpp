#include "packages/fetch.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "core/log.h"
#include "core/state.h"
#include "net/account.h"
#include "net/stop.h"
#include "packages/catalog.h"
#include "platform/fs.h"
#include "platform/paths.h"

namespace packages {

namespace {

// "orvane_download_<key>.part": one per product, kept between runs so a download continues.
const char* const kDownloadPrefix = "orvane_download_";

bool HasZipSignature(const std::string& path) {
  std::string head;
  uint64_t size = 0;
  return platform::ReadFileRange(path, 0, 4, &head, &size) && head == "PK\x03\x04";
}

// A download that can't be continued past its cut may be a slicing cache that holds pieces
// of two versions (the file was republished, the cache not yet refreshed): it closes the
// connection where the pieces disagree. The first byte and the byte at the cut, asked for
// alone, then name different versions.
bool MixedVersions(int product, const std::string& archive) {
  uint64_t have = 0;
  if (!platform::FileSize(archive, &have) || have == 0) return false;
  const std::string path = net::kDownloadPathPrefix + std::string(kProducts[product].key);
  std::string atStart;
  std::string atCut;
  if (net::ProbeValidator(path, 0, 0, &atStart) != 206 ||
      net::ProbeValidator(path, have, have, &atCut) != 206 || atStart.empty() || atCut.empty() ||
      atStart == atCut) {
    return false;
  }
  core::LogWarning(InstallLogArea(product),
                   "the server holds two versions of the file: its start is " +
                       core::LogField(atStart, 100) + ", the bytes from " + std::to_string(have) +
                       " on " + core::LogField(atCut, 100));
  return true;
}

}  // namespace

RetryPolicy& DownloadRetries() {
  static RetryPolicy policy;
  return policy;
}

std::string DownloadPartialPath(int product) {
  return platform::TempFolder() + kDownloadPrefix + kProducts[product].key + ".part";
}

InstallOutcome FetchProductArchive(int product, const net::ProgressCallback& progress,
                                   const PhaseCallback& phase, RangedStart* ranged) {
  const std::string archive = DownloadPartialPath(product);
  const std::string note = net::DownloadNotePath(archive);
  const RetryPolicy policy = DownloadRetries();

  // Bytes already on disk when the install began count for the percentage only; a
  // download that starts over has none.
  uint64_t resumedAtStart = UINT64_MAX;
  const net::ProgressCallback report = [&](int percent, uint64_t done, uint64_t total,
                                           uint64_t resumed) {
    resumedAtStart = std::min(resumedAtStart, resumed);
    if (progress) progress(percent, done, total, resumedAtStart);
  };
  net::TailRequest tail;
  if (ranged) {
    tail.bytes = ranged->tailBytes;
    tail.session = &ranged->session;
    tail.onBody = [ranged](const char* data, size_t size) {
      ranged->tail.append(data, size);
      return true;
    };
  }
  bool askedAgainAfter401 = false;
  bool askedAgainForStrongEtag = false;
  bool askTail = ranged != nullptr;
  int retries = 0;
  for (;;) {
    if (core::CurrentToken().empty()) return Failed(InstallFailure::kNotSignedIn);
    if (net::StopRequested()) return Failed(InstallFailure::kPaused);
    uint64_t announced = 0;
    uint64_t before = 0;
    platform::FileSize(archive, &before);
    const bool tailAsked = askTail;
    askTail = false;
    const int rc =
        net::DownloadResumable(net::kDownloadPathPrefix + std::string(kProducts[product].key),
                               archive, report, &announced, tailAsked ? &tail : nullptr);
    const std::string area = InstallLogArea(product);
    if (rc == net::kStopped) {
      uint64_t kept = 0;
      platform::FileSize(archive, &kept);
      core::LogInfo(area, "download paused: " + std::to_string(kept) + " B kept" +
                              (announced ? " of " + std::to_string(announced) : ""));
      InstallOutcome paused = Failed(InstallFailure::kPaused);
      paused.keptBytes = kept;  // a start that can't be continued is gone already
      paused.keptOf = announced;
      return paused;
    }
    if (rc == 206 && ranged->session.changedAMomentAgo && !askedAgainForStrongEtag) {
      // A file changed a moment ago can change again under the same date; the same
      // server names it for sure once a second has passed.
      core::LogInfo(area,
                    "the tail's file changed a moment ago (no strong validator): asking once more");
      askedAgainForStrongEtag = true;
      ranged->tail.clear();
      ranged->session = net::RangeSession();
      askTail = true;
      net::WaitUnlessStopped(policy.weakValidatorPause);
      continue;
    }
    if (rc == 206) {
      ranged->opened = true;
      return InstallOutcome();
    }
    if (tailAsked && rc == static_cast<int>(net::kTransportFailed) &&
        net::LastConnectionFailure() == platform::ConnectionFailure::kClosed) {
      // A cache that closes connections on ranges may still serve the file whole.
      core::LogWarning(area, "the tail's request was closed without a reply: the whole archive");
      continue;
    }
    if (rc == 401 && !askedAgainAfter401) {
      core::LogWarning(area, "download refused (401): asking once more");
      askedAgainAfter401 = true;
      continue;
    }
    uint64_t after = 0;
    platform::FileSize(archive, &after);
    // A connection that was cut, not a server that can't be reached: try again a few
    // times, each time from where the file ends.
    const bool cut = rc == net::kDownloadIncomplete ||
                     (rc == static_cast<int>(net::kTransportFailed) && after > before);
    if (cut && retries < policy.retries && platform::PathExists(note)) {
      const auto delay = policy.firstDelay * (1 << retries);
      core::LogWarning(
          area,
          "download cut at " + std::to_string(after) + " B (" +
              (rc == net::kDownloadIncomplete ? "the body ended early" : "the connection failed") +
              "): retry " + std::to_string(retries + 1) + " of " + std::to_string(policy.retries) +
              " in " +
              std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()) +
              " ms, from there");
      if (phase) phase({core::InstallState::kResuming, "Connection lost, resuming\u2026"});
      net::WaitUnlessStopped(delay);  // a pause meanwhile is seen at the loop's top
      ++retries;
      continue;
    }
    // Cut, or closed without a reply (a server that can't be reached is not asked again).
    const bool gaveUp = rc == net::kDownloadIncomplete ||
                        (rc == static_cast<int>(net::kTransportFailed) &&
                         net::LastConnectionFailure() == platform::ConnectionFailure::kClosed);
    if (gaveUp && MixedVersions(product, archive)) {
      // Its bytes may be of either version: the next try starts afresh.
      platform::DeleteFileAt(archive);
      platform::DeleteFileAt(note);
      return Failed(InstallFailure::kMixedVersions);
    }
    InstallOutcome outcome;
    switch (rc) {
      case 200:
        break;
      case 401:
        outcome.failure = InstallFailure::kAccessDenied;
        break;
      case net::kDownloadIncomplete:
        outcome.failure = InstallFailure::kDownloadIncomplete;
        break;
      case net::kNoSpaceForDownload:
        outcome.failure = InstallFailure::kNoSpaceForDownload;
        outcome.needed = announced;
        platform::FreeDiskSpace(platform::TempFolder(), &outcome.available);
        break;
      case net::kFileWriteFailed:
        platform::DeleteFileAt(archive);
        outcome.failure = InstallFailure::kCannotWriteDownload;
        break;
      default:
        outcome.failure = InstallFailure::kDownloadFailed;
        outcome.code = rc;
        outcome.connection = net::LastConnectionFailure();
    }
    if (!outcome.ok()) return outcome;
    break;
  }

  // From here the file is whole: it installs or, failing the checks, goes for good.
  platform::DeleteFileAt(note);
  if (!HasZipSignature(archive)) {
    platform::DeleteFileAt(archive);
    return Failed(InstallFailure::kNotAZip);
  }
  return InstallOutcome();
}

}  // namespace packages
