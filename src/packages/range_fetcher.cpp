#include "packages/range_fetcher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "net/stop.h"
#include "packages/piece_writer.h"

namespace packages {

namespace {

// Requests in flight at once: enough to hide a request's round trip, few enough for any
// server's per-client limit.
constexpr size_t kParallelRequests = 4;
constexpr auto kReportInterval = std::chrono::milliseconds(500);

}  // namespace

bool RemoteArchive::Read(uint64_t offset, size_t size, std::string* bytes) {
  bytes->clear();
  if (offset > session.total || size > session.total - offset) return false;
  const uint64_t end = offset + size;
  const uint64_t from = std::min(end, tailStart());
  if (offset < from) {
    fetched += from - offset;
    failure = net::FetchRange(session, offset, from - 1, [bytes](const char* data, size_t n) {
      bytes->append(data, n);
      return true;
    });
    if (failure != 206) return false;
  }
  if (end > from) {
    const uint64_t at = std::max(offset, tailStart()) - tailStart();
    bytes->append(tail, static_cast<size_t>(at), static_cast<size_t>(end - std::max(offset, from)));
  }
  return bytes->size() == size;
}

namespace {

// Shared by the request workers: the bytes so far, reported at most twice a second.
class SharedProgress {
 public:
  SharedProgress(const net::ProgressCallback& progress, uint64_t total)
      : progress_(progress), total_(total) {}

  void Add(int64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = static_cast<uint64_t>(static_cast<int64_t>(done_) + bytes);
    if (!progress_ || total_ == 0) return;
    const uint64_t done = std::min(done_, total_);
    const int percent = static_cast<int>(done * 100 / total_);
    const auto now = std::chrono::steady_clock::now();
    if (percent != lastPercent_ || now - lastReport_ >= kReportInterval) {
      progress_(percent, done, total_, 0);
      lastPercent_ = percent;
      lastReport_ = now;
    }
  }

 private:
  const net::ProgressCallback& progress_;
  uint64_t total_;
  std::mutex mutex_;
  uint64_t done_ = 0;
  int lastPercent_ = -1;
  std::chrono::steady_clock::time_point lastReport_{};
};

// How one request ended, after its retries: the last exchange's result (FetchRange's), and
// why the writer refused its bytes, if it did.
struct RequestResult {
  int rc = 206;
  ArchiveVerdict verdict = ArchiveVerdict::kSafe;
  platform::FileError fileError = platform::FileError::kOk;
  // Why its last exchange got no reply, read on the thread that made it.
  platform::ConnectionFailure connection = platform::ConnectionFailure::kNone;

