// The program's version, as its window titles, its requests and its version resource show
// it. The build reads ORVANE_VERSION from this file: it is the one place to change.
#pragma once

#define ORVANE_VERSION "1.0.7"

namespace core {

inline constexpr const char* kProgramVersion = ORVANE_VERSION;
inline constexpr const wchar_t* kWindowTitle = L"Orvane Installer v" ORVANE_VERSION;

}  // namespace core
