/*
 * Carries every HTTP exchange with the configured vendor origin and with the servers its downloads
 * are redirected to. Short requests (HttpGet, HttpPostJson) go through Exchange, which caps the
 * body it keeps. Downloads go through PerformDownload, which paces each piece by the shared
 * limiter, ends at a Pause and follows redirects itself. Both end in Perform, which calls the
 * platform, records this thread's failure reason for LastConnectionFailure and logs one line per
 * exchange. The parsers for origins, Content-Range, Location and HTTP dates, and the choice of
 * validator, serve the range and resume code.
 */
#include "net/transport.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <mutex>

#include "core/log.h"
#include "core/state.h"
#include "core/text.h"
#include "net/rate_limit.h"
#include "net/stop.h"

#ifndef ORVANE_SERVER_ORIGIN
#error "ORVANE_SERVER_ORIGIN must name the vendor server's origin"
#endif

namespace net {

namespace {

// GETs read in 64 KiB pieces. PerformDownload also caps a limited download's pieces at this size,
// so each Take pays for at most that much.
constexpr size_t kGetReadSize = 65536;
constexpr size_t kPostReadSize = 4096;

std::string UserAgent() { return std::string("orvaneInstaller/") + core::kProgramVersion; }

// A request to the configured origin; a bad origin leaves the host empty, and the
// platform then fails to connect like for any unreachable server.
platform::HttpRequest MakeRequest(const char* method, const std::string& path, size_t readSize) {
  platform::HttpRequest request;
  request.method = method;
  ParseOrigin(Transport().origin, &request.target);
  request.path = path;
  request.userAgent = UserAgent();
  request.limits = Transport().limits;
  request.trustedCaFile = Transport().trustedCaFile;
  request.readSize = readSize;
  return request;
}

// Kept per thread, so downloads on other threads do not overwrite each other's reason. Each
// Perform sets it, to kNone after any reply that reached a status.
thread_local platform::ConnectionFailure tLastFailure = platform::ConnectionFailure::kNone;

// Every exchange goes through here, so that the reason of a failed one can be told, and
// the log keeps each: method, path (the token travels in a header, never in it), range,
// status or reason, bytes and time.
platform::HttpOutcome Perform(const platform::HttpRequest& request,
                              const platform::HttpReceiver& receiver) {
  const auto started = std::chrono::steady_clock::now();
  uint64_t bytes = 0;
  // The caller's receiver is copied with only its onBody wrapped, so the logged byte count covers
  // every body byte while onResponse passes through unchanged. A receiver without onBody keeps
  // reading.
  platform::HttpReceiver counted = receiver;
  counted.onBody = [&bytes, &receiver](const char* data, size_t size) {
    bytes += size;
    return !receiver.onBody || receiver.onBody(data, size);
  };
  platform::HttpOutcome outcome = platform::HttpExchange(request, counted);
  if (outcome.status != kTransportFailed) {
    tLastFailure = platform::ConnectionFailure::kNone;
  } else if (outcome.failure == platform::ConnectionFailure::kNone) {
    tLastFailure = platform::ConnectionFailure::kOther;  // no handle: nothing more to tell
  } else {
    tLastFailure = outcome.failure;
  }
  // Another origin is named by its host only, its path without the query: a signed URL
  // carries its secret there.
  std::string line = request.method + std::string(" ");
  if (IsVendorOrigin(request.target)) {
    line += request.path;
  } else {
    line += request.target.host + ":" + std::to_string(request.target.port) +
            request.path.substr(0, request.path.find('?'));
  }
  // Of the request headers only Range and If-Range are logged, so the bearer token and every other
  // header stay out of the log.
  for (const std::string& header : request.headers) {
    if (header.starts_with("Range:") || header.starts_with("If-Range:")) line += ", " + header;
  }
  line += outcome.status == kTransportFailed ? ": " + CannotReachText(tLastFailure)
                                             : ": " + std::to_string(outcome.status);
  line += ", " + std::to_string(bytes) + " B in " + core::MillisecondsSince(started);
  // A success status whose body did not complete is marked, since the status alone would read as a
  // whole transfer.
  if ((outcome.status == 200 || outcome.status == 206) && !outcome.bodyComplete) {
    line += ", body not whole";
  }
  core::Log(outcome.status == kTransportFailed ? core::LogLevel::kWarning : core::LogLevel::kInfo,
            "net", line);
  return outcome;
}

uint32_t Exchange(const platform::HttpRequest& request, std::string* body) {
  platform::HttpReceiver receiver;
  // The cap counts from what the body already holds. With kMaxReplyBytes of N and an empty body,
  // appending stops at N+1 bytes and the receiver returns false, so a longer reply leaves exactly
  // one byte over N.
  const size_t limit = body->size() + kMaxReplyBytes + 1;
  receiver.onBody = [body, limit](const char* data, size_t size) {
    body->append(data, std::min(size, limit - body->size()));
    return body->size() < limit;
  };
  return Perform(request, receiver).status;
}

}  // namespace

TransportSettings DefaultTransportSettings() {
  return {ORVANE_SERVER_ORIGIN, {5000, 5000, 30000, 60000}, {}};
}

// One settings object for the whole program, built on first use. MakeRequest, IsVendorOrigin and
// VendorUrl read it at each call, so a change applies from the next request.
TransportSettings& Transport() {
  static TransportSettings settings = DefaultTransportSettings();
  return settings;
}

platform::ConnectionFailure LastConnectionFailure() { return tLastFailure; }

const char* ConnectionFailureWords(platform::ConnectionFailure failure) {
  switch (failure) {
    case platform::ConnectionFailure::kNameNotFound:
      return "server name not found";
    case platform::ConnectionFailure::kRefused:
      return "connection refused";
    case platform::ConnectionFailure::kTimedOut:
      return "timed out";
    case platform::ConnectionFailure::kClosed:
      return "the connection was closed";
    case platform::ConnectionFailure::kSecureChannel:
      return "secure connection failed";
    default:
      return "no connection";
  }
}

std::string CannotReachText(platform::ConnectionFailure failure) {
  return std::string("Cannot reach the server (") + ConnectionFailureWords(failure) +
         "): check the connection.";
}

bool ParseOrigin(const std::string& origin, platform::HttpTarget* target) {
  std::string rest;
  if (origin.rfind("https://", 0) == 0) {
    target->secure = true;
    target->port = 443;
    rest = origin.substr(8);
  } else if (origin.rfind("http://", 0) == 0) {
    target->secure = false;
    target->port = 80;
    rest = origin.substr(7);
  } else {
    return false;
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  size_t hostEnd = rest.size();
  size_t portStart = std::string::npos;
  if (!rest.empty() && rest[0] == '[') {  // [::1]:8080
    hostEnd = rest.find(']');
    if (hostEnd == std::string::npos) return false;
    target->host = rest.substr(1, hostEnd - 1);
    if (hostEnd + 1 < rest.size()) {
      if (rest[hostEnd + 1] != ':') return false;
      portStart = hostEnd + 2;
    }
  } else {
    const size_t colon = rest.find(':');
    target->host = rest.substr(0, colon);
    if (colon != std::string::npos) portStart = colon + 1;
  }
  if (target->host.empty() || rest.find('/') != std::string::npos) return false;
  if (portStart != std::string::npos) {
    unsigned port = 0;
    const char* end = rest.data() + rest.size();
    const auto result = std::from_chars(rest.data() + portStart, end, port);
    // The number must run to the end of the text, so "h:" and "h:80x" both fail.
    if (result.ec != std::errc() || result.ptr != end || port == 0 || port > 65535) return false;
    target->port = static_cast<uint16_t>(port);
  }
  return true;
}

bool ParseContentRange(const std::string& text, uint64_t* first, uint64_t* last, uint64_t* total) {
  const auto number = [&text](size_t& at, uint64_t* out) {
    const char* begin = text.data() + at;
    const auto result = std::from_chars(begin, text.data() + text.size(), *out);
    if (result.ec != std::errc() || result.ptr == begin) return false;
    at = static_cast<size_t>(result.ptr - text.data());
    return true;
  };
  if (text.rfind("bytes ", 0) != 0) return false;
  size_t at = 6;
  if (!number(at, first) || at >= text.size() || text[at++] != '-') return false;
  if (!number(at, last) || at >= text.size() || text[at++] != '/') return false;
  return number(at, total) && at == text.size();
}

// False whenever the configured origin does not parse. Otherwise the scheme, port and host must
// all match, with the host compared without regard to ASCII case.
bool IsVendorOrigin(const platform::HttpTarget& target) {
  platform::HttpTarget home;
  if (!ParseOrigin(Transport().origin, &home)) return false;
  return target.secure == home.secure && target.port == home.port &&
         core::EqualsIgnoringAsciiCase(target.host, home.host);
}

// "//host/p" keeps the current scheme. A value with "://" before its first slash is absolute: its
// origin is lower-cased and refused when it holds credentials or is no http(s) origin. Anything
// else stays on the current target. A leading slash replaces the path; otherwise the last segment
// is replaced, so from "/dl/a.zip?x=1", "b.zip" gives "/dl/b.zip". Fragments are dropped.
bool ResolveLocation(const DownloadUrl& from, const std::string& location, DownloadUrl* to) {
  if (location.empty() || location.find_first_of(" \r\n\t") != std::string::npos) return false;
  const auto absolute = [to](const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return false;
    const size_t slash = url.find_first_of("/?", scheme + 3);
    std::string origin = url.substr(0, slash);
    std::string path = slash == std::string::npos ? "/" : url.substr(slash);
    if (path.front() == '?') path.insert(0, "/");
    if (origin.find('@') != std::string::npos) return false;  // no credentials in a URL
    for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!ParseOrigin(origin, &to->target)) return false;
    to->path = path.substr(0, path.find('#'));
    return true;
  };
  if (location.rfind("//", 0) == 0) {
    return absolute((from.target.secure ? "https:" : "http:") + location);
  }
  if (location.find("://") != std::string::npos && location.find("://") < location.find('/')) {
    return absolute(location);
  }
  to->target = from.target;
  if (location.front() == '/') {
    to->path = location;
  } else {
    const std::string base = from.path.substr(0, from.path.find('?'));
    to->path = base.substr(0, base.rfind('/') + 1) + location;
  }
  to->path = to->path.substr(0, to->path.find('#'));
  return true;
}

uint32_t HttpGet(const std::string& path, const std::string& token, std::string* body) {
  platform::HttpRequest request = MakeRequest("GET", path, kGetReadSize);
  if (!token.empty()) request.headers.push_back("Authorization: Bearer " + token);
  return Exchange(request, body);
}

uint32_t HttpPostJson(const std::string& path, const std::string& json, std::string* body) {
  platform::HttpRequest request = MakeRequest("POST", path, kPostReadSize);
  request.headers.push_back("Content-Type: application/json");
  request.body = json;
  return Exchange(request, body);
}

// Accepts only the fixed 29-character form, with each separator at its set place; the weekday
// letters are not checked. The month's offset in kMonths must be a multiple of three ("Mar" at 6
// gives month 3). A second of 60 passes, and date.ok() rejects days such as 31 Apr. The result
// counts seconds since 1970 UTC.
bool ParseHttpDate(const std::string& text, int64_t* seconds) {
  static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  // "Www, DD Mon YYYY hh:mm:ss GMT"
  if (text.size() != 29 || text[3] != ',' || text[4] != ' ' || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.compare(25, 4, " GMT") != 0) {
    return false;
  }
  const auto number = [&text](size_t at, size_t digits, int* value) {
    const char* first = text.data() + at;
    const auto [end, error] = std::from_chars(first, first + digits, *value);
    return error == std::errc() && end == first + digits;
  };
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  const size_t month = kMonths.find(std::string_view(text).substr(8, 3));
  if (!number(5, 2, &day) || !number(12, 4, &year) || !number(17, 2, &hour) ||
      !number(20, 2, &minute) || !number(23, 2, &second) || month == std::string_view::npos ||
      month % 3 != 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return false;
  }
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month / 3 + 1)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return false;
  *seconds = std::chrono::sys_days(date).time_since_epoch().count() * 86400 + hour * 3600 +
             minute * 60 + second;
  return true;
}

