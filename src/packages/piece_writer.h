// Writes the members of one ranged request into a staging folder as the request's bytes
// pass: each local header checked against its central entry, the data inflated (or stored)
// with its size and CRC-32 checked, the bytes after it checked. Bytes between pieces are
// skipped. Nothing is held in memory beyond one member's header and a buffer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "packages/range_plan.h"
#include "packages/zip_archive.h"
#include "platform/fs.h"

namespace packages {

class PieceWriter {
 public:
  PieceWriter(std::vector<RangePiece> pieces, std::string staging);
  ~PieceWriter();
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;

  // The request's bytes in order, from `pieces[0].start`. False once anything failed.
  bool Feed(const char* data, size_t size);
  // How many pieces are written and checked whole.
  size_t completed() const { return completed_; }
  // Why it failed: kSafe with a file error when the staging folder could not be written.
  ArchiveVerdict verdict() const { return verdict_; }
  platform::FileError fileError() const { return fileError_; }

 private:
  struct Member;
  bool Fail(ArchiveVerdict verdict, platform::FileError error = platform::FileError::kOk);
  bool StartData();
  bool TakeData(const char* data, size_t size);
  bool Emit(const char* bytes, size_t length);
  bool EndData();

  std::vector<RangePiece> pieces_;
  std::string staging_;
  uint64_t position_;
  size_t completed_ = 0;
  ArchiveVerdict verdict_ = ArchiveVerdict::kSafe;
  platform::FileError fileError_ = platform::FileError::kOk;
  bool failed_ = false;
  std::unique_ptr<Member> member_;
};

}  // namespace packages
