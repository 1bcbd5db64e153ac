/*
 * Moves profiles between the tablet's slot files and JSON profile packages. A slot file is text: a
 * header, a NAME line, then PAGE, ELEM and ENDPAGE groups, and END. Import checks the package's
 * format tag, takes the first slot whose file does not exist and turns every page into lines
 * before anything is written; then it picks a name no other slot holds. Export reads the lines
 * back into a package object, grouping ELEM lines under the latest PAGE line. Every path comes
 * from ProfileSlotPath, so import, export, listing and deletion all agree on the folder
 * LocalAppData resolves.
 */
#include "profiles/slots.h"

#include "core/glider_layout.h"

#include <vector>

#include "core/community.h"
#include "core/state.h"
#include "core/text.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "profiles/numbers.h"

namespace profiles {

namespace {

constexpr const char* kFormat = "orvane-calyra2-profile";
constexpr const char* kParseError = "Invalid .orvprofile file (JSON parse error).";
// Longer configuration text on an ELEM line is dropped on export and the element keeps no config.
constexpr size_t kMaxConfigText = 4095;
// Eight slots of tablet pages are some kilobytes; a package far larger is no profile.
constexpr size_t kMaxPackageBytes = 8u << 20;

std::string TrimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
  return std::string(line);
}

// Each line loses trailing spaces and carriage returns, so keyword matches and names are not
// affected by CR LF files.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::string_view line : core::SplitLines(text)) lines.push_back(TrimLineEnd(line));
  return lines;
}

bool StartsWith(const std::string& line, const char* keyword) {
  return line.rfind(keyword, 0) == 0;
}

// The first NAME line wins; "NAME " followed by nothing gives an empty name and still returns
// true.
bool FirstName(const std::string& text, std::string* name) {
  for (const std::string& line : Lines(text)) {
    if (StartsWith(line, "NAME ")) {
      *name = line.substr(5);
      return true;
    }
  }
  return false;
}

// Bytes that are not UTF-8 become U+FFFD, so that a name or configuration from a hand
// edited file can still be written as JSON.
std::string ValidUtf8(const std::string& text) { return WideToUtf8(Utf8ToWide(text)); }

// The simulator's own AppData\Local when the Community folder lies in its Proton prefix;
// else %LOCALAPPDATA% where Windows (or Wine) sets it; else the 2024 edition's under
// Proton, else the user's data folder.
std::string LocalAppData() {
  const std::string proton = core::ProtonLocalAppData(core::CurrentCommunity());
  if (!proton.empty()) return proton;
  const std::string expanded = platform::ExpandEnvironment("%LOCALAPPDATA%");
  // A '%' left in the result is taken to mean the variable was not set and was not expanded.
  if (expanded.find('%') == std::string::npos) return expanded;
  const std::string pfx =
      core::FindProtonPrefix(core::SteamLibraries(core::SteamRoots()), core::kSteamApp2024);
  if (!pfx.empty()) return platform::HostPath(pfx + "/drive_c/users/steamuser/AppData/Local");
  return platform::UserDataFolder();
}

// A missing key gives the fallback and succeeds; a present value that is not a number fails the
// whole import.
bool ReadNumber(const core::Json& element, const char* key, double fallback, double* out) {
  const auto it = element.find(key);
  if (it == element.end()) {
    *out = fallback;
    return true;
  }
  if (!it->is_number()) return false;
  *out = it->get<double>();
  return true;
}

// The PAGE, ELEM and ENDPAGE lines of a package's pages; false when a member can't be
// read as its type. Nothing is written before the whole package has passed.
bool PageLines(const core::Json& root, std::vector<std::string>* lines) {
  const auto pages = root.find("pages");
  // A missing or null "pages", or an empty array, gives a profile with no pages; a non-empty array
  // or any other type fails.
  if (pages == root.end() || pages->is_null()) return true;
  if (pages->is_array()) return pages->empty();
  if (!pages->is_object()) return false;
  for (const auto& [pageKey, page] : pages->items()) {
    if (!page.is_object()) continue;
    // Keys are read by their leading digits, so "page_3" gives 3 and "page_3x" also gives 3. A key
    // without the prefix, or one without digits, gives page 0.
    const int pageNumber = pageKey.rfind("page_", 0) == 0 ? LeadingInt(pageKey.substr(5)) : 0;
    for (const auto& [subKey, elements] : page.items()) {
      const int subNumber = subKey.rfind("sub_", 0) == 0 ? LeadingInt(subKey.substr(4)) : 0;
      lines->push_back("PAGE " + std::to_string(pageNumber) + " " + std::to_string(subNumber));
      // A sub-page whose value is not an array still writes PAGE and ENDPAGE with no ELEM lines
      // between them.
      if (elements.is_array()) {
        for (const core::Json& element : elements) {
          if (!element.is_object()) return false;
          double type, x, y, w, h;
          // Width and height default to 10 and the rest to 0. All five are written with FormatG,
          // so 12.5 stays "12.5" and 1234567 becomes "1.23457e+06".
          if (!ReadNumber(element, "type", 0, &type) || !ReadNumber(element, "x", 0, &x) ||
              !ReadNumber(element, "y", 0, &y) || !ReadNumber(element, "w", 10, &w) ||
              !ReadNumber(element, "h", 10, &h)) {
            return false;
          }
          const auto config = element.find("config");
          const std::string configText = config != element.end() && config->is_object()
                                             ? core::DumpJsonCompact(*config)
                                             : "{}";
          lines->push_back("ELEM " + FormatG(type) + " " + FormatG(x) + " " + FormatG(y) + " " +
                           FormatG(w) + " " + FormatG(h) + " " + configText);
        }
      }
      lines->push_back("ENDPAGE");
    }
  }
  return true;
}

