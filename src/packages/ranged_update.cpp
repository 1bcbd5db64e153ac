#include "packages/ranged_update.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "core/scope_exit.h"
#include "core/state.h"
#include "core/text.h"
#include "net/account.h"
#include "packages/catalog.h"
#include "packages/preflight.h"
#include "packages/staging.h"
#include "packages/tree_check.h"
#include "platform/fs.h"

namespace packages {
using namespace core;
using namespace net;

namespace {

// Requests in flight at once: enough to hide a request's round trip, few enough for any
// server's per-client limit.
constexpr size_t kParallelRequests = 4;
constexpr size_t kFileBuffer = 1 << 20;
constexpr size_t kInflateChunk = 256 * 1024;
constexpr auto kReportInterval = std::chrono::milliseconds(500);

constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kFlagEncrypted = 0x0001;

}  // namespace

std::vector<RangeRequest> PlanRequests(const std::vector<ZipEntry>& entries,
                                       const std::vector<const ZipEntry*>& fetch,
                                       uint64_t directoryOffset) {
  std::vector<const ZipEntry*> order;
  order.reserve(entries.size());
  for (const ZipEntry& entry : entries) order.push_back(&entry);
  std::sort(order.begin(), order.end(), [](const ZipEntry* a, const ZipEntry* b) {
    return a->localHeaderOffset < b->localHeaderOffset;
  });
  std::vector<const ZipEntry*> wanted = fetch;
  std::sort(wanted.begin(), wanted.end());

  std::vector<RangeRequest> requests;
  for (size_t i = 0; i < order.size(); ++i) {
    if (!std::binary_search(wanted.begin(), wanted.end(), order[i])) continue;
    RangePiece piece;
    piece.entry = order[i];
    piece.start = order[i]->localHeaderOffset;
    piece.end = i + 1 < order.size() ? order[i + 1]->localHeaderOffset : directoryOffset;
    if (!requests.empty() && piece.start - requests.back().end < kMergeGap) {
      requests.back().end = piece.end;
    } else {
      requests.push_back({piece.start, piece.end, {}});
    }
    requests.back().pieces.push_back(piece);
  }
  return requests;
}

// The member being written: its header as it arrives, then its file and decompressor.
struct PieceWriter::Member {
  enum class Stage { kHeader, kData, kAfter };
  Stage stage = Stage::kHeader;
  std::string header;
  uint64_t dataStart = 0;
  uint64_t dataEnd = 0;
  std::string after;
  platform::OutputFile file{kFileBuffer};
  bool inflating = false;
  z_stream zip{};
  bool streamEnded = false;
  uint64_t written = 0;
  uint32_t crc = 0;
  std::unique_ptr<char[]> out;

