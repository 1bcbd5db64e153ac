/*
 * Writes ZIP archives by hand so that tests control every header field. Each member becomes a
 * local header followed by its uncompressed data, while its central directory entry is collected
 * aside. The directory and the end record are appended once all members are written.
 */
#include "support/zip_writer.h"

namespace testing_support {
namespace {

uint32_t Crc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    // Bitwise reflected CRC-32 as ZIP stores it. The mask 0u - (crc & 1u) is all ones when the low
    // bit is set and zero otherwise, so no branch is needed.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void Put16(std::string* out, uint32_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>((v >> 8) & 0xFF));
}

void Put32(std::string* out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

}  // namespace

std::string ExtraField(uint16_t id, const std::string& data) {
  std::string out;
  Put16(&out, id);
  Put16(&out, static_cast<uint32_t>(data.size()));
  return out + data;
}

std::string MakeZip(const std::vector<ZipMember>& members) {
  std::string out;
  std::string directory;
  size_t listed = 0;
  for (const ZipMember& m : members) {
    // The offset is taken before the local header is written, because the directory entry points
    // at that header. A 5-byte member named "a.txt" takes 30 + 5 + 5 = 40 bytes, so the next
    // member starts at 40.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const uint32_t crc = Crc32(m.data) ^ (m.badCrc ? 1u : 0u);
    const std::string& localName = m.localName.empty() ? m.name : m.localName;
    const uint32_t size = static_cast<uint32_t>(m.data.size());
    Put32(&out, 0x04034b50);
    Put16(&out, 20);  // version needed
    Put16(&out, 0);   // flags
    Put16(&out, 0);   // stored
    Put16(&out, 0);
    Put16(&out, 0x21);  // time, date
    Put32(&out, crc);
    Put32(&out, size);
    Put32(&out, size);
    Put16(&out, static_cast<uint32_t>(localName.size()));
    Put16(&out, static_cast<uint32_t>(m.localExtra.size()));
    out += localName + m.localExtra + m.data;
    // A hidden member's bytes stay in the archive, but it gets no directory entry and is not
    // counted in the end record.
    if (m.hidden) continue;
    ++listed;

    const bool isDir = !m.name.empty() && m.name.back() == '/';
    const uint32_t mode = m.symlink ? 0120777 : isDir ? 040755 : 0100644;
    Put32(&directory, 0x02014b50);
    Put16(&directory, (3 << 8) | 20);  // made by Unix
    Put16(&directory, 20);
    Put16(&directory, 0);
    Put16(&directory, 0);
    Put16(&directory, 0);
    Put16(&directory, 0x21);
    Put32(&directory, crc);
    Put32(&directory, size);
    Put32(&directory, size);
    Put16(&directory, static_cast<uint32_t>(m.name.size()));
    Put16(&directory, static_cast<uint32_t>(m.centralExtra.size()));
    Put16(&directory, 0);
    Put16(&directory, 0);
    Put16(&directory, 0);
    // External attributes hold the Unix mode in the high 16 bits, plus the MS-DOS directory bit
    // for names ending in '/'.
    Put32(&directory, (mode << 16) | (isDir ? 0x10 : 0));
    Put32(&directory, offset);
    directory += m.name + m.centralExtra;
  }
  const uint32_t directoryOffset = static_cast<uint32_t>(out.size());
  out += directory;
  Put32(&out, 0x06054b50);
  Put16(&out, 0);
  Put16(&out, 0);
  Put16(&out, static_cast<uint32_t>(listed));
  Put16(&out, static_cast<uint32_t>(listed));
  Put32(&out, static_cast<uint32_t>(directory.size()));
  Put32(&out, directoryOffset);
  Put16(&out, 0);
  return out;
}

}  // namespace testing_support
