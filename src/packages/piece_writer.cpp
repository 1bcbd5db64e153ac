/*
 * Streams the bytes of one ranged request through a per-member state machine: local header, then
 * data, then the bytes after it. Feed moves position_ through the pieces, skips the gaps between
 * them, and builds a Member for the current piece. StartData checks the header and opens the file.
 * TakeData and EndData inflate or copy the data through Emit, which keeps the size and CRC-32.
 * CheckAfterData judges the trailing bytes before completed_ advances. Every failure goes through
 * Fail, which records the verdict and drops the member; after that, each Feed returns false.
 */
#include "packages/piece_writer.h"

#include <zlib.h>

#include <algorithm>

#include "packages/tree_check.h"

namespace packages {

namespace {

// Each member's OutputFile gets a 1 MiB buffer, and inflated output is written in 256 KiB chunks.
constexpr size_t kFileBuffer = 1 << 20;
constexpr size_t kInflateChunk = 256 * 1024;

// ZIP compression methods: 0 is stored and 8 is deflate. StartData refuses any other method as
// unreadable.
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;

}  // namespace

// The member being written: its header as it arrives, then its file and decompressor.
struct PieceWriter::Member {
  enum class Stage { kHeader, kData, kAfter };
  // kHeader collects the local header. kData spans dataStart to dataEnd. kAfter collects the bytes
  // up to piece.end.
  Stage stage = Stage::kHeader;
  std::string header;
  uint64_t dataStart = 0;
  uint64_t dataEnd = 0;
  std::string after;
  platform::OutputFile file{kFileBuffer};
  bool inflating = false;
  z_stream zip{};
  bool streamEnded = false;
  uint64_t written = 0;
  uint32_t crc = 0;
  std::unique_ptr<char[]> out;

