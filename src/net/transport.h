// The three blocking requests to the vendor's server. Called on worker threads only.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "core/version.h"
#include "platform/http.h"

namespace net {

inline constexpr uint32_t kTransportFailed = 0;  // no HTTP status was obtained
inline constexpr int kFileWriteFailed = -3;      // the download's file could not be written
inline constexpr int kDownloadIncomplete = -4;   // fewer bytes arrived than were announced
inline constexpr int kNoSpaceForDownload = -5;   // the announced length does not fit
inline constexpr int kRangeNotHonoured = -6;     // not the range asked for, of the same file
inline constexpr int kStopped = -7;              // the user paused it (StopScope)

// The account service's replies are small; a longer one is cut here (the reader then finds
// it invalid) instead of being held in memory whole.
inline constexpr size_t kMaxReplyBytes = 1u << 20;

// Where requests go and how long they may take. The origin is fixed when the program is
// built; tests point the transport at a server of their own.
struct TransportSettings {
  std::string origin;  // "https://host" or "http://host:port"
  platform::HttpLimits limits;
  std::string trustedCaFile;  // see platform::HttpRequest; tests only
};
TransportSettings& Transport();
TransportSettings DefaultTransportSettings();

// Why the last request of this thread got no status (kTransportFailed), where the platform
// could tell; kNone after a reply.
platform::ConnectionFailure LastConnectionFailure();

// Why no reply came, in the user's words: "connection refused", "timed out" and the like.
const char* ConnectionFailureWords(platform::ConnectionFailure failure);

// "Cannot reach the server (timed out): check the connection." and the like.
std::string CannotReachText(platform::ConnectionFailure failure);

// While one lives, the downloads of this thread stop at their next piece once `flag` is
// set (the user paused): the transfer ends as a cut one does, keeping what arrived where it
// can be continued, and returns kStopped. Threads that download for another (an update's
// parallel requests) take their starter's flag (CurrentStopFlag).
class StopScope {
 public:
  explicit StopScope(const std::atomic<bool>* flag);
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