  ~Member() {
    if (inflating) inflateEnd(&zip);
  }
};

PieceWriter::PieceWriter(std::vector<RangePiece> pieces, std::string staging)
    : pieces_(std::move(pieces)),
      staging_(std::move(staging)),
      position_(pieces_.empty() ? 0 : pieces_.front().start) {}

PieceWriter::~PieceWriter() = default;

bool PieceWriter::Fail(ArchiveVerdict verdict, platform::FileError error) {
  verdict_ = verdict;
  fileError_ = error;
  failed_ = true;
  member_.reset();
  return false;
}

bool PieceWriter::StartData() {
  const RangePiece& piece = pieces_[completed_];
  const ZipEntry& entry = *piece.entry;
  uint64_t dataStart = 0;
  if (const ArchiveVerdict verdict = CheckLocalHeader(entry, member_->header, &dataStart);
      verdict != ArchiveVerdict::kSafe) {
    return Fail(verdict);
  }
  // The data and what may follow it must lie inside the piece.
  if (entry.compressedSize > piece.end - dataStart) return Fail(ArchiveVerdict::kHiddenData);
  member_->dataStart = dataStart;
  member_->dataEnd = dataStart + entry.compressedSize;
  const std::string path = staging_ + "\\" + entry.name;
  if (!member_->file.Open(path)) return Fail(ArchiveVerdict::kSafe, platform::FileError::kFailed);
  if (entry.method == kMethodDeflate) {
    if (inflateInit2(&member_->zip, -MAX_WBITS) != Z_OK) return Fail(ArchiveVerdict::kUnreadable);
    member_->inflating = true;
    member_->out = std::make_unique<char[]>(kInflateChunk);
  } else if (entry.method != kMethodStored) {
    return Fail(ArchiveVerdict::kUnreadable);
  }
  member_->stage = Member::Stage::kData;
  return true;
}

bool PieceWriter::Emit(const char* bytes, size_t length) {
  const ZipEntry& entry = *pieces_[completed_].entry;
  Member& m = *member_;
  // More than the directory promised is a lie whatever the rest says.
  if (length > entry.size - m.written) return Fail(ArchiveVerdict::kLocalMismatch);
  m.crc = Crc32(m.crc, bytes, length);
  m.written += length;
  if (!m.file.Write(bytes, length)) {
    return Fail(ArchiveVerdict::kSafe, platform::FileError::kFailed);
  }
  return true;
}

bool PieceWriter::TakeData(const char* data, size_t size) {
  Member& m = *member_;
  if (!m.inflating) return Emit(data, size);
  m.zip.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  m.zip.avail_in = static_cast<uInt>(size);
  while (m.zip.avail_in > 0) {
    if (m.streamEnded) return Fail(ArchiveVerdict::kLocalMismatch);  // data past the end
    m.zip.next_out = reinterpret_cast<Bytef*>(m.out.get());
    m.zip.avail_out = static_cast<uInt>(kInflateChunk);
    const int rc = inflate(&m.zip, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) return Fail(ArchiveVerdict::kLocalMismatch);
    if (!Emit(m.out.get(), kInflateChunk - m.zip.avail_out)) return false;
    m.streamEnded = rc == Z_STREAM_END;
  }
  return true;
}

bool PieceWriter::EndData() {
  const ZipEntry& entry = *pieces_[completed_].entry;
  Member& m = *member_;
  // Output the decompressor still holds; a stream that needs more input than the member
  // has is cut short.
  while (m.inflating && !m.streamEnded) {
    m.zip.next_in = nullptr;
    m.zip.avail_in = 0;
    m.zip.next_out = reinterpret_cast<Bytef*>(m.out.get());
    m.zip.avail_out = static_cast<uInt>(kInflateChunk);
    const int rc = inflate(&m.zip, Z_NO_FLUSH);
    const size_t produced = kInflateChunk - m.zip.avail_out;
    if ((rc != Z_OK && rc != Z_STREAM_END) || (rc == Z_OK && produced == 0)) {
      return Fail(ArchiveVerdict::kLocalMismatch);
    }
    if (!Emit(m.out.get(), produced)) return false;
    m.streamEnded = rc == Z_STREAM_END;
  }
  if (m.written != entry.size || m.crc != entry.crc) return Fail(ArchiveVerdict::kLocalMismatch);
  if (!m.file.Close()) return Fail(ArchiveVerdict::kSafe, platform::FileError::kFailed);
  m.stage = Member::Stage::kAfter;
  return true;
}

bool PieceWriter::Feed(const char* data, size_t size) {
  while (size > 0 && !failed_) {
    if (completed_ == pieces_.size()) return true;  // the end of a merged request's last gap
    const RangePiece& piece = pieces_[completed_];
    if (position_ < piece.start) {  // a member between two wanted ones
      const size_t skip = static_cast<size_t>(std::min<uint64_t>(size, piece.start - position_));
      data += skip;
      size -= skip;
      position_ += skip;
      continue;
    }
    if (!member_) member_ = std::make_unique<Member>();
    Member& m = *member_;
    size_t take = 0;
    switch (m.stage) {
      case Member::Stage::kHeader: {
        const size_t wanted = m.header.size() < 30 ? 30 : LocalHeaderLength(m.header);
        take = std::min(size, wanted - m.header.size());
        if (position_ + take > piece.end) return Fail(ArchiveVerdict::kLocalMismatch);
        m.header.append(data, take);
        if (m.header.size() == 30 && LocalHeaderLength(m.header) > 30) break;
        if (m.header.size() == LocalHeaderLength(m.header) && !StartData()) return false;
        break;
      }
      case Member::Stage::kData:
        take = static_cast<size_t>(std::min<uint64_t>(size, m.dataEnd - position_));
        if (!TakeData(data, take)) return false;
        break;
      case Member::Stage::kAfter:
        take = static_cast<size_t>(std::min<uint64_t>(size, piece.end - position_));
        // Nothing longer than a data descriptor may follow the data.
        if (m.after.size() + take > 24) return Fail(ArchiveVerdict::kHiddenData);
        m.after.append(data, take);
        break;
    }
    data += take;
    size -= take;
    position_ += take;
    if (m.stage == Member::Stage::kData && position_ == m.dataEnd && !EndData()) return false;
    if (m.stage == Member::Stage::kAfter && position_ == piece.end) {
      if (const ArchiveVerdict verdict = CheckAfterData(*piece.entry, m.after);
          verdict != ArchiveVerdict::kSafe) {
        return Fail(verdict);
      }
      member_.reset();
      ++completed_;
    }
  }
  return !failed_;
}

std::string PlanText(bool installed, bool sameVersion, bool changed, uint64_t fetchBytes,
                     uint64_t archiveBytes) {
  const auto size = [](uint64_t bytes) {
    char text[32];
    const double mb = static_cast<double>(bytes) / (1 << 20);
    if (bytes >= (1ull << 30)) return SizeText(bytes);
    if (bytes < (1u << 20) / 10) {  // "0.0 MB" would say nothing is fetched
      std::snprintf(text, sizeof text, "%llu KB",
                    static_cast<unsigned long long>((bytes + 1023) / 1024));
    } else {
      std::snprintf(text, sizeof text, mb < 10 ? "%.1f MB" : "%.0f MB", mb);
    }
    return std::string(text);
  };
  const std::string word = !installed ? "Install" : sameVersion ? "Repair" : "Update";
  if (!changed) return word + ": nothing to download (every file is already installed).";
  return word + ": " + size(fetchBytes) + " to download (of " + size(archiveBytes) +
         (installed ? "; the rest is already installed)." : "; the unticked parts are left out).");
}

namespace {

// The tail of the archive as the session's first reply gave it; any other bytes are asked
// for by range. `failure` keeps why a read failed.
struct RemoteArchive {
  const RangeSession& session;
  const std::string& tail;
  int failure = 206;
  uint64_t fetched = 0;  // bytes asked for beyond the tail

