#include "net/download.h"

#include <charconv>
#include <chrono>
#include <optional>

#include "core/json_util.h"
#include "core/log.h"
#include "core/text.h"
#include "net/stop.h"
#include "platform/fs.h"

namespace net {

namespace {

constexpr size_t kDownloadReadSize = 16u << 20;
constexpr size_t kDownloadFileBuffer = 4u << 20;
constexpr auto kReportInterval = std::chrono::milliseconds(500);
// A server's dates count in whole seconds: a little more than one names the file for sure.
constexpr auto kChangedAMomentAgoPause = std::chrono::milliseconds(1100);

uint64_t ParseLength(const std::string& text) {
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  return result.ec == std::errc() && result.ptr == end ? value : 0;
}

// One GET of a download, continuing at `from` when it is not 0.
struct Transfer {
  uint64_t from = 0;
  std::string validator;        // for If-Range
  uint64_t expectedTotal = 0;   // the whole file's length, when continuing
  std::string notePath;         // where a fresh start notes what it is the start of
  TailRequest* tail = nullptr;  // a fresh start asks for the file's tail only
  bool tailOpened = false;      // a 206 with the tail: nothing is written to the file
  // A fresh whole start refuses a file changed a moment ago (it could not be continued)
  // and notes it in `changedAMomentAgo` instead.
  bool refuseChangedAMomentAgo = false;
  bool changedAMomentAgo = false;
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
    if (head.status == 200 && t->refuseChangedAMomentAgo && ChangedAMomentAgo(head)) {
      t->changedAMomentAgo = true;
      return false;
    }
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
  if (t->rangeRefused || t->changedAMomentAgo) return static_cast<int>(outcome.status);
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
    transfer.refuseChangedAMomentAgo = true;
  }

  int rc = Receive(path, partialPath, progress, &transfer);
  if (transfer.changedAMomentAgo) {
    // Its start could not be continued after a cut: a second later the same server names
    // the file for sure (nothing of the body was read).
    core::LogInfo("net", "the file changed a moment ago (no strong validator): asking again");
    if (WaitUnlessStopped(kChangedAMomentAgoPause)) {
      transfer = Transfer();
      transfer.notePath = notePath;
      rc = Receive(path, partialPath, progress, &transfer);
    }  // else paused during the wait: ends below as any pause does
  }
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
  // A fresh start's tail refused as a range (a CDN whose signed URL does not cover byte
  // ranges, a server that forbids them): the whole file, as from a server that ignores them.
  const bool tailRefused =
      transfer.tail && !transfer.tailOpened && (rc == 403 || rc == 405 || rc == 416 || rc == 501);
  if (tailRefused) {
    core::LogWarning("net", "the tail's range was refused (HTTP " + std::to_string(rc) +
                                "): the whole file instead");
  }
  if (transfer.rangeRefused || tailRefused || (rc == 416 && transfer.from > 0)) {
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
