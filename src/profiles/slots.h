// The glider tablet's eight profile slot files and the profile packages (.orvprofile)
// that carry one profile between machines.
#pragma once
#include <array>
#include <optional>
#include <string>

#include "core/json_util.h"

namespace profiles {

inline constexpr int kProfileSlots = 8;

// The tablet's work folder of the 2024 edition. %LOCALAPPDATA% is the Windows one; on
// Linux the AppData/Local folder of the 2024 edition's Proton prefix, else the user's data
// folder. Creates nothing.
std::string ProfileFolderPath();

// "<folder>\Profile_P<n>.dat", n from 1 to 8.
std::string ProfileSlotPath(int slot);

// The text after the first "NAME " line's keyword, trailing spaces and CRs removed; false
// when the file can't be read or has no NAME line.
bool ReadProfileName(const std::string& slotPath, std::string* name);

// The eight entries of the slot list: "Profile<n>:" and, for a named slot, " <name>".
std::array<std::string, kProfileSlots> ProfileListEntries();

struct ProfileResult {
  bool ok = false;
  std::string status;  // the line for the status bar
};

// Imports a package into the first free slot under a name no other slot uses.
ProfileResult ImportProfilePackage(const std::string& packagePath);

// The same for package text already in memory.
ProfileResult ImportProfileText(const std::string& text);

// The package object for a slot file's text (slot n from 1 to 8).
core::Json ProfilePackageFromSlotText(const std::string& slotText, int slot);

// The package for slot n, or the status text when there is none to export.
std::optional<core::Json> ProfilePackageForSlot(int slot, std::string* status);

// Writes the package pretty-printed with CR LF line breaks; false when it can't be written.
bool WriteProfilePackage(const std::string& path, const core::Json& package);

// The file name the save dialog proposes: the profile name + ".orvprofile", characters
// that file names can't hold replaced, at most 259 characters.
std::string ProposedExportFileName(const core::Json& package);

// Deletes slot n's file; false when there was nothing to delete or it failed.
bool DeleteProfileSlot(int slot);

}  // namespace profiles
