#include "packages/installed_index.h"

#include "core/json_util.h"
#include "core/log.h"
#include "core/state.h"
#include "packages/catalog.h"
#include "packages/outcome.h"
#include "platform/fs.h"

namespace packages {

namespace {

constexpr int kIndexFormat = 1;
// Far above any package's (a few thousand files a few hundred bytes each).
constexpr size_t kMaxIndexBytes = 64u << 20;

}  // namespace

std::string InstalledIndexPath(int product) {
  return core::CurrentCommunity() + "\\.orvane_index_" + kProducts[product].key + ".json";
}

InstalledIndex ReadInstalledIndex(int product) {
  std::string text;
  if (!platform::ReadFileBytes(InstalledIndexPath(product), &text)) return {};
  const std::optional<core::Json> parsed = core::ParseJsonDocument(text, kMaxIndexBytes);
  if (!parsed || !parsed->is_object() || parsed->value("format", 0) != kIndexFormat ||
      !parsed->contains("files") || !(*parsed)["files"].is_array()) {
    core::LogWarning(InstallLogArea(product),
                     "the installed files' index is unreadable: every "
                     "installed file is read");
    return {};
  }
  InstalledIndex index;
  for (const core::Json& row : (*parsed)["files"]) {
    if (!row.is_array() || row.size() != 4 || !row[0].is_string() || !row[1].is_number_unsigned() ||
        !row[2].is_number_unsigned() || !row[3].is_number_unsigned() ||
        row[3].get<uint64_t>() > UINT32_MAX) {
      core::LogWarning(InstallLogArea(product),
                       "the installed files' index is damaged: every "
                       "installed file is read");
      return {};
    }
    index[row[0].get<std::string>()] = {row[1].get<uint64_t>(), row[2].get<uint64_t>(),
                                        static_cast<uint32_t>(row[3].get<uint64_t>())};
  }
  return index;
}

void WriteInstalledIndex(int product, const std::vector<CheckedFile>& files) {
  core::Json rows = core::Json::array();
  for (const CheckedFile& file : files) {
    rows.push_back(core::Json::array({file.name, file.size, file.writeTime, file.crc}));
  }
  const core::Json index = {{"format", kIndexFormat}, {"files", std::move(rows)}};
  if (const platform::FileResult written =
          platform::ReplaceFileBytes(InstalledIndexPath(product), core::DumpJsonCompact(index));
      !written) {
    core::LogWarning(InstallLogArea(product),
                     "the installed files' index could not be written; the next update reads "
                     "every installed file");
    ForgetInstalledIndex(product);
  }
}

void ForgetInstalledIndex(int product) { platform::DeleteFileAt(InstalledIndexPath(product)); }

}  // namespace packages
