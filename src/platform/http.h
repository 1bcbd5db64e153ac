// One blocking HTTP(S) exchange on a session of its own. Callers (net/) decide what a
// status means; this layer only moves bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct HttpTarget {
  bool secure = true;
  std::string host;
  uint16_t port = 443;
};

// Milliseconds. Send and receive are the longest silences allowed while sending the
// request and while waiting for or reading the reply.
struct HttpLimits {
  uint32_t resolveMs;
  uint32_t connectMs;
  uint32_t sendMs;
  uint32_t receiveMs;
};

struct HttpRequest {
  const char* method = "GET";
  HttpTarget target;
  std::string path;  // object name with query, e.g. "/wp-json/calyra2/v1/versions"
  std::string userAgent;
  std::vector<std::string> headers;  // "Name: value" lines, sent in this order
  std::string_view body;
  HttpLimits limits{};
  size_t readSize = 65536;  // the largest piece handed to onBody at once
  // A PEM file of the only certificate authorities to trust for HTTPS, in place of the
  // system's (a test's own CA, which must never enter the machine's trust store); empty:
  // the system's. Only the native build reads it.
  std::string trustedCaFile;
};

// The reply's status and the headers a download needs, each as the reply spells it (empty
// when the reply has none).
struct HttpResponseHead {
  uint32_t status = 0;
  std::string contentLength;
  std::string contentRange;
  std::string etag;
  std::string lastModified;
  std::string date;      // when the reply was sent
  std::string location;  // where a redirect points; the platform never follows one itself
};

struct HttpReceiver {
  // Called once when the status and headers are known. Returning false ends the exchange
  // before the body.
  std::function<bool(const HttpResponseHead& head)> onResponse;
  // Called for each piece of the body. Returning false ends the exchange.
  std::function<bool(const char* data, size_t size)> onBody;
};

// Why no reply came, where the platform can tell.
enum class ConnectionFailure {
  kNone,
  kNameNotFound,
  kRefused,
  kTimedOut,
  kClosed,  // the server ended the connection without a reply
  kSecureChannel,
  kOther
};

struct HttpOutcome {
  uint32_t status = 0;        // 0 when no status was obtained
  bool bodyComplete = false;  // the body ended normally (not cut off, not stopped)
  ConnectionFailure failure = ConnectionFailure::kNone;  // set when status is 0
};

// Performs the exchange with the platform's own certificate checks and proxy settings.
HttpOutcome HttpExchange(const HttpRequest& request, const HttpReceiver& receiver);

}  // namespace platform