  ~Member() {
    // inflating is set only after inflateInit2 succeeds, so a stream that never started is not
    // ended here.
    if (inflating) inflateEnd(&zip);
  }
};

PieceWriter::PieceWriter(std::vector<RangePiece> pieces, std::string staging)
    : pieces_(std::move(pieces)),
      staging_(std::move(staging)),
      position_(pieces_.empty() ? 0 : pieces_.front().start) {}

PieceWriter::~PieceWriter() = default;

bool PieceWriter::Fail(ArchiveVerdict verdict, platform::FileError error) {
  verdict_ = verdict;
  fileError_ = error;
  failed_ = true;
  // Resetting the member ends its inflater through ~Member.
  member_.reset();
  return false;
}

bool PieceWriter::StartData() {
  const RangePiece& piece = pieces_[completed_];
  const ZipEntry& entry = *piece.entry;
  uint64_t dataStart = 0;
  if (const ArchiveVerdict verdict = CheckLocalHeader(entry, member_->header, &dataStart);
      verdict != ArchiveVerdict::kSafe) {
    return Fail(verdict);
  }
  // The data and what may follow it must lie inside the piece.
  if (entry.compressedSize > piece.end - dataStart) return Fail(ArchiveVerdict::kHiddenData);
  member_->dataStart = dataStart;
  member_->dataEnd = dataStart + entry.compressedSize;
  const std::string path = staging_ + "\\" + entry.name;
  if (const platform::FileResult opened = member_->file.Open(path); !opened) {
    return Fail(ArchiveVerdict::kSafe, opened.error());
  }
  if (entry.method == kMethodDeflate) {
    // Negative window bits select raw deflate, since ZIP members carry no zlib header.
    if (inflateInit2(&member_->zip, -MAX_WBITS) != Z_OK) return Fail(ArchiveVerdict::kUnreadable);
    member_->inflating = true;
    member_->out = std::make_unique<char[]>(kInflateChunk);
  } else if (entry.method != kMethodStored) {
    return Fail(ArchiveVerdict::kUnreadable);
  }
  member_->stage = Member::Stage::kData;
  return true;
}

bool PieceWriter::Emit(const char* bytes, size_t length) {
  const ZipEntry& entry = *pieces_[completed_].entry;
  Member& m = *member_;
  // More than the directory promised is a lie whatever the rest says.
  if (length > entry.size - m.written) return Fail(ArchiveVerdict::kLocalMismatch);
  m.crc = Crc32(m.crc, bytes, length);
  m.written += length;
  if (const platform::FileResult written = m.file.Write(bytes, length); !written) {
    return Fail(ArchiveVerdict::kSafe, written.error());
  }
  return true;
}

bool PieceWriter::TakeData(const char* data, size_t size) {
  Member& m = *member_;
  if (!m.inflating) return Emit(data, size);
  // zlib's next_in is not const, but inflate only reads through it.
  m.zip.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  m.zip.avail_in = static_cast<uInt>(size);
  while (m.zip.avail_in > 0) {
    // Input left after Z_STREAM_END means the member's data runs on past its deflate stream.
    if (m.streamEnded) return Fail(ArchiveVerdict::kLocalMismatch);  // data past the end
    m.zip.next_out = reinterpret_cast<Bytef*>(m.out.get());
    m.zip.avail_out = static_cast<uInt>(kInflateChunk);
    const int rc = inflate(&m.zip, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) return Fail(ArchiveVerdict::kLocalMismatch);
    // Each pass writes at most 256 KiB of output before inflating on, so a highly compressed chunk
    // is written in several parts.
    if (!Emit(m.out.get(), kInflateChunk - m.zip.avail_out)) return false;
    m.streamEnded = rc == Z_STREAM_END;
  }
  return true;
}

bool PieceWriter::EndData() {
  const ZipEntry& entry = *pieces_[completed_].entry;
  Member& m = *member_;
  // Output the decompressor still holds; a stream that needs more input than the member
  // has is cut short.
  while (m.inflating && !m.streamEnded) {
    m.zip.next_in = nullptr;
    m.zip.avail_in = 0;
    m.zip.next_out = reinterpret_cast<Bytef*>(m.out.get());
    m.zip.avail_out = static_cast<uInt>(kInflateChunk);
    const int rc = inflate(&m.zip, Z_NO_FLUSH);
    const size_t produced = kInflateChunk - m.zip.avail_out;
    // Z_OK with neither input nor output means the stream needs more than the member had. Failing
    // here also keeps the loop from spinning.
    if ((rc != Z_OK && rc != Z_STREAM_END) || (rc == Z_OK && produced == 0)) {
      return Fail(ArchiveVerdict::kLocalMismatch);
    }
    if (!Emit(m.out.get(), produced)) return false;
    m.streamEnded = rc == Z_STREAM_END;
  }
  // Both the size and the CRC-32 must match the central entry before the file is closed.
  if (m.written != entry.size || m.crc != entry.crc) return Fail(ArchiveVerdict::kLocalMismatch);
  if (const platform::FileResult closed = m.file.Close(); !closed) {
    return Fail(ArchiveVerdict::kSafe, closed.error());
  }
  m.stage = Member::Stage::kAfter;
  return true;
}

bool PieceWriter::Feed(const char* data, size_t size) {
  while (size > 0 && !failed_) {
    if (completed_ == pieces_.size()) return true;  // the end of a merged request's last gap
    const RangePiece& piece = pieces_[completed_];
    if (position_ < piece.start) {  // a member between two wanted ones
      // Skips only up to the piece's start. For example, at position 500 with start 620 and 200
      // bytes in, 120 are skipped and 80 go to the header.
      const size_t skip = static_cast<size_t>(std::min<uint64_t>(size, piece.start - position_));
      data += skip;
      size -= skip;
      position_ += skip;
      continue;
    }
    if (!member_) member_ = std::make_unique<Member>();
    Member& m = *member_;
    size_t take = 0;
    switch (m.stage) {
      case Member::Stage::kHeader: {
        // A ZIP local header has a fixed 30-byte part. Only then can LocalHeaderLength add the
        // name and extra-field lengths stored in it, so the header arrives in two steps.
        const size_t wanted = m.header.size() < 30 ? 30 : LocalHeaderLength(m.header);
        take = std::min(size, wanted - m.header.size());
        // A header that would cross piece.end is refused before it is stored.
        if (position_ + take > piece.end) return Fail(ArchiveVerdict::kLocalMismatch);
        m.header.append(data, take);
        // Once the fixed part is in and the header is longer, the rest is gathered on the next
        // pass.
        if (m.header.size() == 30 && LocalHeaderLength(m.header) > 30) break;
        if (m.header.size() == LocalHeaderLength(m.header) && !StartData()) return false;
        break;
      }
      case Member::Stage::kData:
        // Stops exactly at dataEnd, so EndData runs at that boundary and the next bytes go to
        // kAfter.
        take = static_cast<size_t>(std::min<uint64_t>(size, m.dataEnd - position_));
        if (!TakeData(data, take)) return false;
        break;
      case Member::Stage::kAfter:
        take = static_cast<size_t>(std::min<uint64_t>(size, piece.end - position_));
        // Nothing longer than a data descriptor may follow the data.
        if (m.after.size() + take > 24) return Fail(ArchiveVerdict::kHiddenData);
        m.after.append(data, take);
        break;
    }
    data += take;
    size -= take;
    position_ += take;
    if (m.stage == Member::Stage::kData && position_ == m.dataEnd && !EndData()) return false;
    // When the data ends exactly at piece.end, this fires in the same pass with no trailing bytes,
    // for CheckAfterData to judge.
    if (m.stage == Member::Stage::kAfter && position_ == piece.end) {
      if (const ArchiveVerdict verdict = CheckAfterData(*piece.entry, m.after);
          verdict != ArchiveVerdict::kSafe) {
        return Fail(verdict);
      }
      member_.reset();
      ++completed_;
    }
  }
  return !failed_;
}

}  // namespace packages
