/*
 * Turns each event into one escaped line with secrets removed, queues it under a mutex, and lets
 * the single writer thread started by StartLog append the queue to orvane.log. The writer swaps
 * the whole queue out and writes it with the lock released, rotating files at maxBytes. The queued
 * and done counters let FlushLog wait until every line queued so far is written. Without a writer,
 * lines wait in the queue, capped at kMaxWaitingLines with the oldest dropped. All of this state
 * lives in one heap object that is never freed.
 */
#include "core/log.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/text.h"
#include "platform/fs.h"
#include "platform/paths.h"

namespace core {

namespace {

using namespace std::chrono_literals;

// Lines kept while no writer runs (before StartLog): the oldest go first.
constexpr size_t kMaxWaitingLines = 10000;

struct LogState {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable written;
  std::deque<std::string> queue;
  // Filled by HideInLog; each entry is unique and at least kMinHiddenLength long.
  std::vector<std::string> secrets;
  std::string folder;
  uint64_t maxBytes = kLogMaxBytes;
  std::thread writer;
  bool stopping = false;
  uint64_t queued = 0;  // lines ever queued
  uint64_t done = 0;    // lines ever written (or dropped)
};

// Never destroyed: a worker may log while the program ends.
LogState& State() {
  static LogState* state = new LogState;
  return *state;
}

std::string LogPath(const std::string& folder, int index) {
  // Index 0 gives "\orvane.log"; index 2 gives "\orvane.2.log".
  return folder + (index == 0 ? "\\orvane.log" : "\\orvane." + std::to_string(index) + ".log");
}

// Deletes the oldest kept file, then shifts 3 to 4, 2 to 3, 1 to 2 and 0 to 1. Going downward
// frees each target before it is moved into, so after the call orvane.log is gone and the next
// append creates it again.
void Rotate(const std::string& folder) {
  platform::DeleteFileAt(LogPath(folder, kLogKeptFiles));
  for (int i = kLogKeptFiles - 1; i >= 0; --i) {
    if (platform::PathExists(LogPath(folder, i))) {
      platform::MoveFileReplacing(LogPath(folder, i), LogPath(folder, i + 1));
    }
  }
}

void WriteLines(const std::string& folder, uint64_t maxBytes, std::deque<std::string>& lines) {
  uint64_t size = 0;
  platform::FileSize(LogPath(folder, 0), &size);
  std::string batch;
  for (const std::string& line : lines) {
    // A line that would take the file past the limit starts the next file.
    if (size + batch.size() > 0 && size + batch.size() + line.size() > maxBytes) {
      platform::AppendFileBytes(LogPath(folder, 0), batch);
      batch.clear();
      Rotate(folder);
      size = 0;
    }
    batch += line;
  }
  platform::AppendFileBytes(LogPath(folder, 0), batch);
}

void WriterLoop() {
  LogState& s = State();
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    // Wakes when stopping or when lines are queued, and otherwise at least once a second.
    s.wake.wait_for(lock, 1s, [&s] { return s.stopping || !s.queue.empty(); });
    if (!s.queue.empty()) {
      std::deque<std::string> lines;
      lines.swap(s.queue);
      const std::string folder = s.folder;
      const uint64_t maxBytes = s.maxBytes;
      // The lock is released while writing, so Log never waits on the disk. Folder and limit were
      // copied under the lock.
      lock.unlock();
      WriteLines(folder, maxBytes, lines);
      lock.lock();
      // Notifies FlushLog, which waits for done to reach its target.
      s.done += lines.size();
      s.written.notify_all();
    }
    // Exits only with an empty queue, so StopLog drains everything queued before it.
    if (s.stopping && s.queue.empty()) return;
  }
}

std::string Timestamp() {
  // The calendar of <chrono> is UTC and the same on every platform: no gmtime_r/gmtime_s.
  const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  const auto day = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::year_month_day date{day};
  // `now` was floored to milliseconds, so subseconds are milliseconds and %03lld prints three
  // digits.
  const std::chrono::hh_mm_ss time{now - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03lldZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<long long>(time.subseconds().count()));
  return text;
}

const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kWarning:
      return "WARN";
    case LogLevel::kError:
      return "ERROR";
    default:
      return "INFO";
  }
}

}  // namespace

void StartLog(const std::string& folder, uint64_t maxBytes) {
  // Stopping first drains the old writer into the old folder before the folder changes.
  StopLog();
  platform::CreateDirectories(folder, platform::kPrivateFile);
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.folder = folder;
  s.maxBytes = maxBytes;
  s.stopping = false;
  s.writer = std::thread(WriterLoop);
}

void StopLog() {
  LogState& s = State();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.writer.joinable()) return;
    // Set under the lock so the writer's wait predicate sees it.
    s.stopping = true;
  }
  s.wake.notify_all();
  s.writer.join();
  std::lock_guard<std::mutex> lock(s.mutex);
  // An unjoinable writer makes Log buffer again, with the cap.
  s.writer = std::thread();
  s.stopping = false;
}

