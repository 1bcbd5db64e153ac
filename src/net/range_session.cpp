#include "net/range_session.h"

#include <algorithm>
#include <vector>

#include "core/log.h"
#include "net/stop.h"

namespace net {

namespace {

// A range's reply is read in pieces of this size: the ranges of an update are small, and
// the download limit pays for each piece as it arrives.
constexpr size_t kRangeReadSize = 65536;

// What names the version a reply is of within a session: its strong validator, or a date
// that may not be strong yet (asked again once; If-Range then carries it as it is).
std::string VersionOf(const platform::HttpResponseHead& head) {
  return ChangedAMomentAgo(head) ? head.lastModified : Validator(head);
}

}  // namespace

bool OpenTail(const platform::HttpResponseHead& head, TailRequest* tail, uint64_t* expected) {
  uint64_t first = 0;
  uint64_t last = 0;
  uint64_t whole = 0;
  const std::string validator = VersionOf(head);
  if (head.status != 206 || !ParseContentRange(head.contentRange, &first, &last, &whole) ||
      last < first || last + 1 != whole || last - first + 1 != std::min(tail->bytes, whole) ||
      validator.empty()) {
    return false;
  }
  tail->session->validator = validator;
  tail->session->changedAMomentAgo = ChangedAMomentAgo(head);
  tail->session->total = whole;
  *expected = last - first + 1;
  return true;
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
      kRangeReadSize, receiver, &landed);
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

int ProbeValidator(const std::string& path, uint64_t first, uint64_t last, std::string* validator) {
  platform::HttpReceiver receiver;
  receiver.onResponse = [&](const platform::HttpResponseHead& head) {
    uint64_t from = 0;
    uint64_t to = 0;
    uint64_t total = 0;
    if (head.status != 206 || !ParseContentRange(head.contentRange, &from, &to, &total) ||
        from != first) {
      return false;
    }
    *validator = Validator(head);
    return true;
  };
  receiver.onBody = [](const char*, size_t) { return true; };
  const platform::HttpOutcome outcome = PerformDownload(
      VendorUrl(path), {"Range: bytes=" + std::to_string(first) + "-" + std::to_string(last)},
      kRangeReadSize, receiver);
  return static_cast<int>(outcome.status);
}

int FetchRange(const RangeSession& session, uint64_t first, uint64_t last,
               const BodyCallback& onBody) {
  const std::vector<std::string> headers{
      "Connection: Keep-Alive",
      "Range: bytes=" + std::to_string(first) + "-" + std::to_string(last),
      "If-Range: " + session.validator};

  bool honoured = false;
  bool refused = false;
  bool replaced = false;  // the reply names another version of the file
  uint64_t expected = 0;
  uint64_t received = 0;
  platform::HttpReceiver receiver;
  receiver.onResponse = [&](const platform::HttpResponseHead& head) {
    // If-Range answered whole, or a range of another length or validator: the file was
    // replaced since the session opened (a server that ignores ranges keeps the validator).
    const std::string validator = VersionOf(head);
    uint64_t from = 0;
    uint64_t to = 0;
    uint64_t total = 0;
    const bool ranged =
        head.status == 206 && ParseContentRange(head.contentRange, &from, &to, &total);
    if ((head.status == 200 || ranged) && !validator.empty() &&
        (validator != session.validator || (ranged && total != session.total))) {
      replaced = true;
      return false;
    }
    if (!ranged || from != first || to != last || total != session.total ||
        validator != session.validator) {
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
  platform::HttpOutcome outcome = PerformDownload(start, headers, kRangeReadSize, receiver);
  // A signed URL that expired (or a CDN that lost the file): the vendor's endpoint is asked
  // once more; If-Range still pins the version, so another file is refused as before.
  if (!honoured && (outcome.status == 403 || outcome.status == 404 || outcome.status == 410) &&
      !session.url.path.empty() &&
      (!IsVendorOrigin(session.url.target) || session.url.path != session.path)) {
    core::LogWarning("net", "range refused (" + std::to_string(outcome.status) +
                                ") where the download was redirected: asking the endpoint again");
    outcome = PerformDownload(VendorUrl(session.path), headers, kRangeReadSize, receiver);
  }
  if (StopRequested() && !(honoured && received == expected)) return kStopped;
  if (outcome.status == kTransportFailed) return static_cast<int>(kTransportFailed);
  if (replaced) return kFileReplaced;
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

}  // namespace net
