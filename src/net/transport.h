// The exchange with the vendor's server: where requests go, each request logged and its
// failure told, the account service's small requests, and a download's GET with the
// redirect policy that the resumable download and the range session share. Blocking;
// called on worker threads only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/version.h"
#include "platform/http.h"

namespace net {

inline constexpr uint32_t kTransportFailed = 0;  // no HTTP status was obtained
inline constexpr int kFileWriteFailed = -3;      // the download's file could not be written
inline constexpr int kDownloadIncomplete = -4;   // fewer bytes arrived than were announced
inline constexpr int kNoSpaceForDownload = -5;   // the announced length does not fit
inline constexpr int kRangeNotHonoured = -6;     // not the range asked for, of the same file
inline constexpr int kStopped = -7;              // the user paused it (net/stop.h)
inline constexpr int kFileReplaced = -8;         // the reply is of another version of the file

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

// An HTTP-date ("Sun, 06 Nov 1994 08:49:37 GMT", the form every server sends) as seconds
// since 1970; false for anything else.
bool ParseHttpDate(const std::string& text, int64_t* seconds);

// Whether the reply's Last-Modified may stand for the bytes: a file changed within the
// second the reply was sent may change again under the same date, so the date must be at
// least a second before the reply's Date. Without a Date to compare, it is taken as given.
bool LastModifiedIsStrong(const platform::HttpResponseHead& head);

// A reply whose only validator is a Last-Modified less than a second before it was sent:
// the file changed a moment ago, and the same server names it for sure a second later
// (Apache's ETag is weak within that second).
bool ChangedAMomentAgo(const platform::HttpResponseHead& head);

// The reply's strong validator: a strong ETag, else its Last-Modified where that is strong
// (a weak ETag, W/, can't be used with If-Range); empty when it has neither.
std::string Validator(const platform::HttpResponseHead& head);

// Where the download's path leads at the vendor's own origin.
DownloadUrl VendorUrl(const std::string& path);

// A download's GET at `url` with `headers`, redirects followed by our rule: at most
// kMaxRedirects, never from https to http, and the bearer token only to the vendor's
// origin. Paced by the user's download limit, and stopped at its next piece when the user
// pauses (net/stop.h). `landed` receives the URL that answered. A redirect that is not
// followed ends the exchange with its status.
platform::HttpOutcome PerformDownload(DownloadUrl url, const std::vector<std::string>& headers,
                                      size_t readSize, const platform::HttpReceiver& receiver,
                                      DownloadUrl* landed = nullptr);

// "bytes FIRST-LAST/TOTAL" (a Content-Range); false for any other form.
bool ParseContentRange(const std::string& text, uint64_t* first, uint64_t* last, uint64_t* total);

// GET `path` with the bearer token when it is not empty; the reply body is appended to
// `body` whatever the status, at most kMaxReplyBytes + 1 bytes of it (the reading stops
// there). Returns the status or kTransportFailed.
uint32_t HttpGet(const std::string& path, const std::string& token, std::string* body);

// POST `json` as application/json, without a token; the reply body is appended.
uint32_t HttpPostJson(const std::string& path, const std::string& json, std::string* body);

}  // namespace net
