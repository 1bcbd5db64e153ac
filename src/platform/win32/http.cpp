// HttpExchange on WinHTTP: a synchronous session per exchange, closed on every path.
#include "platform/http.h"

#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <memory>

#include "platform/unicode.h"
#include "platform/win32/handles.h"

namespace platform {
namespace {

using win32::InternetHandle;

// The system's proxy settings, automatic configuration included (Windows 8.1 and later),
// so users behind a proxy can sign in; where that is not offered, WinHTTP's default.
HINTERNET OpenSession(const std::wstring& userAgent) {
  HINTERNET session = WinHttpOpen(userAgent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session) return session;
  return WinHttpOpen(userAgent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                     WINHTTP_NO_PROXY_BYPASS, 0);
}

// A header of the reply as text; empty when the reply has none.
std::string HeaderText(HINTERNET request, DWORD query) {
  DWORD bytes = 0;
  WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                      &bytes, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0 || bytes > 8192) return "";
  std::wstring text(bytes / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &bytes,
                           WINHTTP_NO_HEADER_INDEX)) {
    return "";
  }
  text.resize(bytes / sizeof(wchar_t));
  return WideToUtf8(text);
}

ConnectionFailure FailureOf(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return ConnectionFailure::kNameNotFound;
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case WSAECONNREFUSED:
      return ConnectionFailure::kRefused;
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
    case WSAECONNRESET:
      return ConnectionFailure::kClosed;
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // Wine passes the socket's own error on
      return ConnectionFailure::kTimedOut;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return ConnectionFailure::kSecureChannel;
    default:
      return ConnectionFailure::kOther;
  }
}

}  // namespace

HttpOutcome HttpExchange(const HttpRequest& request, const HttpReceiver& receiver) {
  HttpOutcome outcome;
  // Declared in this order so that they close request, connection, session.
  InternetHandle session(OpenSession(Utf8ToWide(request.userAgent)));
  if (!session) return outcome;
  WinHttpSetTimeouts(session.get(), static_cast<int>(request.limits.resolveMs),
                     static_cast<int>(request.limits.connectMs),
                     static_cast<int>(request.limits.sendMs),
                     static_cast<int>(request.limits.receiveMs));
  InternetHandle connection(WinHttpConnect(session.get(), Utf8ToWide(request.target.host).c_str(),
                                           request.target.port, 0));
  if (!connection) return outcome;
  InternetHandle http(WinHttpOpenRequest(connection.get(), Utf8ToWide(request.method).c_str(),
                                         Utf8ToWide(request.path).c_str(), nullptr,
                                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                         request.target.secure ? WINHTTP_FLAG_SECURE : 0));
  if (!http) return outcome;
  // WinHTTP would follow a redirect by itself and send our headers, the session's bearer
  // token among them, to whatever host it names. The caller follows, with its own rule.
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(http.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(http.get(), WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);
  // The wait for the reply's headers is receiving too; WinHTTP keeps a separate limit
  // for it, so it gets the same one.
  DWORD responseLimit = request.limits.receiveMs;
  WinHttpSetOption(http.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseLimit,
                   sizeof responseLimit);
  for (const std::string& line : request.headers) {
    WinHttpAddRequestHeaders(http.get(), Utf8ToWide(line).c_str(), static_cast<DWORD>(-1),
                             WINHTTP_ADDREQ_FLAG_ADD);
  }
  const DWORD bodySize = static_cast<DWORD>(request.body.size());
  void* body = bodySize ? const_cast<char*>(request.body.data()) : WINHTTP_NO_REQUEST_DATA;
  if (!WinHttpSendRequest(http.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, bodySize, bodySize,
                          0) ||
      !WinHttpReceiveResponse(http.get(), nullptr)) {
    outcome.failure = FailureOf(GetLastError());
    return outcome;
  }

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(http.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    status = 0;
  }
  outcome.status = status;
  HttpResponseHead head;
  head.status = status;
  head.contentLength = HeaderText(http.get(), WINHTTP_QUERY_CONTENT_LENGTH);
  head.contentRange = HeaderText(http.get(), WINHTTP_QUERY_CONTENT_RANGE);
  head.etag = HeaderText(http.get(), WINHTTP_QUERY_ETAG);
  head.lastModified = HeaderText(http.get(), WINHTTP_QUERY_LAST_MODIFIED);
  head.date = HeaderText(http.get(), WINHTTP_QUERY_DATE);
  head.location = HeaderText(http.get(), WINHTTP_QUERY_LOCATION);
  if (receiver.onResponse && !receiver.onResponse(head)) return outcome;

  std::unique_ptr<char[]> buffer(new char[request.readSize]);
  for (;;) {
    // Read what has arrived rather than wait for a full buffer (Wine's WinHTTP would),
    // so progress moves and a cut transfer keeps what came before it.
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(http.get(), &available)) break;
    const DWORD want = available == 0 ? 1 : std::min<DWORD>(available, request.readSize);
    DWORD got = 0;
    if (!WinHttpReadData(http.get(), buffer.get(), want, &got)) break;
    if (got == 0) {
      outcome.bodyComplete = true;
      break;
    }
    if (receiver.onBody && !receiver.onBody(buffer.get(), got)) break;
  }
  return outcome;
}

}  // namespace platform
