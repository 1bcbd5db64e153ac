// Installing from the vendor's archive by byte ranges: the central directory is read from
// the archive's tail, and only the members the install writes that the installed package
// does not already hold, byte for byte, are downloaded. The rest is linked (or copied) from
// the installed package into the staging folder; the swap is the staged install's own.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/transport.h"
#include "packages/exclusions.h"
#include "packages/fetch.h"
#include "packages/outcome.h"
#include "packages/zip_archive.h"

namespace packages {

// What the plan downloads: each changed member's bytes, from its local header to the next
// member; neighbours closer than kMergeGap travel in one request.
struct RangePiece {
  const ZipEntry* entry = nullptr;
  uint64_t start = 0;  // the local header
  uint64_t end = 0;    // the next member's local header, or the central directory
};
struct RangeRequest {
  uint64_t first = 0;
  uint64_t end = 0;  // one past the last byte
  std::vector<RangePiece> pieces;
};

inline constexpr uint64_t kMergeGap = 64 * 1024;
// A plan that would fetch more than this share (percent) of the archive downloads it whole:
// one stream is then cheaper than many requests.
inline constexpr uint64_t kMaxRangedShare = 70;

// The requests for the members to fetch (any order), in file order; `directoryOffset` ends
// the last member.
std::vector<RangeRequest> PlanRequests(const std::vector<ZipEntry>& entries,
                                       const std::vector<const ZipEntry*>& fetch,
                                       uint64_t directoryOffset);

// Writes the members of one request into the staging folder as the request's bytes pass:
// each local header checked against its central entry, the data inflated (or stored) with
// its size and CRC-32 checked, the bytes after it checked. Bytes between pieces are skipped.
class PieceWriter {
 public:
  PieceWriter(std::vector<RangePiece> pieces, std::string staging);
  ~PieceWriter();
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;

  // The request's bytes in order, from `pieces[0].start`. False once anything failed.
  bool Feed(const char* data, size_t size);
  // How many pieces are written and checked whole.
  size_t completed() const { return completed_; }
  // Why it failed: kSafe with a file error when the staging folder could not be written.
  ArchiveVerdict verdict() const { return verdict_; }
  platform::FileError fileError() const { return fileError_; }

 private:
  struct Member;
  bool Fail(ArchiveVerdict verdict, platform::FileError error = platform::FileError::kOk);
  bool StartData();
  bool TakeData(const char* data, size_t size);
  bool Emit(const char* bytes, size_t length);
  bool EndData();

  std::vector<RangePiece> pieces_;
  std::string staging_;
  uint64_t position_;
  size_t completed_ = 0;
  ArchiveVerdict verdict_ = ArchiveVerdict::kSafe;
  platform::FileError fileError_ = platform::FileError::kOk;
  bool failed_ = false;
  std::unique_ptr<Member> member_;
};

// The archive's tail asked for first: the end record with the longest comment a ZIP can
// carry, and in archives of a few hundred members the whole central directory with it.
// What a larger directory needs besides is asked for next, so little of the tail is member
// data an update may already have.
inline constexpr uint64_t kTailBytes = 22 + 65535;

// Whether a plan could save anything: the package is installed (files to reuse), or the
// options leave members out.
bool WorthPlanning(int product, const InstallOptions& options);

// Why an update by ranges gave way to the whole download.
enum class RangedFallback {
  kNone,
  kDirectory,    // the central directory could not be read or trusted
  kMethod,       // a member to fetch is encrypted or of a method other than stored/deflate
  kShare,        // the plan would fetch more than kMaxRangedShare of the archive
  kNotHonoured,  // the server stopped answering ranges as asked
  kChanged,      // a piece disagreed with the directory: the file changed, same validator
  kConnections,  // ranged requests kept failing after their retries
};
struct RangedFallbackReason {
  RangedFallback kind = RangedFallback::kNone;
  std::string words;  // "more than 70 % changed" and the like, for the log and the user
};

// Installs the product by byte ranges of the archive whose session `start` opened. nullopt
// when ranges can't be trusted or won't pay (`why` says which): nothing in the Community
// folder was changed, and the caller downloads the whole archive. `status` gets a line for
// the user that says what the plan downloads.
std::optional<InstallOutcome> InstallByRanges(int product, const InstallOptions& options,
                                              const RangedStart& start,
                                              const net::ProgressCallback& progress,
                                              const PhaseCallback& phase,
                                              const PhaseCallback& status,
                                              RangedFallbackReason* why);

// "Update: 2.6 MB to download (of 357 MB; the rest is already installed)." and its kin;
// below 0.1 MB in KB. `fetchBytes` is everything the plan fetched or will fetch (the tail
// and the directory included); `changed` whether any member is fetched at all.
std::string PlanText(bool installed, bool sameVersion, bool changed, uint64_t fetchBytes,
                     uint64_t archiveBytes);

}  // namespace packages