  uint64_t tailStart() const { return session.total - tail.size(); }

  bool Read(uint64_t offset, size_t size, std::string* bytes) {
    bytes->clear();
    if (offset > session.total || size > session.total - offset) return false;
    const uint64_t end = offset + size;
    const uint64_t from = std::min(end, tailStart());
    if (offset < from) {
      fetched += from - offset;
      failure = FetchRange(session, offset, from - 1, [bytes](const char* data, size_t n) {
        bytes->append(data, n);
        return true;
      });
      if (failure != 206) return false;
    }
    if (end > from) {
      const uint64_t at = std::max(offset, tailStart()) - tailStart();
      bytes->append(tail, static_cast<size_t>(at),
                    static_cast<size_t>(end - std::max(offset, from)));
    }
    return bytes->size() == size;
  }
};

// Shared by the request workers: the bytes so far, reported at most twice a second.
class SharedProgress {
 public:
  SharedProgress(const ProgressCallback& progress, uint64_t total)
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
  const ProgressCallback& progress_;
  uint64_t total_;
  std::mutex mutex_;
  uint64_t done_ = 0;
  int lastPercent_ = -1;
  std::chrono::steady_clock::time_point lastReport_{};
};

// How one request ended, after its retries.
struct RequestResult {
  int rc = 206;
  ArchiveVerdict verdict = ArchiveVerdict::kSafe;
  platform::FileError fileError = platform::FileError::kOk;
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
        kFileWriteFailed,
        writer.fileError() == platform::FileError::kOk && writer.verdict() == ArchiveVerdict::kSafe
            ? ArchiveVerdict::kLocalMismatch
            : writer.verdict(),
        writer.fileError()};
  }
  const RangeSession& session = remote.session;
  const RetryPolicy policy = DownloadRetries();
  std::vector<RangePiece> left = request.pieces;
  uint64_t first = request.first;
  for (int attempt = 0;; ++attempt) {
    PieceWriter writer(left, staging);
    int64_t counted = 0;
    const int rc = FetchRange(session, first, request.end - 1, [&](const char* data, size_t n) {
      if (stop.load()) return false;
      shared.Add(static_cast<int64_t>(n));
      counted += static_cast<int64_t>(n);
      return writer.Feed(data, n);
    });
    if (writer.verdict() != ArchiveVerdict::kSafe ||
        writer.fileError() != platform::FileError::kOk) {
      return {kFileWriteFailed, writer.verdict(), writer.fileError()};
    }
    if (rc == 206) return {};
    const bool cut = rc == kDownloadIncomplete || rc == static_cast<int>(kTransportFailed);
    if (!cut || stop.load() || attempt >= policy.retries) return {rc};
    // What is whole stays; the rest is asked for again.
    const size_t done = writer.completed();
    if (done == left.size()) return {};
    const uint64_t kept = done == 0 ? 0 : left[done - 1].end - first;
    shared.Add(static_cast<int64_t>(kept) - counted);
    if (done > 0) first = left[done].start;
    left.erase(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(done));
    if (phase) phase("Connection lost, resuming\u2026");
    std::this_thread::sleep_for(policy.firstDelay * (1 << attempt));
  }
}

