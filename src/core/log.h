// The support log: what the program did and why it failed, one line per event, for the
// user to send to support. Lines go to a queue and a background writer appends them to
// "orvane.log" at least once a second, so no UI thread or worker waits on the disk. At its
// size limit the file is rotated ("orvane.1.log" … "orvane.4.log").
//
// Line: "2026-12-13T05:27:51.123Z INFO install calyra: text" (UTC, milliseconds).
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace core {

enum class LogLevel { kInfo, kWarning, kError };

inline constexpr uint64_t kLogMaxBytes = 1u << 20;
inline constexpr int kLogKeptFiles = 4;  // rotated files beside orvane.log

// Starts writing to `folder`/orvane.log (the folder is made when missing), lines logged
// before included. `maxBytes` is the rotation size. Another call moves the log.
void StartLog(const std::string& folder, uint64_t maxBytes = kLogMaxBytes);

// Writes what is queued and stops the writer; lines logged later wait for StartLog.
void StopLog();

// The folder StartLog was given; empty before.
std::string LogFolder();

// The folder the program logs to: "orvane" in the platform's state folder.
std::string DefaultLogFolder();

void Log(LogLevel level, std::string_view area, std::string_view text);
inline void LogInfo(std::string_view area, std::string_view text) {
  Log(LogLevel::kInfo, area, text);
}
inline void LogWarning(std::string_view area, std::string_view text) {
  Log(LogLevel::kWarning, area, text);
}
inline void LogError(std::string_view area, std::string_view text) {
  Log(LogLevel::kError, area, text);
}

// A safety net for a session token, which no line is meant to hold: from now on it is
// written as "[hidden]" wherever a line holds it. Only a value that can't be a word the log
// uses is taken (kMinHiddenLength characters or more, no space, upper and lower case letters
// and a digit, as random tokens are): blanking out "install" or a folder's name would show
// every reader what the secret is. Passwords are never given to the log, not even here.
inline constexpr size_t kMinHiddenLength = 16;
void HideInLog(const std::string& secret);

// A failure text the user is shown, logged once with its cause: every edge that returns
// one goes through here, so "Details are in the log." holds wherever it is said. Logs
// `context` + "\"text\" (cause)" as an error when `text` is not empty; returns `text`.
const std::string& LogFailure(std::string_view area, const std::string& text,
                              std::string_view cause = {}, std::string_view context = {});

// A line's text as the log writes it: data, never instructions to a terminal or an editor.
// Line feeds become spaces (one event, one line); other control characters, DEL, the C1
// controls and the Unicode line and paragraph separators are escaped ("\x1b", "\u2028");
// bytes that are no UTF-8 are escaped too. At most kMaxLogText bytes of it are kept, with
// the whole length noted.
inline constexpr size_t kMaxLogText = 16000;
std::string LogText(std::string_view text);

// A text from outside (a server, an archive, a file) placed in a line: at most `limit`
// bytes of it, cut on a character's boundary, with its whole length noted.
std::string LogField(std::string_view text, size_t limit = 2048);

// Writes what is queued now (tests, and before the program ends).
void FlushLog();

// "123 ms" from `start` to now: how the log gives the time a step took.
std::string MillisecondsSince(std::chrono::steady_clock::time_point start);

}  // namespace core
