/*
 * Builds one product row's labels and flags from the installed version on disk, the newest and
 * not-served versions in the shared state (read together under its mutex), the product's busy
 * counter and any paused download. A busy row offers Pause, an idle paused row offers Resume, and
 * an idle row with a served newer version offers Update. A paused row also gets its kept share as
 * a percent, and an offered update gets its what's-new line.
 */
#include "packages/row_view.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "core/state.h"
#include "packages/catalog.h"
#include "packages/paused.h"
#include "packages/update_preview.h"

namespace packages {

RowView ComputeRowView(int product) {
  const bool installed = IsProductInstalled(product);
  const std::string inst = NormalizeVersion(ReadInstalledVersion(product));
  std::string newest;
  bool served;
  bool communityEmpty;
  {
    std::lock_guard<std::mutex> lock(core::gState.mutex);
    newest = NormalizeVersion(core::gState.newestVersions[product]);
    // The raw strings are compared before any normalizing: the newest version counts as served
    // only while it differs from the one noted as not served.
    served = core::gState.notServedVersions[product] != core::gState.newestVersions[product];
    communityEmpty = core::gState.community.empty();
  }
  // If either version is unknown, the row never counts as newer, so neither Update nor "New:" is
  // shown.
  const bool newer =
      installed && !newest.empty() && !inst.empty() && CompareVersions(newest, inst) == 1;
  // An update the server can't deliver yet is not offered (the install that found it said so).
  const bool update = newer && served;
  const bool idle = core::gState.busy[product].load() == 0;
  const bool paused = idle && IsDownloadPaused(product);

  RowView view;
  view.title = kProducts[product].displayName;
  // A newer version not served yet: Reinstall fetches whatever the server serves now.
  view.installShown = IsMainGlider(product) || !installed || newer || !idle || paused;
  view.installLabel = !idle    ? "Pause"
                      : paused ? "Resume"
                      : update ? (IsMainGlider(product) ? "Update Installation" : "Update")
                               : (installed ? "Reinstall" : "Install");
  // Pause is offered while the row downloads (the window enables it for a download line).
  view.installEnabled = idle;
  view.removeShown = installed;
  view.removeEnabled = idle;
  view.installedLine = !inst.empty()    ? "Installed: v" + inst
                       : installed      ? "Installed"
                       : communityEmpty ? "Community folder not set"
                                        : "";
  view.statusLine = paused           ? "Paused"
                    : newest.empty() ? ""
                    : newer          ? "New: v" + newest
                    : installed      ? "Up to date"
                                     : "Not installed";
  if (paused) {
    const std::optional<PausedAmount> amount = ReadPausedAmount(product);
    view.keptLine = PausedLine(amount);
    if (amount && amount->of > 0) {
      // The kept amount is capped at the total so the bar never passes 100. For example, 177 kept
      // of 202 gives 17700 / 202 = 87 by integer division.
      view.keptPercent = static_cast<int>(std::min(amount->kept, amount->of) * 100 / amount->of);
    }
  } else if (update && idle) {
    if (const std::optional<PreviewLine> preview = CurrentPreviewLine(product)) {
      view.whatsNew = "What's new: " + preview->headline + "\t" + preview->size;
    }
  }
  return view;
}

}  // namespace packages