// The staging folder with every member the install writes: the folders, the unchanged
// files from the installed package, the changed ones by range.
InstallOutcome BuildStaging(const RemoteArchive& remote, const std::vector<ZipEntry>& entries,
                            const std::vector<std::string>& exclusions,
                            const std::vector<std::pair<const ZipEntry*, std::string>>& reuse,
                            const std::vector<RangeRequest>& requests, uint64_t fetchBytes,
                            const std::string& staging, bool installed,
                            const ProgressCallback& progress, const PhaseCallback& phase,
                            RangedFallbackReason* fallBack) {
  const auto cannotWrite = [installed](platform::FileError error) {
    InstallOutcome outcome = Failed(InstallFailure::kCannotWriteCommunity, installed);
    outcome.fileError = error;
    return outcome;
  };
  DeleteTree(staging);
  for (const ZipEntry& entry : entries) {
    if (IsExcludedMember(entry.name, exclusions)) continue;
    const std::string path = staging + "\\" + entry.name;
    if (const platform::FileResult made =
            platform::CreateDirectories(entry.IsDirectory() ? path : ParentFolder(path));
        !made) {
      return cannotWrite(made.error());
    }
  }
  for (const auto& [entry, installedPath] : reuse) {
    const std::string path = staging + "\\" + entry->name;
    // A second name for the installed file: nothing is copied, and the installed package
    // is never written to. Where the volume has no such links, a copy.
    if (platform::MakeHardLink(installedPath, path)) continue;
    if (const platform::FileResult copied = platform::CopyFileReplacing(installedPath, path);
        !copied) {
      return cannotWrite(copied.error());
    }
  }

  SharedProgress shared(progress, fetchBytes);
  std::vector<RequestResult> results(requests.size());
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  const auto work = [&] {
    for (size_t i = next++; i < requests.size(); i = next++) {
      results[i] = RunRequest(remote, requests[i], staging, shared, phase, stop);
      if (results[i].rc != 206) stop = true;
    }
  };
  std::vector<std::thread> workers;
  for (size_t i = 1; i < std::min(kParallelRequests, requests.size()); ++i)
    workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();

  // A lie outranks a cut, and a cut a refusal to serve ranges. Bytes that disagree with a
  // sound directory are most likely a file rebuilt under the same validator (same size and
  // time): the caller plans again, then downloads it whole, whose own checks then decide.
  // Anything else a piece says that the directory did not is refused at once.
  for (const RequestResult& result : results) {
    if (result.verdict == ArchiveVerdict::kLocalMismatch) {
      *fallBack = {RangedFallback::kChanged,
                   "a piece disagreed with the archive's directory (the file changed under "
                   "the same validator)"};
      return InstallOutcome();
    }
    if (result.verdict != ArchiveVerdict::kSafe) {
      InstallOutcome outcome = Failed(InstallFailure::kUnsafeArchive, installed);
      outcome.verdict = result.verdict;
      return outcome;
    }
  }
  for (const RequestResult& result : results) {
    if (result.fileError != platform::FileError::kOk) return cannotWrite(result.fileError);
  }
  // A cache that keeps closing connections on ranges may still serve the file whole.
  for (const RequestResult& result : results) {
    if (result.rc == kDownloadIncomplete || result.rc == static_cast<int>(kTransportFailed)) {
      *fallBack = {
          RangedFallback::kConnections,
          std::string("ranged requests kept failing (") +
              (result.rc == kDownloadIncomplete ? "the body ended early"
                                                : ConnectionFailureWords(LastConnectionFailure())) +
              ")"};
      return InstallOutcome();
    }
  }
  for (const RequestResult& result : results) {
    if (result.rc != 206) {
      *fallBack = {RangedFallback::kNotHonoured,
                   result.rc == kRangeNotHonoured
                       ? std::string("the server did not answer a range with the bytes asked for")
                       : "the server answered " + std::to_string(result.rc) + " to a range"};
      return InstallOutcome();
    }
  }
  return InstallOutcome();
}

}  // namespace

