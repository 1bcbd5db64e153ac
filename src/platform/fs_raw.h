// Raw file handles under OutputFile; each platform folder defines them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

inline constexpr intptr_t kNoRawFile = -1;

intptr_t CreateRawForWrite(const std::string& path);
// An existing file cut to `offset` bytes, to go on writing there.
intptr_t OpenRawAt(const std::string& path, uint64_t offset);
bool WriteRaw(intptr_t file, const char* data, size_t size);
bool SeekRaw(intptr_t file, uint64_t offset);  // from the start
bool CloseRaw(intptr_t file);

}  // namespace platform