// Step 7 of an import: a name that none of the other slots holds.
std::string UniqueName(const std::string& wanted, int chosenSlot) {
  // The base drops trailing digits and then one space: "Glide 3" gives "Glide". An all-digit name
  // such as "42" would give an empty base, so the name itself is kept.
  std::string base = wanted;
  while (!base.empty() && base.back() >= '0' && base.back() <= '9') base.pop_back();
  if (!base.empty() && base.back() == ' ') base.pop_back();
  if (base.empty()) base = wanted;

  const auto holds = [&](int slot, const std::string& name) {
    std::string other;
    return slot != chosenSlot && ReadProfileName(ProfileSlotPath(slot), &other) && other == name;
  };
  int counter = 1;
  bool clash = false;
  // The counter starts at 1 and rises once per other slot that holds the wanted name. If slot 2
  // holds "Glide", the first try is "Glide 2".
  for (int slot = 1; slot <= kProfileSlots; ++slot) {
    if (holds(slot, wanted)) {
      ++counter;
      clash = true;
    }
  }
  if (!clash) return wanted;
  std::string name = base + " " + std::to_string(counter);
  for (int slot = 1; slot <= kProfileSlots; ++slot) {
    if (holds(slot, name)) {
      name = base + " " + std::to_string(++counter);
      // Setting slot to 0 lets the loop's ++slot restart at slot 1. Each restart raises the
      // counter and at most eight slots can clash, so the loop ends.
      slot = 0;  // scan again from slot 1
    }
  }
  return name;
}

}  // namespace

std::string ProfileFolderPath() { return LocalAppData() + "\\" + core::glider::kProfileFolder; }

std::string ProfileSlotPath(int slot) {
  return ProfileFolderPath() + "\\Profile_P" + std::to_string(slot) + ".dat";
}

bool ReadProfileName(const std::string& slotPath, std::string* name) {
  std::string text;
  return platform::ReadFileBytes(slotPath, &text) && FirstName(text, name);
}

std::array<std::string, kProfileSlots> ProfileListEntries() {
  std::array<std::string, kProfileSlots> entries;
  for (int slot = 1; slot <= kProfileSlots; ++slot) {
    std::string& label = entries[slot - 1];
    label = "Profile" + std::to_string(slot) + ":";
    std::string name;
    // A slot named "[del]" is listed like an unnamed one.
    if (ReadProfileName(ProfileSlotPath(slot), &name) && !name.empty() && name != "[del]") {
      label += " " + name;
    }
  }
  return entries;
}

ProfileResult ImportProfilePackage(const std::string& packagePath) {
  std::string text;
  uint64_t size = 0;
  // The size check runs before the file is read; if the size can't be found, the read goes ahead
  // anyway.
  if (platform::FileSize(packagePath, &size) && size > kMaxPackageBytes) {
    return {false, kParseError};
  }
  if (!platform::ReadFileBytes(packagePath, &text))
    return {false, "Failed to open .orvprofile file."};
  return ImportProfileText(text);
}

ProfileResult ImportProfileText(const std::string& text) {
  const std::optional<core::Json> root = core::ParseJsonDocument(text, kMaxPackageBytes);
  if (!root) return {false, kParseError};
  const auto format = root->is_object() ? root->find("format") : root->end();
  if (!root->is_object() || format == root->end() || *format != kFormat) {
    return {false, "Not a valid .orvprofile file."};
  }

  platform::CreateDirectories(ProfileFolderPath());
  int slot = 1;
  while (slot <= kProfileSlots && platform::PathExists(ProfileSlotPath(slot))) ++slot;
  if (slot > kProfileSlots) return {false, "All 8 profile slots are full. Remove one first."};

  std::string name;
  std::vector<std::string> pageLines;
  // The name defaults to "Imported". Pages are converted here, before the file is written, so a
  // bad element leaves the slot untouched.
  if (!core::LookupString(*root, "name", "Imported", &name) || !PageLines(*root, &pageLines)) {
    return {false, kParseError};
  }
  // One NAME line holds the whole name.
  for (char& c : name) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  name = UniqueName(name, slot);

  // The ENDPAGE lines come from PageLines, and END closes the file.
  std::string file = "# Calyra2 Profile v3\nVERSION 3\nNAME " + name + "\n";
  for (const std::string& line : pageLines) file += line + "\n";
  file += "END\n";
  if (!core::WriteTextFile(ProfileSlotPath(slot), file))
    return {false, "Failed to write .dat file."};
  return {true, "Imported '" + name + "' to slot P" + std::to_string(slot) +
                    ". Restart flight or switch profiles in sim."};
}

