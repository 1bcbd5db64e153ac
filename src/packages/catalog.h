// The three products, their installation status and their versions.
#pragma once
#include <string>

#include "core/state.h"

namespace packages {

struct ProductInfo {
  const char* displayName;    // UTF-8
  const char* key;            // the product's name on the server
  const char* packageFolder;  // directly inside the Community folder
  const char* manifestPath;   // relative to the Community folder
};

inline constexpr ProductInfo kProducts[core::kProductCount] = {
    {"Calyra 2 Glider (KRV-41-2)", "calyra", "voraruravovi-calyra2",
     "voraruravovi-calyra2\\manifest.json"},
    {"QVTR Airport \xE2\x80\x94 Brindlemoor", "qvtr", "voraruravovi-airport-qvtr-brindlemoor",
     "voraruravovi-airport-qvtr-brindlemoor\\manifest.json"},
    {"Nimbra T1 Sci-Fi Glider", "nimbra", "voraruravovi-nimbra-t1",
     "voraruravovi-nimbra-t1\\manifest.json"},
};

// Which product a row index names, where the code does something for one product only.
enum class Product { kCalyra = 0, kAirport = 1, kNimbra = 2 };
inline constexpr Product ProductAt(int index) { return static_cast<Product>(index); }
// The main glider: the only product with optional components and the user's custom media.
inline constexpr bool IsMainGlider(int index) { return ProductAt(index) == Product::kCalyra; }
// The sci-fi glider brings two airports of its own, in folders of no row.
inline constexpr bool HasExtraPackageFolders(int index) {
  return ProductAt(index) == Product::kNimbra;
}

// Folders of no row that go whenever the sci-fi glider is installed or removed.
inline constexpr const char* kExtraPackageFolders[] = {"voraruravovi-airport-zelk-gear-town",
                                                       "voraruravovi-airport-pyrn-skyhold"};

struct VoicePack {
  const char* folder;    // under the glider's sound folder, in NAV_Voices
  const char* language;  // the label beside its check box (UTF-8)
};

inline constexpr int kVoiceCount = 16;
inline constexpr VoicePack kVoicePacks[kVoiceCount] = {
    {"Great_Britain_Ada", "English"}, {"Germany_Seraphina", "German"},
    {"France_Celeste", "French"},     {"Spain_Elvira", "Spanish"},
    {"Italy_Isabella", "Italian"},    {"Russia_Ada", "Russian"},
    {"Czechoslovakia_Ada", "Czech"},  {"Poland_Ada", "Polish"},
    {"Netherlands_Lotte", "Dutch"},   {"Slovenia_Ada", "Slovenian"},
    {"Finland_Ada", "Finnish"},       {"Israel_Ada", "Hebrew"},
    {"China_Ada", "Chinese"},         {"Saudi_Arabia_Ada", "Arabic"},
    {"India_Ada", "Hindi"},           {"Japan_Ada", "Japanese"},
};

// True when the Community folder is set and holds the product's package folder.
bool IsProductInstalled(int product);

// The installed version from the package's manifest.json ("package_version", else
// "version"); empty when unknown.
std::string ReadInstalledVersion(int product);

// Digits and single inner dots only; all zeros is no version (empty).
std::string NormalizeVersion(const std::string& version);

// -1, 0 or 1 as normalised version `a` is older than, equal to or newer than `b`.
int CompareVersions(const std::string& a, const std::string& b);

}  // namespace packages
