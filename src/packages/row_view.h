// What a product row shows, computed from the Installer state, the file system and what's
// new of the offered update. The window only applies it to its controls.
#pragma once
#include <string>

namespace packages {

struct RowView {
  std::string title;
  std::string installLabel;
  bool installShown = true;
  bool installEnabled = true;
  bool removeShown = false;
  bool removeEnabled = true;
  std::string installedLine;
  std::string statusLine;
  // What's new of the offered update, "<headline>\t<size>"; empty while none is known.
  std::string whatsNew;
  // A paused download, where its bar was: how much of it is kept ("Paused – 177 of 202 MB
  // kept") over a bar filled to that share.
  std::string keptLine;
  int keptPercent = 0;
};
RowView ComputeRowView(int product);

}  // namespace packages