core::Json ProfilePackageFromSlotText(const std::string& slotText, int slot) {
  core::Json package = core::Json::object();
  package["format"] = kFormat;
  package["version"] = 1;
  package["device"] = "Calyra2-KRV-41-2";
  package["orientation"] = "Landscape";
  package["exported"] = "";
  std::string name;
  package["name"] =
      FirstName(slotText, &name) ? ValidUtf8(name) : "Profile " + std::to_string(slot);

  core::Json pages = core::Json::object();
  core::Json elements = core::Json::array();
  int page = -1;
  int sub = -1;
  // Only a group that has a page number and at least one element is stored. A later group with the
  // same page and sub replaces the earlier one.
  const auto storeGroup = [&] {
    if (page < 0 || elements.empty()) return;
    core::Json& pageObject = pages["page_" + std::to_string(page)];
    if (!pageObject.is_object()) pageObject = core::Json::object();
    pageObject["sub_" + std::to_string(sub)] = elements;
  };
  for (const std::string& line : Lines(slotText)) {
    if (StartsWith(line, "PAGE ")) {
      storeGroup();
      elements = core::Json::array();
      std::string_view rest = std::string_view(line).substr(4);
      // The line after "PAGE" still starts with a space, which ScanInt skips. The sub is read only
      // when a page number was read; otherwise page and sub keep their earlier values.
      if (ScanInt(&rest, &page)) ScanInt(&rest, &sub);
    } else if (StartsWith(line, "ELEM ")) {
      double numbers[5] = {0, 0, 0, 0, 0};
      std::string config;
      std::string_view rest = std::string_view(line).substr(4);
      int read = 0;
      while (read < 5 && ScanDouble(&rest, &numbers[read])) ++read;
      if (read == 5) {
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
          rest.remove_prefix(1);
        if (rest.size() <= kMaxConfigText) config = std::string(rest);
      }
      core::Json element = {{"type", numbers[0]},
                            {"x", numbers[1]},
                            {"y", numbers[2]},
                            {"w", numbers[3]},
                            {"h", numbers[4]}};
      // An empty or "{}" configuration leaves out the config key. Text that does not parse as JSON
      // gives an empty object.
      if (!config.empty() && config != "{}") {
        const std::optional<core::Json> parsed = core::ParseJsonDocument(ValidUtf8(config));
        element["config"] = parsed ? *parsed : core::Json::object();
      }
      elements.push_back(std::move(element));
    }
  }
  storeGroup();
  package["pages"] = std::move(pages);
  package["sourceProfileIndex"] = slot;
  return package;
}

std::optional<core::Json> ProfilePackageForSlot(int slot, std::string* status) {
  const std::string path = ProfileSlotPath(slot);
  if (!platform::PathExists(path)) {
    *status = "That profile slot is empty.";
    return std::nullopt;
  }
  std::string text;
  if (!platform::ReadFileBytes(path, &text)) {
    *status = "Cannot read .dat file.";
    return std::nullopt;
  }
  return ProfilePackageFromSlotText(text, slot);
}

bool WriteProfilePackage(const std::string& path, const core::Json& package) {
  return core::WriteTextFile(path, core::DumpJsonPretty(package));
}

std::string ProposedExportFileName(const core::Json& package) {
  std::string name = package.value("name", std::string()) + ".orvprofile";
  for (char& c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Control characters and the characters Windows forbids in file names become '_'. Bytes of
    // multi-byte UTF-8 characters are all 0x80 or above and are kept.
    if (u < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) c = '_';
  }
  // A file name holds at most 259 UTF-16 units on Windows; the cut counts them on every
  // platform and never splits a character.
  const std::string valid = WideToUtf8(Utf8ToWide(name));
  size_t units = 0;
  size_t end = 0;
  while (end < valid.size()) {
    size_t next = end + 1;
    while (next < valid.size() && (static_cast<unsigned char>(valid[next]) & 0xC0) == 0x80) ++next;
    const size_t more = Utf16Length(std::string_view(valid).substr(end, next - end));
    // A character outside the Basic Multilingual Plane takes two UTF-16 units. If only one unit is
    // left, the name stops before that character rather than splitting it.
    if (units + more > 259) break;
    units += more;
    end = next;
  }
  return valid.substr(0, end);
}

bool DeleteProfileSlot(int slot) { return platform::DeleteFileAt(ProfileSlotPath(slot)).ok(); }

}  // namespace profiles
