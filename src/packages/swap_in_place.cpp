#include "packages/swap_in_place.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "core/glider_layout.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/text.h"
#include "packages/catalog.h"
#include "packages/exclusions.h"
#include "packages/installed_index.h"
#include "packages/own_folders.h"
#include "packages/tree_check.h"
#include "packages/zip_archive.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace packages {

// The journal's rules, which the swap and the recovery both keep:
// 1. Every file the swap moves in is on the disk (flushed) before the journal is written,
//    and the journal is written whole and flushed before the first name changes.
// 2. The journal names paths relative to the Community folder, each inside the product's
//    own package folder. The recovery refuses any other journal, and any leftover it can't
//    trust (a link where a folder or a file of the swap's should be, a file with a second
//    name), and leaves it as it is: it never follows a link and never deletes through one.
// 3. An old file leaves the package only into the swap's folder ("old"), and that folder
//    goes only once every old file is back (a roll-back) or after the commit.
// 4. The commit renames the journal to committed.json, after the folders whose entries the
//    swap changed are flushed; after it the old files are only ever deleted.
// 5. A roll-back that can't finish (a file held open by another program) keeps the journal
//    and every old file not yet back, and the next recovery goes on with it.

namespace {

const char* const kJournal = "journal.json";
const char* const kCommitted = "committed.json";
// An unreadable journal once the user was told of it.
const char* const kUnreadableSeen = "journal.unreadable";
const char* const kAside = "old";
constexpr int kJournalFormat = 1;
constexpr size_t kMaxJournalBytes = 64u << 20;

// A file another program holds open (an antivirus scanner reading what just arrived, the
// simulator) is often free again within moments: a move is tried again for about a second.
constexpr int kInUseTries = 10;
constexpr std::chrono::milliseconds kInUseWait{100};

template <typename Step>
platform::FileResult Retried(const Step& step) {
  platform::FileResult result = step();
  for (int tries = 1; result.error() == platform::FileError::kInUse && tries < kInUseTries;
       ++tries) {
    std::this_thread::sleep_for(kInUseWait);
    result = step();
  }
  return result;
}

core::Json JournalOf(int product, const InPlaceChange& change) {
  core::Json put = core::Json::array();
  for (const auto& [path, added] : change.put) put.push_back({path, added});
  return {{"format", kJournalFormat},
          {"package", kProducts[product].packageFolder},
          {"put", put},
          {"removed", change.removed},
          {"newFolders", change.newFolders},
          {"oldFolders", change.oldFolders}};
}

// The change a journal names; nullopt when it can't be read as one.
std::optional<InPlaceChange> ChangeOf(const std::string& journal, std::string* package) {
  std::string text;
  if (!platform::ReadFileBytes(journal, &text)) return std::nullopt;
  const std::optional<core::Json> json = core::ParseJsonDocument(text, kMaxJournalBytes);
  try {
    if (!json || !json->is_object() || json->value("format", 0) != kJournalFormat) {
      return std::nullopt;
    }
    InPlaceChange change;
    for (const core::Json& row : json->at("put")) {
      change.put.emplace_back(row.at(0).get<std::string>(), row.at(1).get<bool>());
    }
    change.removed = json->at("removed").get<std::vector<std::string>>();
    change.newFolders = json->at("newFolders").get<std::vector<std::string>>();
    change.oldFolders = json->at("oldFolders").get<std::vector<std::string>>();
    // Journals of the first format name no package: their paths alone say it.
    *package = json->value("package", std::string());
    return change;
  } catch (const core::Json::exception&) {
    return std::nullopt;
  }
}

// Why the recovery must not act on a journal's change, or empty when it may: every path a
// plain relative path inside the product's package folder, each named once, nothing on
// the way to it a link, and every old file kept a plain file with one name.
std::string UntrustedReason(int product, const std::string& package, const std::string& community,
                            const std::string& aside, const InPlaceChange& change) {
  const std::string own = kProducts[product].packageFolder;
  if (!package.empty() && package != own) return "it names another product's package";
  if (platform::KindOf(community + "\\" + own).isLink) return "the package folder is a link";
  const platform::PathKind asideKind = platform::KindOf(aside);
  if (asideKind.exists && !asideKind.isDirectory) return "its folder of old files is a link";
  std::set<std::string> files;
  std::set<std::string> folders;
  const auto inside = [&own](const std::string& path) {
    return path.size() > own.size() + 1 && IsSafeMemberName(path, own) && path.back() != '/';
  };
  const auto fileOk = [&](const std::string& path) -> std::string {
    if (!inside(path)) return "a path outside the package: " + core::LogField(path, 300);
    if (!files.insert(path).second) return "a path named twice: " + core::LogField(path, 300);
    if (!NoLinkOnTheWay(community, path))
      return "a link on the way to " + core::LogField(path, 300);
    if (!NoLinkOnTheWay(aside, path)) {
      return "a link among the old files: " + core::LogField(path, 300);
    }
    if (platform::KindOf(aside + "\\" + path).exists && !IsOwnPlainFile(aside, path)) {
      return "an old file that is not a plain file of its own: " + core::LogField(path, 300);
    }
    return "";
  };
  for (const auto& [path, added] : change.put) {
    if (std::string why = fileOk(path); !why.empty()) return why;
  }
  for (const std::string& path : change.removed) {
    if (std::string why = fileOk(path); !why.empty()) return why;
  }
  for (const std::vector<std::string>* list : {&change.newFolders, &change.oldFolders}) {
    for (const std::string& path : *list) {
      if (!inside(path) || !folders.insert(path).second) {
        return "a folder outside the package: " + core::LogField(path, 300);
      }
      if (!NoLinkOnTheWay(community, path))
        return "a link on the way to " + core::LogField(path, 300);
    }
  }
  return "";
}

// One call, no process: an update that leaves out many option folders removes each at once.
void DeleteFolderIfEmpty(const std::string& path) { platform::RemoveEmptyFolder(path); }

// A step of a roll-back that did not happen: the old file still waits in the swap's folder
// (or a file of the new version is still in the package).
struct Unrestored {
  std::string path;
  platform::FileError error;
};

// Puts back what the journal's change moved: each replaced or removed file from `aside`, each
// added file deleted, the folders as they were. Every step looks at what is there, so it
// holds after a kill at any point of the swap, and after a kill of an earlier roll-back.
// Returns the steps that failed; their old files stay in `aside`.
std::vector<Unrestored> RollBack(const std::string& community, const std::string& aside,
                                 const InPlaceChange& change) {
  std::vector<Unrestored> left;
  const auto note = [&left](const std::string& path, platform::FileResult result) {
    if (!result && result.error() != platform::FileError::kNotFound) {
      left.push_back({path, result.error()});
    }
  };
  const auto back = [&](const std::string& path) {
    const std::string from = aside + "\\" + path;
    if (!platform::KindOf(from).exists) return false;
    const std::string to = community + "\\" + path;
    platform::CreateDirectories(core::ParentFolder(to));
    const platform::FileResult moved =
        Retried([&] { return platform::MoveFileReplacing(from, to); });
    // Not found here is the old file gone from the swap's folder while we looked: no loss.
    if (!moved) left.push_back({path, moved.error()});
    return true;
  };
  for (const auto& [path, added] : change.put) {
    if (back(path) || !added) continue;
    const std::string put = community + "\\" + path;
    if (platform::KindOf(put).exists)
      note(path, Retried([&] { return platform::DeleteFileAt(put); }));
  }
  for (const std::string& path : change.removed) back(path);
  for (const std::string& folder : change.oldFolders) {
    note(folder, platform::CreateDirectories(community + "\\" + folder));
  }
  // Deepest first: a new folder inside another goes before it.
  for (auto folder = change.newFolders.rbegin(); folder != change.newFolders.rend(); ++folder) {
    DeleteFolderIfEmpty(community + "\\" + *folder);
  }
  return left;
}

// Rolls back and says how it ended: the swap's folder goes once nothing of the old version
// waits in it; else it stays with its journal for the next recovery, and every step that
// failed is logged.
std::vector<Unrestored> RollBackAndLog(const std::string& area, const std::string& community,
                                       const std::string& folder, const InPlaceChange& change) {
  std::vector<Unrestored> left = RollBack(community, folder + "\\" + kAside, change);
  for (const Unrestored& step : left) {
    core::LogWarning(
        area, "could not put back " + platform::NativePath(community + "\\" + step.path) + " (" +
                  platform::FileErrorName(step.error) + "): the previous version's file stays in " +
                  platform::NativePath(folder) + " until it can be");
  }
  if (left.empty()) DeleteTree(folder);
  return left;
}

std::atomic<bool> gInPlace{true};
std::atomic<int> gStopAfter{-1};

// What the last recovery left waiting, by product: the first file a roll-back could not put
// back, or a journal that can't be read (then the swap's folder).
struct Waiting {
  std::string path;
  bool unreadable = false;
};
std::mutex gWaitingMutex;
std::map<int, Waiting> gWaiting;

void NoteWaiting(int product, Waiting waiting) {
  std::lock_guard<std::mutex> lock(gWaitingMutex);
  gWaiting[product] = std::move(waiting);
}

std::optional<Waiting> WaitingFor(int product) {
  std::lock_guard<std::mutex> lock(gWaitingMutex);
  const auto found = gWaiting.find(product);
  if (found == gWaiting.end()) return std::nullopt;
  return found->second;
}

// The folders whose entries a swap changes: the parents of every path it moves.
std::set<std::string> ParentsOf(const std::string& base, const InPlaceChange& change) {
  std::set<std::string> parents;
  const auto add = [&](const std::string& path) {
    parents.insert(core::ParentFolder(base + "\\" + path));
  };
  for (const auto& [path, added] : change.put) add(path);
  for (const std::vector<std::string>* paths :
       {&change.removed, &change.newFolders, &change.oldFolders}) {
    for (const std::string& path : *paths) add(path);
  }
  return parents;
}

// The user's custom media of the main glider, by member path: the swap carries it over, so
// an update in place leaves it alone.
std::vector<std::string> MediaPaths(int product) {
  std::vector<std::string> paths;
  if (!IsMainGlider(product)) return paths;
  for (std::string media : {core::glider::kSoundCustomMedia, core::glider::kWaveCustomMedia}) {
    std::replace(media.begin(), media.end(), '\\', '/');
    paths.push_back(std::string(kProducts[product].packageFolder) + "/" + media);
  }
  return paths;
}

bool Below(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

size_t Depth(const std::string& path) { return std::count(path.begin(), path.end(), '/'); }

}  // namespace

void SwapUpdatesInPlace(bool inPlace) { gInPlace = inPlace; }
bool SwapsInPlace() { return gInPlace; }
void StopSwapInPlaceAfter(int steps) { gStopAfter = steps; }

void NoteLeftoverInUse(int product, const std::string& path) { NoteWaiting(product, {path}); }

InstallOutcome RefusedWhileRollBackPending(int product) {
  const std::optional<Waiting> waiting = WaitingFor(product);
  if (!waiting || waiting->unreadable) return InstallOutcome();
  InstallOutcome pending = Failed(InstallFailure::kRollBackPending);
  pending.path = waiting->path;
  return pending;
}

InstallOutcome RefusedOverAnUnreadableJournal(int product) {
  if (InstallOutcome pending = RefusedWhileRollBackPending(product); !pending.ok()) return pending;
  const std::optional<Waiting> waiting = WaitingFor(product);
  if (!waiting) return InstallOutcome();
  // Said once: the journal is set apart as seen, and the next install reads every installed
  // file (no index vouches for any), so that it repairs whatever the cut swap left mixed.
  const std::string area = InstallLogArea(product);
  if (const platform::FileResult seen = platform::RenamePath(
          waiting->path + "\\" + kJournal, waiting->path + "\\" + kUnreadableSeen);
      !seen) {
    core::LogWarning(area, std::string("the unreadable journal could not be set apart (") +
                               platform::FileErrorName(seen.error()) + ")");
  }
  ForgetInstalledIndex(product);
  {
    std::lock_guard<std::mutex> lock(gWaitingMutex);
    gWaiting.erase(product);
  }
  InstallOutcome refused = Failed(InstallFailure::kSwapRecordUnreadable);
  refused.path = waiting->path;
  return refused;
}

void ForgetUnreadableJournals(const std::string& community, int product) {
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolder(OwnPlace(community), &entries)) return;
  for (const platform::FolderEntry& entry : entries) {
    int owner = 0;
    uint32_t process = 0;
    const std::string folder = OwnPlace(community) + "\\" + entry.name;
    if (!entry.isLink && ParseOwnFolderName(entry.name, kInPlacePrefix, &owner, &process) &&
        owner == product && IsOwnPlainFile(folder, kUnreadableSeen)) {
      core::LogInfo(InstallLogArea(product),
                    "the package is whole again: " + platform::NativePath(folder) +
                        ", kept for its unreadable journal, is deleted");
      DeleteTree(folder);
    }
  }
}

