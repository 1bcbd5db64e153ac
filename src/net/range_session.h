// A download read by byte ranges: its tail first (which opens the session and pins the
// version), then any ranges of the same version.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "net/transport.h"
#include "platform/http.h"

namespace net {

// A download read by byte ranges, pinned to one version of the remote file: every request
// after the first carries If-Range with the first reply's validator, so a file replaced
// meanwhile answers whole (and is refused) instead of mixing two versions.
struct RangeSession {
  std::string path;       // the download's path, as for DownloadResumable
  DownloadUrl url;        // where the first reply came from, after its redirects
  std::string validator;  // the first reply's strong ETag, else its Last-Modified
  // The first reply's file changed a moment ago (ChangedAMomentAgo): its date stands in
  // until the server, asked again a second later, names it for sure.
  bool changedAMomentAgo = false;
  uint64_t total = 0;  // the file's length, from the first reply's Content-Range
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

// Opens the tail's session from a 206 that holds exactly the file's last bytes asked for,
// with the file's length and a validator; false for any other reply. `expected` gets the
// body's length.
bool OpenTail(const platform::HttpResponseHead& head, TailRequest* tail, uint64_t* expected);

// The file's tail alone (TailRequest), for reading an archive before anything is
// downloaded: 206 when the session opened and every byte of the tail came; a reply that is
// not the tail (a 200 of a server that ignores ranges, among others) is closed at its head,
// before its body is read, and gives kRangeNotHonoured; kDownloadIncomplete when the tail was
// cut; else the status or kTransportFailed. Nothing is written to disk.
int FetchTail(const std::string& path, TailRequest* tail);

// The validator of the file's bytes `first` to `last` as the server holds them now (a 206's
// strong ETag or Last-Modified), asked without If-Range: a cache that holds pieces of two
// versions names each piece's own. Returns the status or kTransportFailed.
int ProbeValidator(const std::string& path, uint64_t first, uint64_t last, std::string* validator);

// Bytes `first` to `last` (inclusive) of the session's file, asked of the URL the session
// landed on (no redirect is followed from there), handed to `onBody` as they arrive. Returns 206
// when all of them came; kRangeNotHonoured when the reply is not a 206 for exactly that range of
// the same version (a 200, 416, 501, another Content-Range); kFileReplaced when the reply (a
// 200 or a 206) names another validator or length: the file was replaced; kDownloadIncomplete when
// the body was cut; kFileWriteFailed when `onBody` refused; else the status or kTransportFailed.
int FetchRange(const RangeSession& session, uint64_t first, uint64_t last,
               const BodyCallback& onBody);

}  // namespace net
