/*
 * Picks the file a documentation button opens and the messages shown when it is missing or can't
 * be opened. A target's path is set only when that file exists.
 */
#include "packages/documents.h"

#include "core/glider_layout.h"
#include "core/state.h"
#include "platform/fs.h"

namespace packages {

DocumentTarget FindDocument(Document document) {
  DocumentTarget target;
  const std::string community = core::CurrentCommunity();
  // Without a Community folder only missingText is filled, and path stays empty.
  if (community.empty()) {
    target.missingText = "Set your MSFS Community folder first.";
    return target;
  }
  // The hotkey page gets no folder, so failedText here speaks only of opening the file.
  if (document == Document::kHotkeys) {
    const std::string page = core::glider::PackagePath(community, core::glider::kHotkeyPage);
    if (platform::PathExists(page)) target.path = page;
    target.missingText = "Hotkey bindings file not found \xE2\x80\x94 install Calyra 2 first.";
    target.failedText = "Could not open file. Try installing a PDF reader or web browser.";
    return target;
  }
  // Any document but the hotkey page is a manual, and manuals always get their documentation
  // folder to open instead.
  const bool isGlider = document == Document::kGliderManual;
  const std::string folder = core::glider::PackagePath(community, core::glider::kDocumentation);
  const std::string manual = folder + (isGlider ? "\\Calyra2_Manual.pdf" : "\\VU9050_Manual.pdf");
  if (platform::PathExists(manual)) target.path = manual;
  target.folder = folder;
  target.missingText = std::string(isGlider ? "Calyra 2" : "VU9050") +
                       " manual not found. Reinstall Calyra 2 to get the latest manuals.";
  target.failedText =
      "No PDF reader found. Opening folder \xE2\x80\x94 double-click the PDF to open with your "
      "browser.";
  return target;
}

}  // namespace packages
