/*
 * Keeps a JSON index per product of the files an install wrote, so that a later update can take
 * their CRCs from it instead of reading each file again. WriteInstalledIndex records it after an
 * install, from the checked files and a fresh listing of the package. ReadInstalledIndex returns
 * it only if nothing about it is in doubt, and an empty index otherwise. ReadInstalledFiles lists
 * the package and takes a CRC from the index wherever IndexVouches agrees. It reads the rest in
 * one batch. ReusedStillHold lists the package again before files planned for reuse are relied on.
 */
#include "packages/installed_index.h"

#include <optional>

#include "core/json_util.h"
#include "core/log.h"
#include "core/state.h"
#include "core/text.h"
#include "packages/catalog.h"
#include "packages/outcome.h"
#include "packages/own_folders.h"
#include "packages/tree_check.h"
#include "packages/zip_archive.h"
#include "platform/fs.h"

namespace packages {

namespace {

// 2: the version, each file's identity and change time.
constexpr int kIndexFormat = 2;
// Far above any package's (a few thousand files a few hundred bytes each).
constexpr size_t kMaxIndexBytes = 64u << 20;

// Only unsigned integers pass, so a negative or fractional value marks the row as damaged.
bool IsCount(const core::Json& value) { return value.is_number_unsigned(); }

}  // namespace

std::string InstalledIndexPath(int product) {
  return OwnPlace(core::CurrentCommunity()) + "\\index_" + kProducts[product].key + ".json";
}

// Keys are the prefix and the relative path joined by '/', for example "pkg/Sub/a.bin". Folders
// are entries too, and a linked folder is recorded but not descended into. A folder that can't be
// listed adds nothing and reports nothing.
void ListInstalled(const std::string& folder, const std::string& prefix,
                   std::map<std::string, platform::FolderEntry>* files) {
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolder(folder, &entries)) return;
  for (platform::FolderEntry& entry : entries) {
    const std::string name = prefix + "/" + entry.name;
    // The recursion runs before the move below, which may empty entry.name.
    if (entry.isDirectory && !entry.isLink) ListInstalled(folder + "\\" + entry.name, name, files);
    (*files)[name] = std::move(entry);
  }
}

// An empty result means "no CRC is known", so the callers then read every file.
InstalledIndex ReadInstalledIndex(int product) {
  std::string text;
  if (!platform::ReadFileBytes(InstalledIndexPath(product), &text)) return {};
  const std::string area = InstallLogArea(product);
  const std::optional<core::Json> parsed = core::ParseJsonDocument(text, kMaxIndexBytes);
  if (!parsed || !parsed->is_object() || parsed->value("format", 0) != kIndexFormat ||
      !parsed->contains("files") || !(*parsed)["files"].is_array() ||
      !parsed->contains("version") || !(*parsed)["version"].is_string()) {
    core::LogWarning(area,
                     "the installed files' index is unreadable or of an older kind: every "
                     "installed file is read");
    return {};
  }
  const std::string version = (*parsed)["version"].get<std::string>();
  // A mismatch, such as after a manual update, means the recorded files may no longer be the
  // installed ones.
  if (NormalizeVersion(version) != NormalizeVersion(ReadInstalledVersion(product))) {
    core::LogInfo(area, "the installed files' index describes v" + core::LogField(version, 64) +
                            ", not the installed version: every installed file is read");
    return {};
  }
  const std::string package = kProducts[product].packageFolder;
  InstalledIndex index;
  for (const core::Json& row : (*parsed)["files"]) {
    // Each row is [name, size, writeTime, crc, fileId, changeTime], and the crc must fit in 32
    // bits. A single bad row, or a name outside the package, discards the whole index.
    if (!row.is_array() || row.size() != 6 || !row[0].is_string() || !IsCount(row[1]) ||
        !IsCount(row[2]) || !IsCount(row[3]) || row[3].get<uint64_t>() > UINT32_MAX ||
        !IsCount(row[4]) || !IsCount(row[5]) ||
        !IsSafeMemberName(row[0].get<std::string>(), package)) {
      core::LogWarning(area, "the installed files' index is damaged: every installed file is read");
      return {};
    }
    index[row[0].get<std::string>()] = {row[1].get<uint64_t>(), row[2].get<uint64_t>(),
                                        static_cast<uint32_t>(row[3].get<uint64_t>()),
                                        row[4].get<uint64_t>(), row[5].get<uint64_t>()};
  }
  return index;
}

// The size, write time, file identity and change time must all still match. A changed identity
// means the file was replaced, even if its size and time were kept.
bool IndexVouches(const IndexedFile& known, const platform::FolderEntry& now) {
  // A file whose identity or change time the platform can't tell is never vouched for.
  return !now.isDirectory && !now.isLink && !now.isSpecial && now.fileId != 0 &&
         now.changeTime != 0 && known.size == now.size && known.writeTime == now.writeTime &&
         known.fileId == now.fileId && known.changeTime == now.changeTime;
}

