// HttpExchange on libcurl, with the same limits and results as the Windows build.
#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Shared by the three callbacks through their user pointer. responded makes onResponse run at most
// once. stopped records that the receiver refused. lastNow starts at -1, so the first progress
// call counts as activity.
struct Exchange {
  const HttpRequest* request = nullptr;
  const HttpReceiver* receiver = nullptr;
  CURL* curl = nullptr;
  bool responded = false;
  bool stopped = false;
  HttpResponseHead head;
  curl_off_t lastNow = -1;
  Clock::time_point lastActivity = Clock::now();
};

// On the first call it reads the status from libcurl and calls onResponse. Later calls only report
// whether the receiver has stopped.
bool Respond(Exchange* x) {
  if (x->responded) return !x->stopped;
  x->responded = true;
  long status = 0;
  curl_easy_getinfo(x->curl, CURLINFO_RESPONSE_CODE, &status);
  x->head.status = static_cast<uint32_t>(status);
  if (x->receiver->onResponse && !x->receiver->onResponse(x->head)) x->stopped = true;
  return !x->stopped;
}

// libcurl passes one header line per call, and returning the full size keeps the transfer going.
// The name is lower-cased and the value is trimmed: "Content-Length: 42\r\n" sets contentLength to
// "42". A repeated header keeps its last value.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  // A new status line (after a 100 Continue, say) starts a new set of headers.
  if (line.substr(0, 5) == "HTTP/") x->head = HttpResponseHead();
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  std::string name(line.substr(0, colon));
  std::transform(name.begin(), name.end(), name.begin(), ::tolower);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  std::string* field = name == "content-length"  ? &x->head.contentLength
                       : name == "content-range" ? &x->head.contentRange
                       : name == "etag"          ? &x->head.etag
                       : name == "last-modified" ? &x->head.lastModified
                       : name == "date"          ? &x->head.date
                       : name == "location"      ? &x->head.location
                                                 : nullptr;
  if (field) *field = std::string(value);
  return size * count;
}

// Runs Respond before the first piece so onResponse precedes any onBody. CURL_WRITEFUNC_ERROR
// makes curl_easy_perform abort.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const size_t total = size * count;
  if (!Respond(x)) return CURL_WRITEFUNC_ERROR;
  if (x->receiver->onBody && !x->receiver->onBody(data, total)) {
    x->stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return total;
}

// libcurl has no per-phase silence limits; enforce the send and receive limits here,
// measured from the last byte that moved.
int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* x = static_cast<Exchange*>(user);
  const auto now = Clock::now();
  // Any change in the total of bytes moved counts as activity and restarts the silence clock.
  if (dlnow + ulnow != x->lastNow) {
    x->lastNow = dlnow + ulnow;
    x->lastActivity = now;
    return 0;
  }
  // Still sending while fewer bytes are uploaded than the body holds. With a 1000-byte body, 400
  // sent and sendMs 30000, 30 seconds without progress return 1, which aborts with
  // CURLE_ABORTED_BY_CALLBACK.
  const bool sending = static_cast<size_t>(ulnow) < x->request->body.size();
  const uint32_t limit = sending ? x->request->limits.sendMs : x->request->limits.receiveMs;
  return now - x->lastActivity > std::chrono::milliseconds(limit) ? 1 : 0;
}

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct EasyFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

}  // namespace

HttpOutcome HttpExchange(const HttpRequest& request, const HttpReceiver& receiver) {
  static std::once_flag initOnce;
  // curl_global_init is not thread-safe, so call_once runs it exactly once across threads.
  std::call_once(initOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  HttpOutcome outcome;
  std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
  // Without a handle the outcome has status 0 and failure kNone.
  if (!curl) return outcome;

  std::string host = request.target.host;
  // An IPv6 literal needs brackets in a URL: "::1" becomes "[::1]".
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  const std::string url = std::string(request.target.secure ? "https://" : "http://") + host + ":" +
                          std::to_string(request.target.port) + request.path;

  std::unique_ptr<curl_slist, SlistFree> headers;
  for (const std::string& line : request.headers) {
    // The growing list stays owned by the unique_ptr between appends.
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }
  // libcurl adds these on its own; the request carries exactly the headers asked for.
  headers.reset(curl_slist_append(headers.release(), "Accept:"));
  headers.reset(curl_slist_append(headers.release(), "Expect:"));

  Exchange x;
  x.request = &request;
  x.receiver = &receiver;
  x.curl = curl.get();
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, request.userAgent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // Redirects are the caller's to follow: which headers may go to the next host is its rule.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for timeouts, which matters when several threads run
  // exchanges.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (!request.trustedCaFile.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, request.trustedCaFile.c_str());
  }
  // libcurl's connect timeout covers name resolution too, so both limits are added: 5000 and 10000
  // give 15000 ms.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.limits.resolveMs + request.limits.connectMs));
  // readSize is capped at the largest buffer libcurl accepts.
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE,
                   static_cast<long>(std::min<size_t>(request.readSize, CURL_MAX_READ_SIZE)));
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
  // Progress calls must be enabled, or OnProgress never runs and the silence limits are not
  // enforced.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);
  if (std::string_view(request.method) == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl keeps a pointer to the body without copying it. That pointer stays valid only
    // because curl_easy_perform returns before request does.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }

  const CURLcode code = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  outcome.status = static_cast<uint32_t>(status);
  // A reply with no body never reaches OnBody, so onResponse is called here. A refusal at this
  // point still clears bodyComplete.
  if (status > 0 && !x.responded) Respond(&x);  // a reply without a body
  outcome.bodyComplete = code == CURLE_OK && !x.stopped;
  // A failure kind is chosen only when no status came back. A reply with a status leaves failure
  // at kNone even if the body broke off.
  if (status == 0) {
    switch (code) {
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
        outcome.failure = ConnectionFailure::kNameNotFound;
        break;
      case CURLE_COULDNT_CONNECT:
        outcome.failure = ConnectionFailure::kRefused;
        break;
      case CURLE_OPERATION_TIMEDOUT:
      case CURLE_ABORTED_BY_CALLBACK:  // OnProgress: silence beyond its limit
        outcome.failure = ConnectionFailure::kTimedOut;
        break;
      case CURLE_GOT_NOTHING:
      case CURLE_RECV_ERROR:
      case CURLE_SEND_ERROR:
        outcome.failure = ConnectionFailure::kClosed;
        break;
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE:
        outcome.failure = ConnectionFailure::kSecureChannel;
        break;
      default:
        outcome.failure = ConnectionFailure::kOther;
    }
  }
  return outcome;
}

}  // namespace platform
