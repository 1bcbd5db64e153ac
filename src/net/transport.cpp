#include "net/transport.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <mutex>

#include "core/state.h"
#include "core/text.h"
#include "platform/fs.h"

#ifndef ORVANE_SERVER_ORIGIN
#error "ORVANE_SERVER_ORIGIN must name the vendor server's origin"
#endif

namespace {

constexpr size_t kGetReadSize = 65536;
constexpr size_t kPostReadSize = 4096;
constexpr size_t kDownloadReadSize = 16u << 20;
constexpr size_t kDownloadFileBuffer = 4u << 20;
constexpr auto kReportInterval = std::chrono::milliseconds(500);

std::string UserAgent() { return std::string("orvaneInstaller/") + kProgramVersion; }

// A request to the configured origin; a bad origin leaves the host empty, and the
// platform then fails to connect like for any unreachable server.
platform::HttpRequest MakeRequest(const char* method, const std::string& path, size_t readSize) {
  platform::HttpRequest request;
  request.method = method;
  ParseOrigin(Transport().origin, &request.target);
  request.path = path;
  request.userAgent = UserAgent();
  request.limits = Transport().limits;
  request.readSize = readSize;
  return request;
}

uint32_t Exchange(const platform::HttpRequest& request, std::string* body) {
  platform::HttpReceiver receiver;
  const size_t limit = body->size() + kMaxReplyBytes + 1;
  receiver.onBody = [body, limit](const char* data, size_t size) {
    body->append(data, std::min(size, limit - body->size()));
    return body->size() < limit;
  };
  return platform::HttpExchange(request, receiver).status;
}

uint64_t ParseLength(const std::string& text) {
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  return result.ec == std::errc() && result.ptr == end ? value : 0;
}

}  // namespace

TransportSettings DefaultTransportSettings() {
  return {ORVANE_SERVER_ORIGIN, {5000, 5000, 30000, 60000}};
}

TransportSettings& Transport() {
  static TransportSettings settings = DefaultTransportSettings();
  return settings;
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

int DownloadToFile(const std::string& path, const std::string& outputPath,
                   ProgressCallback progress, uint64_t* announced) {
  const std::string token = CurrentToken();
  platform::HttpRequest request = MakeRequest("GET", path, kDownloadReadSize);
  if (!token.empty()) request.headers.push_back("Authorization: Bearer " + token);
  request.headers.push_back("Connection: Keep-Alive");

  using Clock = std::chrono::steady_clock;
  platform::OutputFile file(kDownloadFileBuffer);
  int result = 200;
  uint64_t total = 0;
  uint64_t received = 0;
  int lastPercent = -1;
  Clock::time_point lastReport = Clock::now();

  platform::HttpReceiver receiver;
  receiver.onResponse = [&](uint32_t status, const std::string& contentLength) {
    if (status != 200) return false;
    total = ParseLength(contentLength);
    if (announced) *announced = total;
    uint64_t free = 0;
    if (total != 0 && platform::FreeDiskSpace(ParentFolder(outputPath), &free) && free < total) {
      result = kNoSpaceForDownload;
      return false;
    }
    if (!file.Open(outputPath)) {
      result = kFileWriteFailed;
      return false;
    }
    lastReport = Clock::now();
    return true;
  };
  receiver.onBody = [&](const char* data, size_t size) {
    if (!file.Write(data, size)) {
      result = kFileWriteFailed;
      return false;
    }
    received += size;
    if (progress && total != 0) {
      const int percent = static_cast<int>(received * 100 / total);
      const Clock::time_point now = Clock::now();
      if (percent != lastPercent || now - lastReport >= kReportInterval) {
        progress(percent, received, total);
        lastPercent = percent;
        lastReport = now;
      }
    }
    return true;
  };
  const platform::HttpOutcome outcome = platform::HttpExchange(request, receiver);
  progress = nullptr;  // released before the call returns, as callers expect
  if (outcome.status != 200) return static_cast<int>(outcome.status);
  if (!file.Close() && result == 200) result = kFileWriteFailed;
  // A transfer cut short would otherwise pass as a good file with its end missing.
  if (result == 200 && total != 0 && received != total) {
    platform::DeleteFileAt(outputPath);
    result = kDownloadIncomplete;
  }
  return result;
}