// A Last-Modified counts as strong only when it is at least one second before the reply's Date;
// within the same second the file may still change without its date moving. A Date that does not
// parse counts as strong; a Last-Modified that does not parse does not.
bool LastModifiedIsStrong(const platform::HttpResponseHead& head) {
  int64_t modified = 0;
  int64_t sent = 0;
  if (!ParseHttpDate(head.date, &sent)) return true;
  return ParseHttpDate(head.lastModified, &modified) && sent - modified >= 1;
}

// True exactly when there is no strong ETag and a Last-Modified is present but not strong, for
// example when it falls in the same second as Date.
bool ChangedAMomentAgo(const platform::HttpResponseHead& head) {
  return Validator(head).empty() && !head.lastModified.empty();
}

// A weak ETag (prefix "W/") is passed over. An empty result means the reply cannot pin a version.
std::string Validator(const platform::HttpResponseHead& head) {
  if (!head.etag.empty() && head.etag.rfind("W/", 0) != 0) return head.etag;
  return LastModifiedIsStrong(head) ? head.lastModified : std::string();
}

namespace {

bool IsRedirect(uint32_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

DownloadUrl VendorUrl(const std::string& path) {
  DownloadUrl url;
  ParseOrigin(Transport().origin, &url.target);
  url.path = path;
  return url;
}

platform::HttpOutcome PerformDownload(DownloadUrl url, const std::vector<std::string>& headers,
                                      size_t readSize, const platform::HttpReceiver& receiver,
                                      DownloadUrl* landed) {
  const std::string token = core::CurrentToken();
  // The user's limit, followed from piece to piece: a change holds within a second.
  RateLimiter& limiter = DownloadLimiter();
  const auto followSetting = [&limiter] {
    const uint32_t kbps = core::gState.downloadLimitKBps;
    const uint64_t limit = DownloadLimitBytesPerSecond(kbps);
    if (limiter.SetLimit(limit)) {
      core::LogInfo("net", limit == 0 ? std::string("downloads no longer limited")
                                      : "downloads limited to " + std::to_string(kbps) + " KB/s (" +
                                            std::to_string(limit) + " B/s)");
    }
    return limit;
  };
  // Small pieces where a limit holds, each paid for as it arrives.
  if (followSetting() != 0) readSize = std::min(readSize, kGetReadSize);
  platform::HttpReceiver paced = receiver;
  paced.onBody = [&receiver, &limiter, &followSetting](const char* data, size_t size) {
    if (StopRequested()) return false;  // this piece is not taken: the next one would not be
    if (receiver.onBody && !receiver.onBody(data, size)) return false;
    followSetting();
    limiter.Take(size);
    return true;
  };
  // Each hop is a new request that repeats the caller's headers, Range and If-Range among them. A
  // redirect's head is turned down before its body is read and never reaches the caller's
  // onResponse.
  for (int hop = 0;; ++hop) {
    platform::HttpRequest request = MakeRequest("GET", url.path, readSize);
    request.target = url.target;
    // The session token goes only to the vendor origin, never to a host that a redirect leads to.
    if (!token.empty() && IsVendorOrigin(url.target)) {
      request.headers.push_back("Authorization: Bearer " + token);
    }
    request.headers.insert(request.headers.end(), headers.begin(), headers.end());
    std::string location;
    platform::HttpReceiver hopReceiver = paced;
    hopReceiver.onResponse = [&](const platform::HttpResponseHead& head) {
      if (IsRedirect(head.status) && !head.location.empty()) {
        location = head.location;
        return false;
      }
      return !receiver.onResponse || receiver.onResponse(head);
    };
    const platform::HttpOutcome outcome = Perform(request, hopReceiver);
    // Written on every hop, so afterwards it names the URL that gave the final reply, or the
    // redirecting one when a redirect is refused.
    if (landed) *landed = url;
    if (location.empty()) return outcome;
    DownloadUrl next;
    std::string refusal;
    // A refused redirect returns its own outcome, so the caller sees the 3xx status. With
    // kMaxRedirects of N, N redirects are followed and the next one is refused.
    if (hop >= kMaxRedirects) {
      refusal = "more than " + std::to_string(kMaxRedirects) + " redirects";
    } else if (!ResolveLocation(url, location, &next)) {
      refusal = "a Location that is no http(s) URL";
    } else if (url.target.secure && !next.target.secure) {
      refusal = "a redirect from https to http";
    }
    if (!refusal.empty()) {
      core::LogWarning("net", "redirect not followed: " + refusal);
      return outcome;
    }
    core::LogInfo("net", "redirect " + std::to_string(outcome.status) + " to " +
                             (next.target.secure ? "https://" : "http://") + next.target.host +
                             ":" + std::to_string(next.target.port) +
                             (IsVendorOrigin(next.target) ? "" : " (without the session)"));
    url = next;
  }
}

}  // namespace net
