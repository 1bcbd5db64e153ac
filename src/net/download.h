// A download into a file that continues where an earlier attempt stopped (a cut
// connection, a killed program, a Pause), pinned to the version it began with.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "net/range_session.h"
#include "net/transport.h"

namespace net {

// Percentage received, bytes received, bytes announced, and of the received bytes those
// that were already in the file when this transfer started (a download that continues).
// Called on the downloading thread.
using ProgressCallback = std::function<void(int, uint64_t, uint64_t, uint64_t)>;

// GET `path` with the session token of the Installer state and write a 200 reply's body
// to `outputPath`. Returns 200, the other status (no file is created), kTransportFailed,
// kFileWriteFailed (a partly written file is left for the caller), or kDownloadIncomplete
// when the server announced a length and the connection ended before it (the partial
// file is deleted), or kNoSpaceForDownload when the announced length is more than the
// output's drive has free (nothing is written). `announced` receives the announced length.
int DownloadToFile(const std::string& path, const std::string& outputPath,
                   ProgressCallback progress, uint64_t* announced = nullptr);

// The note kept beside a partial download ("<partial>.meta"): which remote file the bytes
// are the start of.
std::string DownloadNotePath(const std::string& partialPath);

// DownloadToFile for a file that may already hold the start of the download from an
// earlier attempt (a cut connection, a killed program, a restart of the machine). When the
// note beside it names the same remote file, only the missing bytes are asked for
// ("Range" with "If-Range"): a 206 whose Content-Range continues the file appends to it; a
// 200 (the remote file changed, or the server ignores ranges) starts over. The first
// reply's ETag, Last-Modified and length are noted beside the file. A transfer cut short
// returns kDownloadIncomplete and, when the server gave what a later attempt needs to
// continue safely (a length and a validator), keeps the file and its note; a failure
// before any reply (kTransportFailed) or another status keeps them too. Other results as
// DownloadToFile. The caller deletes the file and the note when it is done with them.
// With `tail` and nothing to continue, the file's tail is asked for first (TailRequest).
int DownloadResumable(const std::string& path, const std::string& partialPath,
                      ProgressCallback progress, uint64_t* announced = nullptr,
                      TailRequest* tail = nullptr);

}  // namespace net