std::string LogFolder() {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.folder;
}

std::string DefaultLogFolder() {
  const std::string state = platform::UserStateFolder();
  // An empty state folder gives an empty result, not a bare "\orvane".
  return state.empty() ? "" : state + "\\orvane";
}

namespace {

std::string Escaped(const char* format, unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Where a text may be cut at or before `limit` without splitting a character.
size_t CutAt(std::string_view text, size_t limit) {
  size_t at = std::min(limit, text.size());
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

}  // namespace

std::string LogText(std::string_view text) {
  std::string out;
  const size_t kept = CutAt(text, kMaxLogText);
  out.reserve(kept + 32);
  for (size_t at = 0; at < kept;) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    const size_t length = Utf8SequenceLength(text, at);
    // A zero length, or a sequence that runs past the cut, is escaped one byte at a time.
    if (length == 0 || at + length > kept) {
      out += Escaped("\\x%02x", c);
      ++at;
      continue;
    }
    if (c == '\r' || c == '\n') {
      out += ' ';
    } else if (c < 0x20 || c == 0x7F) {
      out += Escaped("\\x%02x", c);
    } else if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0) {
      out += Escaped("\\u%04x", static_cast<unsigned char>(text[at + 1]));  // C1 controls
    } else if (length == 3 && c == 0xE2 && text[at + 1] == '\x80' &&
               (text[at + 2] == '\xA8' || text[at + 2] == '\xA9')) {
      out += text[at + 2] == '\xA8' ? "\\u2028" : "\\u2029";
    } else {
      out.append(text.data() + at, length);
    }
    at += length;
  }
  if (kept < text.size()) out += "\u2026 (" + std::to_string(text.size()) + " bytes)";
  return out;
}

namespace {

// The text with every secret replaced, before anything cuts or escapes it: a secret cut in
// two would no longer be found.
std::string WithoutSecrets(std::string_view text) {
  std::string out(text);
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (const std::string& secret : s.secrets) {
    // The search resumes where "[hidden]" was placed. A secret of 16 or more characters can't
    // match those 8 characters, so the loop ends.
    for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at)) {
      out.replace(at, secret.size(), "[hidden]");
    }
  }
  return out;
}

}  // namespace

std::string LogField(std::string_view field, size_t limit) {
  const std::string text = WithoutSecrets(field);
  const size_t kept = CutAt(text, limit);
  if (kept == text.size()) return text;
  return text.substr(0, kept) + "\u2026 (" + std::to_string(text.size()) + " bytes)";
}

void Log(LogLevel level, std::string_view area, std::string_view text) {
  // Secrets come out of each part before LogText cuts and escapes it.
  std::string line = Timestamp() + " " + LevelName(level) + " " + LogText(WithoutSecrets(area)) +
                     ": " + LogText(WithoutSecrets(text)) + "\n";
  LogState& s = State();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.queue.push_back(std::move(line));
    ++s.queued;
    // The cap applies only while no writer runs; with a writer the queue grows until the next
    // swap.
    if (!s.writer.joinable() && s.queue.size() > kMaxWaitingLines) {
      s.queue.pop_front();
      // Dropped lines count as done, so a later FlushLog target stays reachable.
      ++s.done;
    }
  }
  s.wake.notify_one();
}

void HideInLog(const std::string& secret) {
  bool upper = false;
  bool lower = false;
  bool digit = false;
  for (const char c : secret) {
    // Any space or tab rejects the value.
    if (c == ' ' || c == '\t') return;
    upper = upper || (c >= 'A' && c <= 'Z');
    lower = lower || (c >= 'a' && c <= 'z');
    digit = digit || (c >= '0' && c <= '9');
  }
  // For example, "install" is too short, and sixteen lower-case letters lack upper case and a
  // digit, so both are ignored.
  if (secret.size() < kMinHiddenLength || !upper || !lower || !digit) return;
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (const std::string& known : s.secrets) {
    if (known == secret) return;
  }
  s.secrets.push_back(secret);
}

std::string MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count()) +
         " ms";
}

void FlushLog() {
  LogState& s = State();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (!s.writer.joinable()) return;
  // Only lines queued before this point are waited for, and for at most five seconds.
  const uint64_t target = s.queued;
  s.wake.notify_one();
  s.written.wait_for(lock, 5s, [&s, target] { return s.done >= target; });
}

const std::string& LogFailure(std::string_view area, const std::string& text,
                              std::string_view cause, std::string_view context) {
  // An empty text logs nothing and is returned as is.
  if (text.empty()) return text;
  std::string line(context);
  // Example: context "download ", text "Failed", cause "timeout" gives download "Failed"
  // (timeout).
  line += "\"" + text + "\"";
  if (!cause.empty()) line += " (" + std::string(cause) + ")";
  Log(LogLevel::kError, area, line);
  // Returns the caller's own string, so an edge can return LogFailure(...) directly.
  return text;
}

}  // namespace core