bool WorthPlanning(int product, const InstallOptions& options) {
  const std::string packageFolder = CurrentCommunity() + "\\" + kProducts[product].packageFolder;
  return platform::PathExists(packageFolder) || platform::IsLink(packageFolder) ||
         !ExclusionPatterns(product, options).empty();
}

std::optional<InstallOutcome> InstallByRanges(int product, const InstallOptions& options,
                                              const RangedStart& start,
                                              const ProgressCallback& progress,
                                              const PhaseCallback& phase,
                                              const PhaseCallback& status,
                                              RangedFallbackReason* why) {
  const std::string community = CurrentCommunity();
  const std::string packageFolder = community + "\\" + kProducts[product].packageFolder;
  const bool installed = platform::PathExists(packageFolder) || platform::IsLink(packageFolder);
  const std::vector<std::string> exclusions = ExclusionPatterns(product, options);
  RemoteArchive remote{start.session, start.tail};

  std::vector<ZipEntry> entries;
  std::string error;
  uint64_t directoryOffset = 0;
  if (!ReadZipDirectory([&remote](uint64_t offset, size_t size,
                                  std::string* bytes) { return remote.Read(offset, size, bytes); },
                        remote.session.total, &entries, &error, &directoryOffset) ||
      CheckDirectory(entries, kProducts[product].packageFolder, directoryOffset) !=
          ArchiveVerdict::kSafe) {
    // A directory that can't be had or trusted: the whole download's check says why.
    *why = {RangedFallback::kDirectory, "the archive's directory could not be read or trusted" +
                                            (error.empty() ? std::string() : " (" + error + ")")};
    return std::nullopt;
  }

  if (phase) phase("Checking installed files\u2026");
  // Installed files of the member's size are candidates; their checksums decide.
  std::vector<const ZipEntry*> written;
  std::vector<const ZipEntry*> candidates;
  std::vector<std::string> candidatePaths;
  for (const ZipEntry& entry : entries) {
    if (entry.IsDirectory() || IsExcludedMember(entry.name, exclusions)) continue;
    written.push_back(&entry);
    const std::string installedPath = community + "\\" + entry.name;
    uint64_t size = 0;
    if (installed && !platform::IsLink(installedPath) && !platform::IsDirectory(installedPath) &&
        platform::FileSize(installedPath, &size) && size == entry.size) {
      candidates.push_back(&entry);
      candidatePaths.push_back(installedPath);
    }
  }
  const std::vector<std::optional<uint32_t>> crcs = FileCrc32s(candidatePaths);
  std::vector<std::pair<const ZipEntry*, std::string>> reuse;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (crcs[i] == candidates[i]->crc) reuse.emplace_back(candidates[i], candidatePaths[i]);
  }
  std::vector<const ZipEntry*> fetch;
  size_t reused = 0;
  for (const ZipEntry* entry : written) {
    if (reused < reuse.size() && reuse[reused].first == entry) {
      ++reused;
      continue;
    }
    if (entry->flags & kFlagEncrypted) {
      *why = {RangedFallback::kMethod, entry->name + " is encrypted"};
      return std::nullopt;
    }
    if (entry->method != kMethodStored && entry->method != kMethodDeflate) {
      *why = {RangedFallback::kMethod,
              entry->name + " is stored with method " + std::to_string(entry->method)};
      return std::nullopt;
    }
    fetch.push_back(entry);
  }
  const std::vector<RangeRequest> requests = PlanRequests(entries, fetch, directoryOffset);
  // What goes over the wire: the pieces the tail does not hold.
  uint64_t fetchBytes = 0;
  for (const RangeRequest& request : requests) {
    if (request.first < remote.tailStart()) fetchBytes += request.end - request.first;
  }
  if (fetchBytes > remote.session.total / 100 * kMaxRangedShare) {
    *why = {RangedFallback::kShare, "more than " + std::to_string(kMaxRangedShare) + " % changed"};
    return std::nullopt;
  }

  const ActiveInstall active(product);
  const StagingFolders folders = OwnStagingFolders(community, product);
  if (InstallOutcome fits =
          CheckStagingFits(community, folders.staging, entries, exclusions, installed);
      !fits.ok()) {
    return fits;
  }
  const std::string newest = NormalizeVersion(CurrentNewestVersion(product));
  const bool sameVersion =
      !newest.empty() && newest == NormalizeVersion(ReadInstalledVersion(product));
  // What the user pays for: the tail and the directory were fetched to make the plan.
  const uint64_t planBytes = fetchBytes + remote.tail.size() + remote.fetched;
  if (status) {
    status(PlanText(installed, sameVersion, !requests.empty(), planBytes, remote.session.total));
  }
  if (phase) phase(fetchBytes == 0 ? "Installing\u2026" : "Downloading\u2026");

  const ScopeExit stagingGone([&] { DeleteTree(folders.staging); });
  if (InstallOutcome built = BuildStaging(remote, entries, exclusions, reuse, requests, fetchBytes,
                                          folders.staging, installed, progress, phase, why);
      !built.ok() || why->kind != RangedFallback::kNone) {
    if (why->kind != RangedFallback::kNone) return std::nullopt;
    return built;
  }
  if (phase) phase("Extracting\u2026");
  // What the staging folder holds must be what the directory lists, byte for byte, as after
  // any extraction (an installed file linked in may have been changed meanwhile).
  if (!StagedTreeMatches(folders.staging, entries, exclusions, /*checkCrc=*/true)) {
    return Failed(InstallFailure::kExtractionIncomplete, installed);
  }
  return SwapStagedInstall(product, community, folders, installed);
}

}  // namespace packages
