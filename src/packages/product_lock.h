// Who is installing a product: this process (ActiveInstall, for a scope), and any copy of
// the program (ProductLock, for the whole span of an install or a removal, the download
// included). Recovery asks both before it touches a folder that may be another run's.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/fs.h"

namespace packages {

// Marks a product's install (or the clean-up after one) as at work in this process for a
// scope: recovery then leaves its folders alone. (Installs of different products run at the
// same time, and a clean-up may still run when the next install of its product starts.)
class ActiveInstall {
 public:
  explicit ActiveInstall(int product);
  ~ActiveInstall();
  ActiveInstall(const ActiveInstall&) = delete;
  ActiveInstall& operator=(const ActiveInstall&) = delete;

 private:
  int product_;
};

// The lock that says a copy of the program is installing or removing a product, held for
// the whole span (the download included) in the Community folder it protects
// (".orvane\\lock_<key>"), so that every copy sees it whatever its temporary folder (another
// Windows account's, on a shared drive). Its holder deletes the file as it lets go, and the
// own place with it when that is empty: a refused install leaves nothing. The system releases
// the lock when that copy ends, however it ends, so a staging folder, a set-aside package or
// a partial download belongs to a running copy only while its product's lock is held.
class ProductLock {
 public:
  explicit ProductLock(int product);
  ~ProductLock();
  ProductLock(const ProductLock&) = delete;
  ProductLock& operator=(const ProductLock&) = delete;

  // Another copy of the program holds the product's lock.
  bool heldElsewhere() const { return result_.error() == platform::FileError::kInUse; }
  // Held here; else kInUse (held elsewhere) or why the lock file could not be made, which
  // refuses the install before anything changes: without it another copy couldn't tell.
  platform::FileResult result() const { return result_; }

 private:
  int product_;
  platform::FileLock lock_;
  platform::FileResult result_;
};

// "<community>\.orvane\lock_<key>".
std::string ProductLockPath(int product);

// This process has an install of the product at work, and `process` is this process.
bool ActiveHere(int product, uint32_t process);

// The product's lock for the recovery of one of its leftovers, held while that is put back
// or deleted, so that no copy of the program starts an install of the product meanwhile
// (in this process one that starts waits for it). When this process holds the lock already
// (an install at work here, whose own folders ActiveHere tells apart), it is no other's.
class RecoveryLock {
 public:
  explicit RecoveryLock(int product);
  RecoveryLock(const RecoveryLock&) = delete;
  RecoveryLock& operator=(const RecoveryLock&) = delete;

  // False when another copy of the program holds the lock (or it can't be made): the
  // leftover may be that copy's work and stays.
  bool ok() const { return ok_; }
  ~RecoveryLock();

 private:
  std::unique_lock<std::mutex> taking_;
  platform::FileLock lock_;
  bool ok_ = false;
};

}  // namespace packages