std::optional<InPlaceChange> InPlaceChangeOf(
    int product, const std::map<std::string, platform::FolderEntry>& listed,
    const std::vector<ZipEntry>& entries, const std::vector<const ZipEntry*>& written,
    const std::vector<RangeRequest>& requests, const std::vector<std::string>& exclusions) {
  const std::string package = kProducts[product].packageFolder;
  // Only the custom media there is: the swap carries over what exists.
  std::vector<std::string> media;
  for (const std::string& folder : MediaPaths(product)) {
    const auto found = listed.find(folder);
    if (found != listed.end() && found->second.isDirectory) media.push_back(folder);
  }
  const auto inMedia = [&media](const std::string& path) {
    return std::any_of(media.begin(), media.end(), [&path](const std::string& folder) {
      return path == folder || Below(path, folder) || Below(folder, path);
    });
  };
  std::set<std::string> newFiles;
  std::set<std::string> newFolders;
  for (const ZipEntry* entry : written) newFiles.insert(entry->name);
  for (const ZipEntry& entry : entries) {
    if (IsExcludedMember(entry.name, exclusions)) continue;
    std::string path = entry.name;
    if (entry.IsDirectory()) path = path.substr(0, path.find_last_not_of('/') + 1);
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      if (slash > package.size()) newFolders.insert(path.substr(0, slash));
    }
    if (entry.IsDirectory() && path.size() > package.size()) newFolders.insert(path);
  }
  InPlaceChange change;
  std::set<std::string> oldFolders;
  for (const auto& [path, entry] : listed) {
    if (entry.isLink || entry.isSpecial) return std::nullopt;
    if (inMedia(path)) continue;
    if (entry.isDirectory) {
      if (newFiles.count(path)) return std::nullopt;
      oldFolders.insert(path);
    } else if (newFolders.count(path)) {
      return std::nullopt;
    } else if (!newFiles.count(path)) {
      change.removed.push_back(path);
    }
  }
  for (const RangeRequest& request : requests) {
    for (const RangePiece& piece : request.pieces) {
      if (inMedia(piece.entry->name)) return std::nullopt;
      change.put.emplace_back(piece.entry->name, !listed.count(piece.entry->name));
    }
  }
  for (const std::string& folder : newFolders) {
    if (!oldFolders.count(folder) && !inMedia(folder)) change.newFolders.push_back(folder);
  }
  for (const std::string& folder : oldFolders) {
    if (!newFolders.count(folder)) change.oldFolders.push_back(folder);
  }
  // New folders outside in (a parent before its child), old ones inside out.
  const auto shallower = [](const std::string& a, const std::string& b) {
    return Depth(a) != Depth(b) ? Depth(a) < Depth(b) : a < b;
  };
  std::sort(change.newFolders.begin(), change.newFolders.end(), shallower);
  std::sort(change.oldFolders.begin(), change.oldFolders.end(),
            [&shallower](const std::string& a, const std::string& b) { return shallower(b, a); });
  return change;
}

