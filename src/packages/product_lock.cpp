#include "packages/product_lock.h"

#include <array>
#include <mutex>

#include "core/state.h"
#include "core/text.h"
#include "packages/catalog.h"
#include "packages/own_folders.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace packages {

namespace {

std::mutex gActiveMutex;
// Held while a lock is taken, and while the recovery holds one: an install that starts in
// this process meanwhile waits rather than take the recovery's lock for another copy's.
std::mutex gTakingMutex;
std::array<int, core::kProductCount> gActive{};   // installs and clean-ups at work here
std::array<bool, core::kProductCount> gLocked{};  // this process holds the product's lock

platform::FileResult TakeLock(platform::FileLock* lock, int product) {
  const std::string path = ProductLockPath(product);
  platform::FileResult taken;
  // Another copy that lets go of its last lock removes the empty place: made again then.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (taken = MakeOwnPlace(core::ParentFolder(path)); !taken) return taken;
    if (taken = lock->TryLock(path); taken.error() != platform::FileError::kNotFound) break;
  }
  return taken;
}

void Release(platform::FileLock* lock) {
  if (!lock->held()) return;
  const std::string place = core::ParentFolder(lock->path());
  lock->ReleaseDeleting();
  platform::RemoveEmptyFolder(place);
}

}  // namespace

bool ActiveHere(int product, uint32_t process) {
  std::lock_guard<std::mutex> lock(gActiveMutex);
  return process == platform::CurrentProcessId() && gActive[static_cast<size_t>(product)] > 0;
}

RecoveryLock::RecoveryLock(int product) : taking_(gTakingMutex) {
  {
    std::lock_guard<std::mutex> lock(gActiveMutex);
    if (gLocked[static_cast<size_t>(product)]) {
      ok_ = true;
      return;
    }
  }
  ok_ = TakeLock(&lock_, product).ok();
}

RecoveryLock::~RecoveryLock() { Release(&lock_); }

ActiveInstall::ActiveInstall(int product) : product_(product) {
  std::lock_guard<std::mutex> lock(gActiveMutex);
  ++gActive[static_cast<size_t>(product_)];
}

ActiveInstall::~ActiveInstall() {
  std::lock_guard<std::mutex> lock(gActiveMutex);
  --gActive[static_cast<size_t>(product_)];
}

std::string ProductLockPath(int product) {
  return OwnPlace(core::CurrentCommunity()) + "\\lock_" + kProducts[product].key;
}

ProductLock::ProductLock(int product) : product_(product) {
  {
    std::lock_guard<std::mutex> taking(gTakingMutex);
    result_ = TakeLock(&lock_, product);
  }
  if (!result_) return;
  std::lock_guard<std::mutex> lock(gActiveMutex);
  gLocked[static_cast<size_t>(product_)] = true;
}

ProductLock::~ProductLock() {
  if (!lock_.held()) return;
  {
    std::lock_guard<std::mutex> lock(gActiveMutex);
    gLocked[static_cast<size_t>(product_)] = false;
  }
  Release(&lock_);
}

}  // namespace packages
