// Raw file handles under OutputFile; each platform folder defines them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/fs.h"

namespace platform {

inline constexpr intptr_t kNoRawFile = -1;

intptr_t CreateRawForWrite(const std::string& path);
// An existing file cut to `offset` bytes, to go on writing there.
intptr_t OpenRawAt(const std::string& path, uint64_t offset);
bool WriteRaw(intptr_t file, const char* data, size_t size);
bool SeekRaw(intptr_t file, uint64_t offset);  // from the start
bool CloseRaw(intptr_t file);

// The test seams of fs.h, for each platform's operations: a fault injected into the next
// name change (true, with `*result` its failure), and the writes and names a power cut
// would lose.
bool NameChangeFault(FileResult* result);
void NoteUnflushedWrite(const std::string& path);
void NoteFlushed(const std::string& path);
// `durable`: the new name survives a power cut by itself (a write-through rename); else it
// does once FlushFolder flushes the folder it is in.
void NoteRenamed(const std::string& from, const std::string& to, bool durable);
void NoteFolderFlushed(const std::string& path);
void NoteDeleted(const std::string& path);

}  // namespace platform