InstallOutcome SwapInPlace(int product, const std::string& community, const std::string& staging,
                           const InPlaceChange& change) {
  WaitForCleanUpsOf(product);
  const std::string area = InstallLogArea(product);
  const std::string folder = OwnPlace(community) + "\\" +
                             OwnFolderName(kInPlacePrefix, product, platform::CurrentProcessId());
  const std::string aside = folder + "\\" + kAside;
  const auto failed = [&](const std::string& path, platform::FileError error) {
    core::LogWarning(area, "the swap in place stopped at " +
                               platform::NativePath(community + "\\" + path) + " (" +
                               platform::FileErrorName(error) + "): putting everything back");
    const std::vector<Unrestored> left = RollBackAndLog(area, community, folder, change);
    if (left.empty()) {
      InstallOutcome outcome = Failed(InstallFailure::kReplaceFailed, true);
      outcome.fileError = error;
      return outcome;
    }
    NoteWaiting(product, {community + "\\" + left.front().path});
    InstallOutcome outcome = Failed(InstallFailure::kRollBackPending, false);
    outcome.fileError = left.front().error;
    outcome.path = community + "\\" + left.front().path;
    return outcome;
  };
  // A test's kill: everything stays as it is, for the recovery.
  int steps = 0;
  const int stopAfter = gStopAfter.exchange(-1);
  const auto killed = [&] { return stopAfter >= 0 && steps++ >= stopAfter; };
  const InstallOutcome cut = Failed(InstallFailure::kReplaceFailed, true);

  // The new files' bytes reach the disk before anything names them: a power cut after the
  // commit must not leave them holding zeros.
  std::vector<std::string> staged;
  for (const auto& [path, added] : change.put) staged.push_back(staging + "\\" + path);
  if (const platform::FileResult flushed = FlushFiles(staged); !flushed) {
    // A file that can't be opened for writing (read-only) can't be flushed on Windows;
    // the swap goes on, as every install did before it flushed anything.
    core::LogWarning(area, std::string("the new files could not all be flushed to the disk (") +
                               platform::FileErrorName(flushed.error()) + ")");
  }

  DeleteTree(folder);
  if (const platform::FileResult made = platform::CreateDirectories(aside); !made) {
    DeleteTree(folder);
    InstallOutcome outcome = Failed(InstallFailure::kCannotWriteCommunity, true);
    outcome.fileError = made.error();
    return outcome;
  }
  if (killed()) return cut;
  if (const platform::FileResult written = platform::ReplaceFileBytes(
          folder + "\\" + kJournal, core::DumpJsonPretty(JournalOf(product, change)));
      !written) {
    DeleteTree(folder);
    InstallOutcome outcome = Failed(InstallFailure::kCannotWriteCommunity, true);
    outcome.fileError = written.error();
    return outcome;
  }
  platform::FlushFolder(folder);
  const auto setAside = [&](const std::string& path) {
    const std::string backup = aside + "\\" + path;
    platform::CreateDirectories(core::ParentFolder(backup));
    return Retried([&] { return platform::RenamePath(community + "\\" + path, backup); });
  };
  for (const std::string& path : change.newFolders) {
    if (killed()) return cut;
    if (const platform::FileResult made = platform::CreateDirectories(community + "\\" + path);
        !made) {
      return failed(path, made.error());
    }
  }
  for (const auto& [path, added] : change.put) {
    if (!added) {
      if (killed()) return cut;
      if (const platform::FileResult moved = setAside(path); !moved) {
        return failed(path, moved.error());
      }
    }
    if (killed()) return cut;
    const std::string from = staging + "\\" + path;
    const std::string to = community + "\\" + path;
    if (const platform::FileResult moved = Retried([&] { return platform::RenamePath(from, to); });
        !moved) {
      return failed(path, moved.error());
    }
  }
  for (const std::string& path : change.removed) {
    if (killed()) return cut;
    if (const platform::FileResult moved = setAside(path); !moved) {
      return failed(path, moved.error());
    }
  }
  // Deepest first, and empty by now: their files went aside above.
  for (const std::string& path : change.oldFolders) {
    if (killed()) return cut;
    DeleteFolderIfEmpty(community + "\\" + path);
    if (platform::PathExists(community + "\\" + path)) {
      return failed(path, platform::FileError::kExists);
    }
  }
  // The new names and the old files' in the swap's folder are durable before the commit.
  std::set<std::string> changedFolders = ParentsOf(community, change);
  const std::set<std::string> asideFolders = ParentsOf(aside, change);
  changedFolders.insert(asideFolders.begin(), asideFolders.end());
  for (const std::string& changed : changedFolders) {
    if (platform::IsDirectory(changed)) platform::FlushFolder(changed);
  }
  if (killed()) return cut;
  if (const platform::FileResult committed = Retried([&] {
        return platform::RenamePath(folder + "\\" + kJournal, folder + "\\" + kCommitted);
      });
      !committed) {
    return failed(kProducts[product].packageFolder, committed.error());
  }
  platform::FlushFolder(folder);
  if (killed()) return cut;
  core::LogInfo(area, "swapped in place: " + std::to_string(change.put.size()) + " file(s) put, " +
                          std::to_string(change.removed.size()) + " removed");
  // Left where it was, it is in the new version as a swap would carry it over.
  for (const std::string& media : MediaPaths(product)) {
    if (platform::IsDirectory(community + "\\" + media)) {
      core::LogInfo(area, "custom media carried over: " + media);
    }
  }
  DiscardSetAside(product, folder);
  return InstallOutcome();
}

