/*
 * Runs system tools on POSIX. RunProcess spawns the argument vector with its standard streams sent
 * to /dev/null or an error file, in a process group of its own, and waits up to the limit through
 * WaitForExit. On time-out it kills the whole group; once the spawn has succeeded it reaps the
 * child before mapping the status to a result. The rest reports the process list, whether a
 * process lives, and the system's name.
 */
#include "platform/process.h"
#include "platform/fs.h"
#include "platform/process_common.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace platform {

const char* const kExtractorMissingText = "bsdtar not found (install libarchive-tools).";

namespace {

// Waits until the child has ended or the deadline passed; true when it ended. Uses a
// process descriptor where the kernel has them, else polls.
bool WaitForExit(pid_t pid, std::chrono::steady_clock::time_point deadline) {
#ifdef SYS_pidfd_open
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd fd{pidfd, POLLIN, 0};
      // Recomputed each round, so a poll cut short by a signal waits only for what remains; a
      // passed deadline polls once without waiting.
      const int rc = poll(&fd, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
      if (rc > 0) {
        close(pidfd);
        return true;
      }
      if (rc == 0) {
        close(pidfd);
        return false;
      }
      // Any other poll error drops to the waitid loop below.
      if (errno != EINTR) break;
    }
    close(pidfd);
  }
#endif
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    siginfo_t info{};
    // WNOWAIT leaves the ended child unreaped, so the waitpid in RunProcess can still collect its
    // status.
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    // The pause doubles from 200 µs up to 10 ms: 200, 400, 800, 1600, 3200, 6400, then 10000.
    pause = std::min(pause * 2, std::chrono::microseconds(10000));
  }
}

}  // namespace

int RunProcess(const SystemCommand& command, uint32_t limitMs) {
  if (command.argv.empty()) return kCommandNotStarted;
  std::vector<char*> argv;
  // The pointers point into command.argv, which outlives the spawn call below.
  for (const std::string& arg : command.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    if (fd == 2 && !command.errorFile.empty()) {
      posix_spawn_file_actions_addopen(&actions, fd, NativePath(command.errorFile).c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    } else {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own, so that a time-out ends whatever the tool started too.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  // Taken before spawning, so the time to start the tool counts against the limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return kCommandNotStarted;

  const bool ended = WaitForExit(pid, deadline);
  // The spawn made the child lead a group whose id is its own pid, so the negative pid reaches
  // every member.
  if (!ended) kill(-pid, SIGKILL);
  int status = 0;
  // Reaps the child in both cases so no zombie stays; retried while a signal interrupts the wait.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ended) return kCommandTimedOut;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by a signal gives 128 plus the signal number, as shells report it: SIGKILL (9)
  // gives 137.
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::vector<ProcessEntry> ListProcesses() { return ListProcFolder("/proc"); }

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

bool IsProcessAlive(uint32_t id) {
  // kill() takes a larger number as a negative one, which names a process group.
  if (id == 0 || id > static_cast<uint32_t>(INT32_MAX)) return false;
  if (kill(static_cast<pid_t>(id), 0) == 0) return true;
  // EPERM means the process exists but may not be signalled by this one.
  return errno == EPERM;
}

bool UnderWine() { return false; }

}  // namespace platform

namespace platform {

std::string SystemDescription() {
  struct utsname name {};
  if (uname(&name) != 0) return "unknown system";
  return std::string(name.sysname) + " " + name.release + " " + name.machine;
}

std::string CommandText(const SystemCommand& command) {
  std::string line;
  for (const std::string& arg : command.argv) line += (line.empty() ? "" : " ") + arg;
  return line;
}

}  // namespace platform