// Only files whose listed size and write time still equal what was checked are recorded. Any other
// file is left out, and the next update reads it.
void WriteInstalledIndex(int product, const std::vector<CheckedFile>& files) {
  const std::string package = kProducts[product].packageFolder;
  std::map<std::string, platform::FolderEntry> listed;
  ListInstalled(core::CurrentCommunity() + "\\" + package, package, &listed);
  core::Json rows = core::Json::array();
  for (const CheckedFile& file : files) {
    const auto found = listed.find(file.name);
    if (found == listed.end() || found->second.size != file.size ||
        found->second.writeTime != file.writeTime) {
      continue;
    }
    rows.push_back(core::Json::array({file.name, file.size, file.writeTime, file.crc,
                                      found->second.fileId, found->second.changeTime}));
  }
  const core::Json index = {{"format", kIndexFormat},
                            {"version", ReadInstalledVersion(product)},
                            {"files", std::move(rows)}};
  if (const platform::FileResult written =
          platform::ReplaceFileBytes(InstalledIndexPath(product), core::DumpJsonCompact(index));
      !written) {
    core::LogWarning(InstallLogArea(product),
                     "the installed files' index could not be written; the next update reads "
                     "every installed file");
    // The earlier index is deleted so that it does not stay on disk beside the new install.
    ForgetInstalledIndex(product);
  }
}

void ForgetInstalledIndex(int product) { platform::DeleteFileAt(InstalledIndexPath(product)); }

// The result is parallel to `written`, and every element stays default when nothing is installed.
// `out` receives the package listing.
std::vector<InstalledFile> ReadInstalledFiles(int product, bool installed, bool repair,
                                              const std::vector<const ZipEntry*>& written,
                                              const PhaseCallback& phase,
                                              std::map<std::string, platform::FolderEntry>* out) {
  std::vector<InstalledFile> files(written.size());
  if (!installed) return files;
  const std::string community = core::CurrentCommunity();
  const std::string package = kProducts[product].packageFolder;
  std::map<std::string, platform::FolderEntry>& listed = *out;
  ListInstalled(community + "\\" + package, package, &listed);
  // A repair reads everything: the user may have changed a file and kept its time.
  const InstalledIndex index = repair ? InstalledIndex() : ReadInstalledIndex(product);
  std::vector<size_t> candidates;
  std::vector<std::string> paths;
  for (size_t i = 0; i < written.size(); ++i) {
    const auto found = listed.find(written[i]->name);
    // Missing files, folders, links and special files stay not present and get no CRC.
    if (found == listed.end() || found->second.isDirectory || found->second.isLink ||
        found->second.isSpecial) {
      continue;
    }
    InstalledFile& file = files[i];
    file.present = true;
    file.size = found->second.size;
    file.writeTime = found->second.writeTime;
    // A size that differs already means the file must be written, so no CRC is needed.
    if (file.size != written[i]->size) continue;
    const auto known = index.find(written[i]->name);
    if (known != index.end() && IndexVouches(known->second, found->second)) {
      file.crc = known->second.crc;
      continue;
    }
    candidates.push_back(i);
    paths.push_back(community + "\\" + written[i]->name);
  }
  core::LogInfo(InstallLogArea(product),
                "installed files: " + std::to_string(written.size() - candidates.size()) +
                    " known from the index or absent, " + std::to_string(candidates.size()) +
                    " read" + (repair ? " (a repair reads every file)" : ""));
  // crcs[k] belongs to candidates[k]. An empty optional marks a file that could not be read, and
  // that file keeps no CRC.
  const std::vector<std::optional<uint32_t>> crcs =
      FileCrc32s(paths, [&phase](size_t done, size_t total) {
        if (phase)
          phase({core::InstallState::kChecking, "Checking installed files\u2026 " +
                                                    core::GroupedCount(done) + " of " +
                                                    core::GroupedCount(total)});
      });
  for (size_t k = 0; k < candidates.size(); ++k) files[candidates[k]].crc = crcs[k];
  return files;
}

// Each reused entry must still be a regular file of the archive's size. A write time that differs
// from the one seen when the plan was made forces a reread, and the CRC must then equal the
// archive's. Any miss returns false.
bool ReusedStillHold(int product, const std::vector<const ZipEntry*>& written,
                     const std::vector<InstalledFile>& installedFiles,
                     const std::vector<const ZipEntry*>& reuse, std::vector<CheckedFile>* checked) {
  const std::string community = core::CurrentCommunity();
  const std::string package = kProducts[product].packageFolder;
  std::map<std::string, platform::FolderEntry> now;
  ListInstalled(community + "\\" + package, package, &now);
  std::map<std::string, uint64_t> planned;
  for (size_t i = 0; i < written.size(); ++i) {
    // Names that are not in `written` map to 0 through operator[], so they are reread unless their
    // write time is 0.
    planned[written[i]->name] = installedFiles[i].writeTime;
  }
  for (const ZipEntry* entry : reuse) {
    const auto found = now.find(entry->name);
    if (found == now.end() || found->second.isDirectory || found->second.isLink ||
        found->second.size != entry->size) {
      return false;
    }
    uint32_t crc = entry->crc;
    if (found->second.writeTime != planned[entry->name] &&
        (!FileCrc32(community + "\\" + entry->name, &crc) || crc != entry->crc)) {
      return false;
    }
    // The current write time is recorded, so that a later index describes the file as it now is.
    checked->push_back({entry->name, entry->size, found->second.writeTime, entry->crc});
  }
  return true;
}

}  // namespace packages
