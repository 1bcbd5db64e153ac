// Test helpers: a temporary folder of the test's own, small files in it, the environment.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace testing_support {

// A fresh folder under the system's temporary folder, removed with everything in it when
// the object goes. Paths are UTF-8 with the platform's separators.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // `relative` uses '/' between parts; returns the full path.
  std::string Join(std::string_view relative) const;
  // Writes the bytes to a file under the folder, creating missing parents.
  std::string WriteFile(std::string_view relative, std::string_view bytes) const;
  std::string MakeDir(std::string_view relative) const;

 private:
  std::string path_;
};

// Whole content of a file as bytes; empty when it can't be read.
std::string ReadBytes(const std::string& path);

// The first of `parts` that `text` does not hold after the one before it: empty when it holds
// them all in this order. For logs that must tell steps in order.
std::string MissingInOrder(const std::string& text, const std::vector<std::string>& parts);

// Names of the entries of a folder, sorted.
std::string ListFolder(const std::string& path);  // the indexes in the own folder left out

// Points the Installer state's roaming app-data folder (where the settings and the custom
// media list are kept) at `folder`; an empty text stands for an unknown folder.
void UseAppDataFolder(const std::string& folder);

// The id of a process other than this one that runs now (0 when none is seen): a stand-in
// for another copy of the program whose files must be left alone.
uint32_t AnotherRunningProcess();

// A command that runs one of the build's own programs (given by its Linux path) in both
// forms; under Wine the Linux path is reached through drive Z:.
platform::SystemCommand BuiltProgram(const std::string& program,
                                     const std::vector<std::string>& args);

// Seals the tests of this program from the machine: the simulator guard sees a process
// list of none (a test of the guard sets its own). Called once, before the tests run.
void SealFromMachine();

// The longest a test waits for another thread or process to reach a point: long enough
// for a loaded machine, short enough that a test that would hang fails instead.
inline constexpr std::chrono::seconds kTestWaitLimit{60};

// A process id that belongs to no running process.
inline constexpr uint32_t kEndedProcess = 999999937;

// A variable of this process; empty when it is not set.
std::string GetEnv(const char* name);

// Sets (or with an empty value, keeps set to empty) a variable of this process.
void SetEnv(const char* name, const std::string& value);
void UnsetEnv(const char* name);

// Variables set for a while: each Set remembers what the variable held (or that it was not
// set), and Restore or the destructor puts them all back.
class EnvOverrides {
 public:
  EnvOverrides() = default;
  ~EnvOverrides() { Restore(); }
  EnvOverrides(const EnvOverrides&) = delete;
  EnvOverrides& operator=(const EnvOverrides&) = delete;

  void Set(const char* name, const std::string& value);
  void Restore();

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace testing_support
