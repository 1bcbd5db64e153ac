/*
 * Names, makes and removes the program's own folders beside the packages, and deletes folder trees
 * through a command run with a time limit. OwnStagingFolders derives this process's staging and
 * set-aside paths, following a package link to the folder that holds its target.
 * ParseOwnFolderName reads such names back, so ForEachLeftover can pass the folders of ended runs
 * to a recovery callback under the product's RecoveryLock. DiscardSetAside either deletes a
 * replaced version at once or, once DeleteReplacedInBackground is on, renames it and deletes it on
 * a detached thread. A per-product counter in one mutex-guarded record lets WaitForCleanUpsOf and
 * WaitForCleanUps block until those threads end.
 */
#include "packages/own_folders.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/state.h"
#include "core/text.h"
#include "packages/catalog.h"
#include "packages/commands.h"
#include "packages/outcome.h"
#include "packages/product_lock.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace packages {

namespace {

// Time limit in milliseconds passed to RunCommand for each tree deletion: 30000 gives the command
// 30 seconds.
constexpr uint32_t kDeleteLimitMs = 30000;

// The deletions at work in the background, by product. Never destroyed: a detached
// clean-up may still end while the program returns from main.
struct CleanUps {
  std::mutex mutex;
  std::condition_variable ended;
  // Per product, how many background deletions have been counted and not yet ended. The index is
  // the product number, so a product must be below core::kProductCount.
  std::array<int, core::kProductCount> running{};
  // Set by DeleteReplacedInBackground and read by DiscardSetAside under the mutex, to choose
  // between deleting now and deleting on a thread.
  bool inBackground = false;
};
CleanUps& PendingCleanUps() {
  // Function-local static initialisation is thread-safe, so callers on several threads get the
  // same record the first time. The record is allocated with new and never deleted.
  static CleanUps* const cleanUps = new CleanUps;
  return *cleanUps;
}

}  // namespace

std::string OwnPlace(const std::string& folder) { return folder + "\\" + kOwnPlaceName; }

platform::FileResult MakeOwnPlace(const std::string& place) {
  // CreateDirectories also makes any missing parents. Its failure is returned unchanged, and
  // HideFolder's result is ignored.
  if (const platform::FileResult made = platform::CreateDirectories(place); !made) return made;
  // Seen or not, it works: a volume that keeps no attributes is no reason to refuse.
  platform::HideFolder(place);
  return platform::FileResult();
}

platform::FileResult MakeOwnFolder(const std::string& path) {
  // In one go with its place, which another copy may remove meanwhile as it finds it empty.
  if (const platform::FileResult made = platform::CreateDirectories(path); !made) return made;
  // The parent is the own place. Hiding it here too covers a place that CreateDirectories has just
  // made again.
  platform::HideFolder(core::ParentFolder(path));
  return platform::FileResult();
}

void RemoveOwnPlaceIfEmpty(const std::string& folder) {
  platform::RemoveEmptyFolder(OwnPlace(folder));
}

std::string OwnFolderName(const char* prefix, int product, uint32_t process) {
  // Example: prefix "staging_", product 2 and process 4812 give "staging_2_4812".
  // ParseOwnFolderName reads this form back.
  return std::string(prefix) + std::to_string(product) + "_" + std::to_string(process);
}

void DeleteStagingAfter(const StagingFolders& folders) {
  if (platform::PathExists(folders.previous)) return;
  DeleteTree(folders.staging);
  // Only a linked package's staging folder sits in the own place beside the link's target.
  // RemoveEmptyFolder drops that place only when nothing else is left in it.
  if (folders.linked) platform::RemoveEmptyFolder(core::ParentFolder(folders.staging));
}

void DeleteSetAside(const std::string& previous) {
  std::vector<platform::FolderEntry> left;
  platform::ListFolder(previous, &left);
  // Each entry goes through DeleteTree on its own, so an entry that is a link is removed as a
  // link. The emptied folder is deleted last.
  for (const platform::FolderEntry& item : left) DeleteTree(previous + "\\" + item.name);
  DeleteTree(previous);
}

void WaitForCleanUpsOf(int product) {
  CleanUps& cleanUps = PendingCleanUps();
  std::unique_lock<std::mutex> lock(cleanUps.mutex);
  // The predicate is checked again after every wake, so wake-ups meant for other products and
  // spurious ones keep the caller waiting.
  cleanUps.ended.wait(lock, [&] { return cleanUps.running[static_cast<size_t>(product)] == 0; });
}

