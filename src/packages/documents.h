// Which file a documentation button of the main window opens, and what the user is told
// when it can't be opened.
#pragma once
#include <string>

namespace packages {

enum class Document { kGliderManual, kVu9050Manual, kHotkeys };

struct DocumentTarget {
  std::string path;         // the file to open; empty when there is none
  std::string folder;       // shown instead when no program opens `path` (the manuals)
  std::string missingText;  // when `path` is empty
  std::string failedText;   // when neither `path` nor `folder` could be opened
};

// Looks in the glider's package of the current Community folder.
DocumentTarget FindDocument(Document document);

}  // namespace packages