  bool done() const {
    return rc == 206 && verdict == ArchiveVerdict::kSafe && fileError == platform::FileError::kOk;
  }
};

// Fetches one request into the staging folder. A cut connection is tried again from the
// first member not yet whole, a few times, with the download's growing pause.
RequestResult RunRequest(const RemoteArchive& remote, const RangeRequest& request,
                         const std::string& staging, SharedProgress& shared,
                         const PhaseCallback& phase, const std::atomic<bool>& stop) {
  if (request.first >= remote.tailStart()) {  // already here, in the tail
    PieceWriter writer(request.pieces, staging);
    writer.Feed(remote.tail.data() + (request.first - remote.tailStart()),
                static_cast<size_t>(request.end - request.first));
    if (writer.completed() == request.pieces.size()) return {};
    return {
        206,
        writer.fileError() == platform::FileError::kOk && writer.verdict() == ArchiveVerdict::kSafe
            ? ArchiveVerdict::kLocalMismatch
            : writer.verdict(),
        writer.fileError()};
  }
  const net::RangeSession& session = remote.session;
  const RetryPolicy policy = DownloadRetries();
  std::vector<RangePiece> left = request.pieces;
  uint64_t first = request.first;
  for (int attempt = 0;; ++attempt) {
    PieceWriter writer(left, staging);
    int64_t counted = 0;
    const int rc =
        net::FetchRange(session, first, request.end - 1, [&](const char* data, size_t n) {
          if (stop.load()) return false;
          shared.Add(static_cast<int64_t>(n));
          counted += static_cast<int64_t>(n);
          return writer.Feed(data, n);
        });
    if (writer.verdict() != ArchiveVerdict::kSafe ||
        writer.fileError() != platform::FileError::kOk) {
      return {rc, writer.verdict(), writer.fileError()};
    }
    if (rc == 206) return {};
    const bool cut =
        rc == net::kDownloadIncomplete || rc == static_cast<int>(net::kTransportFailed);
    if (!cut || stop.load() || attempt >= policy.retries) {
      return {rc, ArchiveVerdict::kSafe, platform::FileError::kOk, net::LastConnectionFailure()};
    }
    // What is whole stays; the rest is asked for again.
    const size_t done = writer.completed();
    if (done == left.size()) return {};
    const uint64_t kept = done == 0 ? 0 : left[done - 1].end - first;
    shared.Add(static_cast<int64_t>(kept) - counted);
    if (done > 0) first = left[done].start;
    left.erase(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(done));
    if (phase) phase({core::InstallState::kResuming, "Connection lost, resuming\u2026"});
    if (!net::WaitUnlessStopped(policy.firstDelay * (1 << attempt))) return {net::kStopped};
  }
}

}  // namespace

RangedFetch FetchRequests(const RemoteArchive& remote, const std::vector<RangeRequest>& requests,
                          const std::string& staging, uint64_t fetchBytes,
                          const net::ProgressCallback& progress, const PhaseCallback& phase) {
  SharedProgress shared(progress, fetchBytes);
  // The request threads say "Connection lost, resuming…" one at a time.
  std::mutex phaseMutex;
  const PhaseCallback onePhase = [&phase, &phaseMutex](const core::InstallPhase& line) {
    if (!phase) return;
    std::lock_guard<std::mutex> lock(phaseMutex);
    phase(line);
  };
  std::vector<RequestResult> results(requests.size());
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  const std::atomic<bool>* paused = net::CurrentStopFlag();
  const auto work = [&] {
    const net::StopScope pausedToo(paused);
    for (size_t i = next++; i < requests.size(); i = next++) {
      results[i] = RunRequest(remote, requests[i], staging, shared, onePhase, stop);
      if (!results[i].done()) stop = true;
    }
  };
  {
    // Joined when the scope ends, however it ends; a helper that can't be started leaves
    // its share to the others.
    std::vector<std::jthread> helpers;
    for (size_t i = 1; i < std::min(kParallelRequests, requests.size()); ++i) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;
      }
    }
    work();
  }

  // A lie outranks a cut, and a cut a refusal to serve ranges. Bytes that disagree with a
  // sound directory are most likely a file rebuilt under the same validator (same size and
  // time): the caller plans again, then downloads it whole, whose own checks then decide.
  // Anything else a piece says that the directory did not is refused at once.
  RangedFetch fetched;
  if (net::StopRequested()) {
    // Paused: the members written whole stay in the staging folder for the Resume.
    fetched.stopped = std::any_of(results.begin(), results.end(), [](const RequestResult& result) {
      return result.rc == net::kStopped;
    });
    if (fetched.stopped) return fetched;
  }
  for (const RequestResult& result : results) {
    if (result.verdict == ArchiveVerdict::kLocalMismatch) {
      fetched.fallback = {RangedFallback::kChanged,
                          "a piece disagreed with the archive's directory (the file changed "
                          "under the same validator)"};
      return fetched;
    }
    if (result.verdict != ArchiveVerdict::kSafe) {
      fetched.verdict = result.verdict;
      return fetched;
    }
  }
  for (const RequestResult& result : results) {
    if (result.fileError != platform::FileError::kOk) {
      fetched.fileError = result.fileError;
      return fetched;
    }
  }
  // A file replaced since its tail was read: a fresh tail and plan cost less than the whole.
  for (const RequestResult& result : results) {
    if (result.rc == net::kFileReplaced) {
      fetched.fallback = {RangedFallback::kReplaced,
                          "the file was replaced on the server since its directory was read"};
      return fetched;
    }
  }
  // A cache that keeps closing connections on ranges may still serve the file whole.
  for (const RequestResult& result : results) {
    if (result.rc == net::kDownloadIncomplete ||
        result.rc == static_cast<int>(net::kTransportFailed)) {
      fetched.fallback = {RangedFallback::kConnections,
                          std::string("ranged requests kept failing (") +
                              (result.rc == net::kDownloadIncomplete
                                   ? "the body ended early"
                                   : net::ConnectionFailureWords(result.connection)) +
                              ")"};
      return fetched;
    }
  }
  for (const RequestResult& result : results) {
    if (result.rc != 206) {
      fetched.fallback = {
          RangedFallback::kNotHonoured,
          result.rc == net::kRangeNotHonoured
              ? std::string("the server did not answer a range with the bytes asked for")
              : "the server answered " + std::to_string(result.rc) + " to a range"};
      return fetched;
    }
  }
  return fetched;
}

}  // namespace packages