 private:
  const std::atomic<bool>* previous_;
};
const std::atomic<bool>* CurrentStopFlag();
bool StopRequested();

// Splits an origin into what the platform needs; false when it is not http(s)://host[:port].
bool ParseOrigin(const std::string& origin, platform::HttpTarget* target);

// Where a download's bytes come from: the vendor's origin, or where its redirects led.
struct DownloadUrl {
  platform::HttpTarget target;
  std::string path;  // with the query
};

// The most redirects a download follows (301, 302, 303, 307, 308).
inline constexpr int kMaxRedirects = 5;

// Resolves a redirect's Location (absolute, scheme-relative, absolute path or relative
// path) against the URL it answered; false for anything but an http(s) URL.
bool ResolveLocation(const DownloadUrl& from, const std::string& location, DownloadUrl* to);

// Whether a request to `target` may carry the session: only the configured origin itself
// (scheme, host and port) ever sees the bearer token.
bool IsVendorOrigin(const platform::HttpTarget& target);

// "bytes FIRST-LAST/TOTAL" (a Content-Range); false for any other form.
bool ParseContentRange(const std::string& text, uint64_t* first, uint64_t* last, uint64_t* total);

// Percentage received, bytes received, bytes announced, and of the received bytes those
// that were already in the file when this transfer started (a download that continues).
// Called on the downloading thread.
using ProgressCallback = std::function<void(int, uint64_t, uint64_t, uint64_t)>;

// GET `path` with the bearer token when it is not empty; the reply body is appended to
// `body` whatever the status, at most kMaxReplyBytes + 1 bytes of it (the reading stops
// there). Returns the status or kTransportFailed.
uint32_t HttpGet(const std::string& path, const std::string& token, std::string* body);

// POST `json` as application/json, without a token; the reply body is appended.
uint32_t HttpPostJson(const std::string& path, const std::string& json, std::string* body);

// GET `path` with the session token of the Installer state and write a 200 reply's body
// to `outputPath`. Returns 200, the other status (no file is created), kTransportFailed,
// kFileWriteFailed (a partly written file is left for the caller), or kDownloadIncomplete
// when the server announced a length and the connection ended before it (the partial
// file is deleted), or kNoSpaceForDownload when the announced length is more than the
// output's drive has free (nothing is written). `announced` receives the announced length.
int DownloadToFile(const std::string& path, const std::string& outputPath,
                   ProgressCallback progress, uint64_t* announced = nullptr);

struct TailRequest;

// The note kept beside a partial download ("<partial>.meta"): which remote file the bytes
// are the start of.
std::string DownloadNotePath(const std::string& partialPath);

// DownloadToFile for a file that may already hold the start of the download from an
// earlier attempt (a cut connection, a killed program, a restart of the machine). When the
// note beside it names the same remote file, only the missing bytes are asked for
// ("Range" with "If-Range"): a 206 whose Content-Range continues the file appends to it; a
// 200 (the remote file changed, or the server ignores ranges) starts over. The first
// reply's ETag, Last-Modified and length are noted beside the file. A transfer cut short
// returns kDownloadIncomplete and, when the server gave what a later attempt needs to
// continue safely (a length and a validator), keeps the file and its note; a failure
// before any reply (kTransportFailed) or another status keeps them too. Other results as
// DownloadToFile. The caller deletes the file and the note when it is done with them.
// With `tail` and nothing to continue, the file's tail is asked for first (TailRequest).
int DownloadResumable(const std::string& path, const std::string& partialPath,
                      ProgressCallback progress, uint64_t* announced = nullptr,
                      TailRequest* tail = nullptr);

// A download read by byte ranges, pinned to one version of the remote file: every request
// after the first carries If-Range with the first reply's validator, so a file replaced
// meanwhile answers whole (and is refused) instead of mixing two versions.
struct RangeSession {
  std::string path;       // the download's path, as for DownloadResumable
  DownloadUrl url;        // where the first reply came from, after its redirects
  std::string validator;  // the first reply's strong ETag, else its Last-Modified
  bool weakEtag = false;  // the first reply's ETag was weak (Last-Modified stands in)
  uint64_t total = 0;     // the file's length, from the first reply's Content-Range
};

using BodyCallback = std::function<bool(const char* data, size_t size)>;

// What DownloadResumable asks for on a fresh start instead of the whole file: its last
// `bytes` bytes ("Range: bytes=-N"). A 206 with them, a Content-Range with the file's
// length and a strong validator opens `session` and hands the bytes to `onBody`; the
// download then returns 206 and writes nothing. Any other answer is the whole download.
struct TailRequest {
  uint64_t bytes = 0;
  RangeSession* session = nullptr;
  BodyCallback onBody;
};

// The file's tail alone (TailRequest), for reading an archive before anything is
// downloaded: 206 when the session opened and every byte of the tail came; a reply that is
// not the tail (a 200 of a server that ignores ranges, among others) is closed at its head,
// before its body is read, and gives kRangeNotHonoured; kDownloadIncomplete when the tail was
// cut; else the status or kTransportFailed. Nothing is written to disk.
int FetchTail(const std::string& path, TailRequest* tail);

// Bytes `first` to `last` (inclusive) of the session's file, asked of the URL the session
// landed on (no redirect is followed from there), handed to `onBody` as they arrive. Returns 206
// when all of them came; kRangeNotHonoured when the reply is not a 206 for exactly that range of
// the same version (a 200, 416, 501, another Content-Range, another validator or length);
// kDownloadIncomplete when the body was cut; kFileWriteFailed when `onBody` refused; else the
// status or kTransportFailed.
int FetchRange(const RangeSession& session, uint64_t first, uint64_t last,
               const BodyCallback& onBody);

}  // namespace net
