#include "net/transport.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <mutex>

#include "core/json_util.h"
#include "core/log.h"
#include "core/state.h"
#include "core/text.h"
#include "net/rate_limit.h"
#include "platform/fs.h"

#ifndef ORVANE_SERVER_ORIGIN
#error "ORVANE_SERVER_ORIGIN must name the vendor server's origin"
#endif

namespace net {

namespace {

constexpr size_t kGetReadSize = 65536;
constexpr size_t kPostReadSize = 4096;
constexpr size_t kDownloadReadSize = 16u << 20;
constexpr size_t kDownloadFileBuffer = 4u << 20;
constexpr auto kReportInterval = std::chrono::milliseconds(500);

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

thread_local platform::ConnectionFailure tLastFailure = platform::ConnectionFailure::kNone;

// Every exchange goes through here, so that the reason of a failed one can be told, and
// the log keeps each: method, path (the token travels in a header, never in it), range,
// status or reason, bytes and time.
platform::HttpOutcome Perform(const platform::HttpRequest& request,
                              const platform::HttpReceiver& receiver) {
  const auto started = std::chrono::steady_clock::now();
  uint64_t bytes = 0;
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
  for (const std::string& header : request.headers) {
    if (header.starts_with("Range:") || header.starts_with("If-Range:")) line += ", " + header;
  }
  line += outcome.status == kTransportFailed ? ": " + CannotReachText(tLastFailure)
                                             : ": " + std::to_string(outcome.status);
  line += ", " + std::to_string(bytes) + " B in " + core::MillisecondsSince(started);
  if ((outcome.status == 200 || outcome.status == 206) && !outcome.bodyComplete) {
    line += ", body not whole";
  }
  core::Log(outcome.status == kTransportFailed ? core::LogLevel::kWarning : core::LogLevel::kInfo,
            "net", line);
  return outcome;
}

uint32_t Exchange(const platform::HttpRequest& request, std::string* body) {
  platform::HttpReceiver receiver;
  const size_t limit = body->size() + kMaxReplyBytes + 1;
  receiver.onBody = [body, limit](const char* data, size_t size) {
    body->append(data, std::min(size, limit - body->size()));
    return body->size() < limit;
  };
  return Perform(request, receiver).status;
}

uint64_t ParseLength(const std::string& text) {
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  return result.ec == std::errc() && result.ptr == end ? value : 0;
}

}  // namespace

TransportSettings DefaultTransportSettings() {
  return {ORVANE_SERVER_ORIGIN, {5000, 5000, 30000, 60000}, {}};
}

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

bool IsVendorOrigin(const platform::HttpTarget& target) {
  platform::HttpTarget home;
  if (!ParseOrigin(Transport().origin, &home)) return false;
  return target.secure == home.secure && target.port == home.port &&
         core::EqualsIgnoringAsciiCase(target.host, home.host);
}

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

namespace {
thread_local const std::atomic<bool>* tStopFlag = nullptr;
}  // namespace

StopScope::StopScope(const std::atomic<bool>* flag) : previous_(tStopFlag) { tStopFlag = flag; }
StopScope::~StopScope() { tStopFlag = previous_; }
const std::atomic<bool>* CurrentStopFlag() { return tStopFlag; }
bool StopRequested() { return tStopFlag && tStopFlag->load(); }

namespace {

// One GET of a download, continuing at `from` when it is not 0.
struct Transfer {
  uint64_t from = 0;
  std::string validator;        // for If-Range
  uint64_t expectedTotal = 0;   // the whole file's length, when continuing
  std::string notePath;         // where a fresh start notes what it is the start of
  TailRequest* tail = nullptr;  // a fresh start asks for the file's tail only
  bool tailOpened = false;      // a 206 with the tail: nothing is written to the file
  uint64_t tailExpected = 0;
  // What came back.
  bool continued = false;     // a 206 that continues the file
  bool rangeRefused = false;  // a 206 that does not continue the file: nothing was written
  uint64_t total = 0;         // the whole file's length, 0 when not announced
  uint64_t received = 0;      // bytes of this transfer
  bool bodyComplete = false;
};

struct DownloadNote {
  std::string path;
  std::string etag;
  std::string lastModified;
  uint64_t length = 0;
};

bool ReadNote(const std::string& notePath, DownloadNote* note) {
  std::string text;
  if (!platform::ReadFileBytes(notePath, &text)) return false;
  const std::optional<core::Json> json = core::ParseJsonDocument(text, 64 * 1024);
  if (!json || !json->is_object() || !json->contains("length") ||
      !(*json)["length"].is_number_unsigned()) {
    return false;
  }
  note->length = (*json)["length"].get<uint64_t>();
  return core::LookupString(*json, "path", "", &note->path) &&
         core::LookupString(*json, "etag", "", &note->etag) &&
         core::LookupString(*json, "lastModified", "", &note->lastModified) && note->length > 0 &&
         (!note->etag.empty() || !note->lastModified.empty());
}

// A strong ETag identifies the bytes; a weak one (W/) can't be used with If-Range.
std::string Validator(const platform::HttpResponseHead& head) {
  if (!head.etag.empty() && head.etag.rfind("W/", 0) != 0) return head.etag;
  return head.lastModified;
}

// Notes what a later attempt needs to continue the file, or removes the note when the
// reply does not give it (no length, no usable validator).
void NoteStart(const std::string& notePath, const std::string& path,
               const platform::HttpResponseHead& head, uint64_t total) {
  const std::string validator = Validator(head);
  if (total == 0 || validator.empty()) {
    platform::DeleteFileAt(notePath);
    return;
  }
  const std::string etag = validator == head.etag ? validator : "";
  platform::ReplaceFileBytes(
      notePath,
      core::DumpJsonPretty(core::Json{
          {"path", path}, {"etag", etag}, {"lastModified", head.lastModified}, {"length", total}}));
}

bool IsRedirect(uint32_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Where the download's path leads at the vendor's own origin.
DownloadUrl VendorUrl(const std::string& path) {
  DownloadUrl url;
  ParseOrigin(Transport().origin, &url.target);
  url.path = path;
  return url;
}

// A download's GET at `url` with `headers`, redirects followed by our rule: at most
// kMaxRedirects, never from https to http, and the bearer token only to the vendor's
// origin. `landed` receives the URL that answered. A redirect that is not followed ends
// the exchange with its status.
platform::HttpOutcome PerformDownload(DownloadUrl url, const std::vector<std::string>& headers,
                                      size_t readSize, const platform::HttpReceiver& receiver,
                                      DownloadUrl* landed = nullptr) {
  const std::string token = core::CurrentToken();
  // The user's limit, followed from piece to piece: a change holds within a second.
  RateLimiter& limiter = DownloadLimiter();
  const auto followSetting = [&limiter] {
    const uint64_t limit = uint64_t{core::gState.downloadLimitKBps} * 1000;
    if (limiter.SetLimit(limit)) {
      core::LogInfo("net", limit == 0
                               ? std::string("downloads no longer limited")
                               : "downloads limited to " + std::to_string(limit / 1000) + " KB/s");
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
  for (int hop = 0;; ++hop) {
    platform::HttpRequest request = MakeRequest("GET", url.path, readSize);
    request.target = url.target;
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
    if (landed) *landed = url;
    if (location.empty()) return outcome;
    DownloadUrl next;
    std::string refusal;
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

// Writes a download's body into its file: the whole file from a 200, or the rest of it from
// a 206 that continues it. Checks the room first, notes a fresh start before its first byte
// (so even a killed program can continue), and reports progress.
class BodyWriter {
 public:
  BodyWriter(const std::string& path, const std::string& outputPath, ProgressCallback& progress,
             Transfer* t)
      : path_(path), outputPath_(outputPath), progress_(progress), t_(t) {}

  // The reply's head, a 200 or a 206 already found to continue the file. False when the
  // body must not be taken (no room, no file).
  bool Start(const platform::HttpResponseHead& head) {
    if (head.status == 200) {
      t_->total = ParseLength(head.contentLength);
      if (!t_->notePath.empty()) NoteStart(t_->notePath, path_, head, t_->total);
    }
    const uint64_t base = t_->continued ? t_->from : 0;
    uint64_t free = 0;
    const uint64_t needed = t_->total > base ? t_->total - base : 0;
    if (needed != 0 && platform::FreeDiskSpace(core::ParentFolder(outputPath_), &free) &&
        free < needed) {
      result_ = kNoSpaceForDownload;
      return false;
    }
    if (!(t_->continued ? file_.OpenAt(outputPath_, base) : file_.Open(outputPath_))) {
      result_ = kFileWriteFailed;
      return false;
    }
    base_ = base;
    lastReport_ = Clock::now();
    return true;
  }

  bool Take(const char* data, size_t size) {
    if (!file_.Write(data, size)) {
      result_ = kFileWriteFailed;
      return false;
    }
    t_->received += size;
    if (progress_ && t_->total != 0) {
      const uint64_t done = base_ + t_->received;
      const int percent = static_cast<int>(done * 100 / t_->total);
      const Clock::time_point now = Clock::now();
      if (percent != lastPercent_ || now - lastReport_ >= kReportInterval) {
        progress_(percent, done, t_->total, base_);
        lastPercent_ = percent;
        lastReport_ = now;
      }
    }
    return true;
  }

  // 200 when the body was written (whole or not: Whole() tells), else why not.
  int Finish() {
    if (!file_.Close() && result_ == 200) result_ = kFileWriteFailed;
    return result_;
  }

 private:
  using Clock = std::chrono::steady_clock;
  const std::string& path_;
  const std::string& outputPath_;
  ProgressCallback& progress_;
  Transfer* t_;
  platform::OutputFile file_{kDownloadFileBuffer};
  int result_ = 200;
  uint64_t base_ = 0;  // bytes in the file before this transfer's
  int lastPercent_ = -1;
  Clock::time_point lastReport_{};
};

// One GET of a download whose 200 (and, where `continues` accepts it, 206) reply is written
// to the file; `other` sees any other 206 first and may take it instead. Returns 200 (for a
// written body), another status, kTransportFailed or one of the download results.
int DownloadExchange(const std::string& path, const std::string& outputPath,
                     ProgressCallback& progress, Transfer* t, const std::vector<std::string>& range,
                     const std::function<bool(const platform::HttpResponseHead&)>& continues,
                     const platform::HttpReceiver& other = {}) {
  std::vector<std::string> headers{"Connection: Keep-Alive"};
  headers.insert(headers.end(), range.begin(), range.end());
  BodyWriter writer(path, outputPath, progress, t);
  bool taken = false;  // `other` took the reply
  platform::HttpReceiver receiver;
  receiver.onResponse = [&](const platform::HttpResponseHead& head) {
    if (head.status == 206 && other.onResponse) {
      taken = other.onResponse(head);
      if (taken || t->rangeRefused) return taken;
    }
    if (head.status == 206 && !(continues && continues(head))) {
      if (continues) t->rangeRefused = true;
      return false;
    }
    if (head.status != 200 && head.status != 206) return false;
    return writer.Start(head);
  };
  receiver.onBody = [&](const char* data, size_t size) {
    return taken ? other.onBody(data, size) : writer.Take(data, size);
  };
  DownloadUrl landed;
  const platform::HttpOutcome outcome =
      PerformDownload(VendorUrl(path), headers, kDownloadReadSize, receiver, &landed);
  if (taken && t->tail) t->tail->session->url = landed;
  t->bodyComplete = outcome.bodyComplete;
  if (taken) return 206;
  if (t->rangeRefused) return static_cast<int>(outcome.status);
  if (outcome.status != 200 && !(outcome.status == 206 && t->continued)) {
    return static_cast<int>(outcome.status);
  }
  return writer.Finish();
}

// The whole file, from its first byte.
int WholeExchange(const std::string& path, const std::string& outputPath,
                  ProgressCallback& progress, Transfer* t) {
  return DownloadExchange(path, outputPath, progress, t, {}, nullptr);
}

// The rest of a file whose first `t->from` bytes are on disk, pinned by If-Range to the
// version they are of: a 206 that continues the file is appended; a 200 (the file changed,
// or ranges are not served) starts it over; a 206 of anything else is refused unwritten.
int ContinueExchange(const std::string& path, const std::string& outputPath,
                     ProgressCallback& progress, Transfer* t) {
  return DownloadExchange(
      path, outputPath, progress, t,
      {"Range: bytes=" + std::to_string(t->from) + "-", "If-Range: " + t->validator},
      [t](const platform::HttpResponseHead& head) {
        uint64_t first = 0;
        uint64_t last = 0;
        uint64_t whole = 0;
        if (!ParseContentRange(head.contentRange, &first, &last, &whole) || first != t->from ||
            last + 1 != whole || whole != t->expectedTotal) {
          return false;
        }
        t->continued = true;
        t->total = whole;
        return true;
      });
}

// The file's tail only, for a download by ranges: a 206 with it, the file's length and a
// strong validator opens the session and hands the bytes on, and nothing is written; a
// 200 is the whole download, written as such.
// Opens the tail's session from a 206 that holds exactly the file's last bytes asked for,
// with the file's length and a validator; false for any other reply. `expected` gets the
// body's length.
bool OpenTail(const platform::HttpResponseHead& head, TailRequest* tail, uint64_t* expected) {
  uint64_t first = 0;
  uint64_t last = 0;
  uint64_t whole = 0;
  const std::string validator = Validator(head);
  if (head.status != 206 || !ParseContentRange(head.contentRange, &first, &last, &whole) ||
      last < first || last + 1 != whole || last - first + 1 != std::min(tail->bytes, whole) ||
      validator.empty()) {
    return false;
  }
  tail->session->validator = validator;
  tail->session->weakEtag = head.etag.rfind("W/", 0) == 0;
  tail->session->total = whole;
  *expected = last - first + 1;
  return true;
}

int TailExchange(const std::string& path, const std::string& outputPath, ProgressCallback& progress,
                 Transfer* t) {
  platform::HttpReceiver tail;
  tail.onResponse = [t](const platform::HttpResponseHead& head) {
    if (!OpenTail(head, t->tail, &t->tailExpected)) {
      t->rangeRefused = true;
      return false;
    }
    t->tailOpened = true;
    return true;
  };
  tail.onBody = [t](const char* data, size_t size) {
    if (t->received + size > t->tailExpected || !t->tail->onBody(data, size)) return false;
    t->received += size;
    return true;
  };
  return DownloadExchange(path, outputPath, progress, t,
                          {"Range: bytes=-" + std::to_string(t->tail->bytes)}, nullptr, tail);
}

// The exchange the transfer asks for.
int Receive(const std::string& path, const std::string& outputPath, ProgressCallback& progress,
            Transfer* t) {
  if (t->from > 0) return ContinueExchange(path, outputPath, progress, t);
  if (t->tail) return TailExchange(path, outputPath, progress, t);
  return WholeExchange(path, outputPath, progress, t);
}

// The transfer delivered the whole file (as far as can be told without a length).
bool Whole(const Transfer& t) {
  const uint64_t have = (t.continued ? t.from : 0) + t.received;
  return t.total != 0 ? have == t.total : t.bodyComplete;
}

}  // namespace

std::string DownloadNotePath(const std::string& partialPath) { return partialPath + ".meta"; }

int DownloadResumable(const std::string& path, const std::string& partialPath,
                      ProgressCallback progress, uint64_t* announced, TailRequest* tail) {
  const std::string notePath = DownloadNotePath(partialPath);
  Transfer transfer;
  transfer.notePath = notePath;
  DownloadNote note;
  uint64_t present = 0;
  if (ReadNote(notePath, &note) && note.path == path && platform::FileSize(partialPath, &present) &&
      present > 0 && present < note.length) {
    transfer.from = present;
    transfer.expectedTotal = note.length;
    transfer.validator = note.etag.empty() ? note.lastModified : note.etag;
  } else {
    platform::DeleteFileAt(partialPath);
    platform::DeleteFileAt(notePath);
    if (tail) tail->session->path = path;
    transfer.tail = tail;
  }

  int rc = Receive(path, partialPath, progress, &transfer);
  const bool done = (rc == 200 && Whole(transfer)) ||
                    (transfer.tailOpened && transfer.received == transfer.tailExpected);
  if (StopRequested() && !done) {
    // Paused: kept as a cut transfer is, where a later one can continue it.
    progress = nullptr;
    if (announced) *announced = transfer.total;
    if (!platform::PathExists(notePath)) platform::DeleteFileAt(partialPath);
    return kStopped;
  }
  if (transfer.tailOpened) {
    if (transfer.received == transfer.tailExpected) return 206;
    transfer.rangeRefused = true;  // a tail cut short: the whole file instead
  }
  if (transfer.rangeRefused || (rc == 416 && (transfer.from > 0 || transfer.tail))) {
    // The server's idea of the file no longer fits ours: the whole file, once.
    platform::DeleteFileAt(partialPath);
    platform::DeleteFileAt(notePath);
    transfer = Transfer();
    transfer.notePath = notePath;
    rc = Receive(path, partialPath, progress, &transfer);
  }
  progress = nullptr;  // released before the call returns, as callers expect
  if (announced) *announced = transfer.total;
  if (rc != 200) {
    if (rc == kFileWriteFailed || rc == kNoSpaceForDownload) platform::DeleteFileAt(notePath);
    return rc;
  }
  if (Whole(transfer)) return 200;
  if (!platform::PathExists(notePath)) platform::DeleteFileAt(partialPath);
  return kDownloadIncomplete;
}

int FetchTail(const std::string& path, TailRequest* tail) {
  tail->session->path = path;
  uint64_t expected = 0;
  uint64_t received = 0;
  bool opened = false;
  bool overlong = false;
  platform::HttpReceiver receiver;
  // Anything but the tail is refused at its head: its body is never read.
  receiver.onResponse = [&](const platform::HttpResponseHead& head) {
    opened = OpenTail(head, tail, &expected);
    return opened;
  };
  receiver.onBody = [&](const char* data, size_t size) {
    if (received + size > expected) {
      overlong = true;
      return false;
    }
    if (!tail->onBody(data, size)) return false;
    received += size;
    return true;
  };
  DownloadUrl landed;
  const platform::HttpOutcome outcome = PerformDownload(
      VendorUrl(path), {"Connection: Keep-Alive", "Range: bytes=-" + std::to_string(tail->bytes)},
      kGetReadSize, receiver, &landed);
  if (StopRequested() && !(opened && received == expected)) return kStopped;
  if (outcome.status == kTransportFailed) return static_cast<int>(kTransportFailed);
  if (!opened || overlong) {
    return outcome.status == 200 || outcome.status == 206 || outcome.status == 416 ||
                   outcome.status == 501
               ? kRangeNotHonoured
               : static_cast<int>(outcome.status);
  }
  tail->session->url = landed;
  return received == expected ? 206 : kDownloadIncomplete;
}

// One ranged GET of a session. The reply must be a 206 for exactly the bytes asked for, with
// the session's validator and total.
int FetchRange(const RangeSession& session, uint64_t first, uint64_t last,
               const BodyCallback& onBody) {
  const std::vector<std::string> headers{
      "Connection: Keep-Alive",
      "Range: bytes=" + std::to_string(first) + "-" + std::to_string(last),
      "If-Range: " + session.validator};

  bool honoured = false;
  bool refused = false;
  uint64_t expected = 0;
  uint64_t received = 0;
  platform::HttpReceiver receiver;
  receiver.onResponse = [&](const platform::HttpResponseHead& head) {
    if (head.status != 206) return false;
    uint64_t from = 0;
    uint64_t to = 0;
    uint64_t total = 0;
    if (!ParseContentRange(head.contentRange, &from, &to, &total) || from != first || to != last ||
        total != session.total || Validator(head) != session.validator) {
      return false;
    }
    honoured = true;
    expected = to - from + 1;
    return true;
  };
  bool overlong = false;
  receiver.onBody = [&](const char* data, size_t size) {
    if (received + size > expected) {
      overlong = true;
      return false;
    }
    if (!onBody(data, size)) {
      refused = true;
      return false;
    }
    received += size;
    return true;
  };
  const DownloadUrl start = session.url.path.empty() ? VendorUrl(session.path) : session.url;
  platform::HttpOutcome outcome = PerformDownload(start, headers, kGetReadSize, receiver);
  // A signed URL that expired (or a CDN that lost the file): the vendor's endpoint is asked
  // once more; If-Range still pins the version, so another file is refused as before.
  if (!honoured && (outcome.status == 403 || outcome.status == 404 || outcome.status == 410) &&
      !session.url.path.empty() &&
      (!IsVendorOrigin(session.url.target) || session.url.path != session.path)) {
    core::LogWarning("net", "range refused (" + std::to_string(outcome.status) +
                                ") where the download was redirected: asking the endpoint again");
    outcome = PerformDownload(VendorUrl(session.path), headers, kGetReadSize, receiver);
  }
  if (StopRequested() && !(honoured && received == expected)) return kStopped;
  if (outcome.status == kTransportFailed) return static_cast<int>(kTransportFailed);
  if (outcome.status != 206 || !honoured) {
    return outcome.status == 200 || outcome.status == 206 || outcome.status == 416 ||
                   outcome.status == 501
               ? kRangeNotHonoured
               : static_cast<int>(outcome.status);
  }
  if (overlong) return kRangeNotHonoured;
  if (refused) return kFileWriteFailed;
  return received == expected ? 206 : kDownloadIncomplete;
}

int DownloadToFile(const std::string& path, const std::string& outputPath,
                   ProgressCallback progress, uint64_t* announced) {
  Transfer transfer;
  const int rc = Receive(path, outputPath, progress, &transfer);
  progress = nullptr;  // released before the call returns, as callers expect
  if (announced) *announced = transfer.total;
  if (rc != 200) return rc;
  // A transfer cut short would otherwise pass as a good file with its end missing.
  if (transfer.total != 0 && transfer.received != transfer.total) {
    platform::DeleteFileAt(outputPath);
    return kDownloadIncomplete;
  }
  return 200;
}

}  // namespace net
