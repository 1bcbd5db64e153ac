#include "packages/swap_in_place.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include "core/json_util.h"
#include "core/log.h"
#include "core/text.h"
#include "packages/staging.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace packages {

namespace {

const char* const kInPlacePrefix = ".orvane_inplace_";
// Written whole before the first file moves, renamed to kCommitted after the last: the
// recovery puts back what an uncommitted journal names and keeps what a committed one did.
const char* const kJournal = "journal.json";
const char* const kCommitted = "committed.json";
constexpr int kJournalFormat = 1;

core::Json JournalOf(const InPlaceChange& change) {
  core::Json put = core::Json::array();
  for (const auto& [path, added] : change.put) put.push_back({path, added});
  return {{"format", kJournalFormat},
          {"put", put},
          {"removed", change.removed},
          {"newFolders", change.newFolders},
          {"oldFolders", change.oldFolders}};
}

// The change a journal names; nullopt when it can't be read as one.
std::optional<InPlaceChange> ChangeOf(const std::string& journal) {
  std::string text;
  if (!platform::ReadFileBytes(journal, &text)) return std::nullopt;
  const std::optional<core::Json> json = core::ParseJsonDocument(text, 64u << 20);
  try {
    if (!json || json->value("format", 0) != kJournalFormat) return std::nullopt;
    InPlaceChange change;
    for (const core::Json& row : json->at("put")) {
      change.put.emplace_back(row.at(0).get<std::string>(), row.at(1).get<bool>());
    }
    change.removed = json->at("removed").get<std::vector<std::string>>();
    change.newFolders = json->at("newFolders").get<std::vector<std::string>>();
    change.oldFolders = json->at("oldFolders").get<std::vector<std::string>>();
    return change;
  } catch (const core::Json::exception&) {
    return std::nullopt;
  }
}

void DeleteFolderIfEmpty(const std::string& path) {
  std::vector<platform::FolderEntry> entries;
  if (platform::ListFolder(path, &entries) && entries.empty()) DeleteTree(path);
}

// Puts back what the journal's change moved: each replaced or removed file from `aside`, each
// added file deleted, the folders as they were. Every step looks at what is there, so it
// holds after a kill at any point of the swap, and after a kill of an earlier roll-back.
void RollBack(const std::string& community, const std::string& aside, const InPlaceChange& change) {
  const auto back = [&](const std::string& path) {
    const std::string from = aside + "\\" + path;
    if (!platform::PathExists(from)) return false;
    const std::string to = community + "\\" + path;
    platform::CreateDirectories(core::ParentFolder(to));
    platform::MoveFileReplacing(from, to);
    return true;
  };
  for (const auto& [path, added] : change.put) {
    if (!back(path) && added) platform::DeleteFileAt(community + "\\" + path);
  }
  for (const std::string& path : change.removed) back(path);
  for (const std::string& folder : change.oldFolders) {
    platform::CreateDirectories(community + "\\" + folder);
  }
  // Deepest first: a new folder inside another goes before it.
  for (auto folder = change.newFolders.rbegin(); folder != change.newFolders.rend(); ++folder) {
    DeleteFolderIfEmpty(community + "\\" + *folder);
  }
}

std::atomic<bool> gInPlace{true};
std::atomic<int> gStopAfter{-1};

}  // namespace

void SwapUpdatesInPlace(bool inPlace) { gInPlace = inPlace; }
bool SwapsInPlace() { return gInPlace; }
void StopSwapInPlaceAfter(int steps) { gStopAfter = steps; }

InstallOutcome SwapInPlace(int product, const std::string& community, const std::string& staging,
                           const InPlaceChange& change) {
  WaitForCleanUpsOf(product);
  const std::string folder =
      community + "\\" + OwnFolderName(kInPlacePrefix, product, platform::CurrentProcessId());
  const std::string aside = folder + "\\old";
  const auto failed = [&](platform::FileError error) {
    RollBack(community, aside, change);
    DeleteTree(folder);
    InstallOutcome outcome = Failed(InstallFailure::kReplaceFailed, true);
    outcome.fileError = error;
    return outcome;
  };
  // A test's kill: everything stays as it is, for the recovery.
  int steps = 0;
  const int stopAfter = gStopAfter.exchange(-1);
  const auto killed = [&] { return stopAfter >= 0 && steps++ >= stopAfter; };
  const InstallOutcome cut = Failed(InstallFailure::kReplaceFailed, true);

  DeleteTree(folder);
  if (const platform::FileResult made = platform::CreateDirectories(aside); !made) {
    return failed(made.error());
  }
  if (killed()) return cut;
  if (const platform::FileResult written = platform::ReplaceFileBytes(
          folder + "\\" + kJournal, core::DumpJsonPretty(JournalOf(change)));
      !written) {
    return failed(written.error());
  }
  const auto setAside = [&](const std::string& path) {
    const std::string backup = aside + "\\" + path;
    platform::CreateDirectories(core::ParentFolder(backup));
    return platform::RenamePath(community + "\\" + path, backup);
  };
  for (const std::string& path : change.newFolders) {
    if (killed()) return cut;
    if (const platform::FileResult made = platform::CreateDirectories(community + "\\" + path);
        !made) {
      return failed(made.error());
    }
  }
  for (const auto& [path, added] : change.put) {
    if (!added) {
      if (killed()) return cut;
      if (const platform::FileResult moved = setAside(path); !moved) return failed(moved.error());
    }
    if (killed()) return cut;
    if (const platform::FileResult moved =
            platform::RenamePath(staging + "\\" + path, community + "\\" + path);
        !moved) {
      return failed(moved.error());
    }
  }
  for (const std::string& path : change.removed) {
    if (killed()) return cut;
    if (const platform::FileResult moved = setAside(path); !moved) return failed(moved.error());
  }
  // Deepest first, and empty by now: their files went aside above.
  for (const std::string& path : change.oldFolders) {
    if (killed()) return cut;
    DeleteFolderIfEmpty(community + "\\" + path);
    if (platform::PathExists(community + "\\" + path)) {
      return failed(platform::FileError::kFailed);
    }
  }
  if (killed()) return cut;
  if (const platform::FileResult committed =
          platform::RenamePath(folder + "\\" + kJournal, folder + "\\" + kCommitted);
      !committed) {
    return failed(committed.error());
  }
  if (killed()) return cut;
  core::LogInfo(InstallLogArea(product), "swapped in place: " + std::to_string(change.put.size()) +
                                             " file(s) put, " +
                                             std::to_string(change.removed.size()) + " removed");
  DiscardSetAside(product, community, folder);
  return InstallOutcome();
}

void RecoverInPlaceSwaps(const std::string& community) {
  ForEachLeftover(community, kInPlacePrefix, [&](int, uint32_t, const std::string& folder) {
    const std::string journal = folder + "\\" + kJournal;
    const std::optional<InPlaceChange> change = ChangeOf(journal);
    if (!change && platform::PathExists(journal)) {
      // Written whole or not at all, so never seen; kept rather than guessed at.
      core::LogWarning("recovery", "an update in place left a journal that can't be read: " +
                                       platform::NativePath(journal) + " is kept");
      return;
    }
    core::LogWarning("recovery", "an update in place cut short left " + folder +
                                     (change ? ": putting back what it replaced"
                                             : ": its change was done or not begun; deleting it"));
    if (change) RollBack(community, folder + "\\old", *change);
    DeleteTree(folder);
  });
}

}  // namespace packages