void ForgetPendingRollBacks() {
  std::lock_guard<std::mutex> lock(gWaitingMutex);
  gWaiting.clear();
}

void RecoverInPlaceSwap(const std::string& community, int product, const std::string& folder) {
  const platform::PathKind kind = platform::KindOf(folder);
  if (kind.isLink || !kind.isDirectory) {
    core::LogWarning("recovery", "left as it is, never followed: " + platform::NativePath(folder) +
                                     " is not a folder of an update in place");
    return;
  }
  const std::string journal = folder + "\\" + kJournal;
  const platform::PathKind journalKind = platform::KindOf(journal);
  if (journalKind.exists && !journalKind.isFile) {
    core::LogWarning("recovery", "left as it is: the journal " + platform::NativePath(journal) +
                                     " is not a plain file");
    return;
  }
  std::string package;
  const std::optional<InPlaceChange> change = ChangeOf(journal, &package);
  if (!change && journalKind.exists) {
    // Written whole or not at all, so never seen; kept rather than guessed at, and the
    // next install of the product says so before it goes over the package.
    core::LogWarning("recovery", "an update in place left a journal that can't be read: " +
                                     platform::NativePath(journal) + " is kept");
    NoteWaiting(product, {folder, /*unreadable=*/true});
    return;
  }
  if (!change && platform::KindOf(folder + "\\" + kUnreadableSeen).exists) {
    return;  // the user was told; it goes once an install has made the package whole
  }
  if (const std::string why =
          change ? UntrustedReason(product, package, community, folder + "\\" + kAside, *change)
                 : std::string();
      !why.empty()) {
    core::LogWarning("recovery", "left as it is, not trusted: " + platform::NativePath(journal) +
                                     " (" + why + ")");
    return;
  }
  if (!change) {
    core::LogWarning("recovery", "an update in place cut short left " + folder +
                                     ": its change was done or not begun; deleting it");
    DeleteTree(folder);
    return;
  }
  core::LogWarning("recovery", "an update in place cut short left " + folder +
                                   ": putting back what it replaced");
  const std::vector<Unrestored> left = RollBackAndLog("recovery", community, folder, *change);
  if (!left.empty()) NoteWaiting(product, {community + "\\" + left.front().path});
}

}  // namespace packages
