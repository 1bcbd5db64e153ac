// The program's version, as its window titles and its requests show it.
#pragma once

namespace core {

inline constexpr const char* kProgramVersion = "1.0.7";
inline constexpr const wchar_t* kWindowTitle = L"Orvane Installer v1.0.7";

}  // namespace core