void DiscardSetAside(int product, const std::string& setAside) {
  CleanUps& cleanUps = PendingCleanUps();
  {
    std::lock_guard<std::mutex> lock(cleanUps.mutex);
    // Without background mode the folder is deleted on the calling thread, and nothing is counted.
    if (!cleanUps.inBackground) {
      DeleteSetAside(setAside);
      return;
    }
  }
  // Moved into the thread and held until the deletion and the folder removal are done. It is
  // released just before the count drops.
  auto active = std::make_unique<ActiveInstall>(product);
  // Changes the product's count under the mutex and wakes every waiter. Each waiter then checks
  // its own product's count.
  const auto counted = [&cleanUps, product](int change) {
    std::lock_guard<std::mutex> lock(cleanUps.mutex);
    cleanUps.running[static_cast<size_t>(product)] += change;
    cleanUps.ended.notify_all();
  };
  // Counted before the folder takes the name that a waiting swap must find free.
  counted(1);
  const std::string place = core::ParentFolder(setAside);
  // For example "deleting_1_4812", placed beside the set-aside folder in the same place, so the
  // move is a rename.
  const std::string doomed =
      place + "\\" + OwnFolderName(kDeletingPrefix, product, platform::CurrentProcessId());
  // If the rename fails, the count is taken back first so that waiters are released. The folder is
  // then deleted at once under its old name.
  if (!platform::RenamePath(setAside, doomed)) {
    counted(-1);
    DeleteSetAside(setAside);
    return;
  }
  // The thread captures copies of the strings and the counting lambda. That lambda refers only to
  // the never-destroyed record, so nothing the thread uses lives in this call's frame.
  std::thread([product, place, doomed, counted, active = std::move(active)]() mutable {
    const auto started = std::chrono::steady_clock::now();
    DeleteTree(doomed);
    const std::string area = InstallLogArea(product);
    // If the path is still there after DeleteTree, the command did not finish the job. The rest
    // keeps its deleting name.
    if (platform::PathExists(doomed)) {
      core::LogWarning(area,
                       "the replaced version could not all be deleted; the next start "
                       "deletes the rest of " +
                           platform::NativePath(doomed));
    } else {
      core::LogInfo(area, "the replaced version deleted, in the background, in " +
                              core::MillisecondsSince(started));
    }
    // The install's lock may be gone already, and with it the last other file there.
    platform::RemoveEmptyFolder(place);
    active.reset();
    // Decremented last, so that WaitForCleanUpsOf returns only after all of this thread's work is
    // done.
    counted(-1);
  }).detach();
}

void DeleteReplacedInBackground(bool inBackground) {
  std::lock_guard<std::mutex> lock(PendingCleanUps().mutex);
  PendingCleanUps().inBackground = inBackground;
}

void WaitForCleanUps() {
  for (int product = 0; product < core::kProductCount; ++product) WaitForCleanUpsOf(product);
}

bool ParseOwnFolderName(const std::string& name, const char* prefix, int* product,
                        uint32_t* process) {
  const std::string start = prefix;
  if (name.compare(0, start.size(), start) != 0) return false;
  const std::string rest = name.substr(start.size());
  const size_t sep = rest.find('_');
  // Accepts only a single digit below kProductCount, an underscore, then 1 to 9 decimal digits, so
  // std::stoul cannot overflow. "previous_3_1234" gives 3 and 1234. "previous_12_5" (separator at
  // 2) and "previous_3_" are refused.
  if (sep != 1 || rest[0] < '0' || rest[0] >= '0' + core::kProductCount || sep + 1 >= rest.size() ||
      rest.find_first_not_of("0123456789", sep + 1) != std::string::npos ||
      rest.size() - sep - 1 > 9) {
    return false;
  }
  *product = rest[0] - '0';
  *process = static_cast<uint32_t>(std::stoul(rest.substr(sep + 1)));
  return true;
}

StagingFolders OwnStagingFolders(const std::string& community, int product) {
  const uint32_t self = platform::CurrentProcessId();
  StagingFolders folders;
  folders.home = community;
  folders.homeName = kProducts[product].packageFolder;
  const std::string live = community + "\\" + folders.homeName;
  // For a link to D:\Addons\pkg, home becomes D:\Addons and homeName becomes pkg.
  if (platform::IsLink(live)) {
    const std::string target = platform::ResolvedFolder(live);
    const size_t slash = target.find_last_of("\\/");
    // A link to a whole volume has no folder beside it: it is replaced as before.
    if (slash != std::string::npos && slash > 0 && slash + 1 < target.size() &&
        target[slash - 1] != ':') {
      folders.home = target.substr(0, slash);
      folders.homeName = target.substr(slash + 1);
      folders.linked = true;
    }
  }
  folders.staging = OwnPlace(folders.home) + "\\" + OwnFolderName(kStagingPrefix, product, self);
  // `previous` always lies in the Community folder's own place, because only the link itself moves
  // there. previousAtHome differs from it only for a linked package.
  folders.previous = OwnPlace(community) + "\\" + OwnFolderName(kPreviousPrefix, product, self);
  folders.previousAtHome =
      folders.linked ? OwnPlace(folders.home) + "\\" + OwnFolderName(kPreviousPrefix, product, self)
                     : folders.previous;
  return folders;
}

void ForEachLeftover(
    const std::string& place, const char* prefix,
    const std::function<void(int product, uint32_t process, const std::string& path)>& recover) {
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolder(place, &entries)) return;
  for (const platform::FolderEntry& entry : entries) {
    int product = 0;
    uint32_t process = 0;
    // Names of another form are skipped, and so are those for which ActiveHere reports the product
    // and process as active.
    if (!ParseOwnFolderName(entry.name, prefix, &product, &process) ||
        ActiveHere(product, process)) {
      continue;
    }
    // The lock is taken for each folder and released at the end of the iteration. A folder whose
    // lock is not obtained is left as it is.
    const RecoveryLock lock(product);
    if (lock.ok()) recover(product, process, place + "\\" + entry.name);
  }
}

void DeleteTree(const std::string& path) {
  // A link is removed itself and never followed, so the deletion does not reach the files it
  // points to.
  if (platform::IsLink(path)) {
    platform::RemoveLink(path);
    return;
  }
  // A missing path is skipped. The command's result is not returned, so callers that need to know
  // check PathExists afterwards.
  if (platform::PathExists(path)) RunCommand(DeleteTreeCommand(path), kDeleteLimitMs);
}

}  // namespace packages
