// What the user interface keeps for the whole run beside the Installer state: fonts, the
// banner, the card outlines.
#pragma once
#include <windows.h>

#include <array>
#include <memory>
#include <vector>

#include "platform/win32/handles.h"
#include "ui/scale.h"

namespace Gdiplus {
class Bitmap;
class Image;
}  // namespace Gdiplus

namespace ui {

struct CardRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// The two fonts of one dpi.
struct UiFonts {
  int dpi;
  platform::win32::GdiObject<HFONT> normal;
  platform::win32::GdiObject<HFONT> bold;
};

struct UiState {
  HINSTANCE instance = nullptr;
  std::vector<std::unique_ptr<UiFonts>> fonts;
  std::unique_ptr<Gdiplus::Image> bannerImage;
  // The banner filtered once to the size it is drawn at.
  std::unique_ptr<Gdiplus::Bitmap> bannerScaled;
  WindowLayout login;
  WindowLayout main;
  // At 96 dpi, in the main window's client coordinates.
  std::array<CardRect, 3> cards;
  bool cardsReady = false;
};

extern UiState gUi;

// Control ids.
inline constexpr int IDC_USERNAME = 100;
inline constexpr int IDC_PASSWORD = 101;
inline constexpr int IDC_SIGN_IN = 102;
inline constexpr int IDC_LOGIN_STATUS = 103;
inline constexpr int IDC_ACCOUNT_LINK = 108;
inline constexpr int IDC_REMEMBER = 109;
inline constexpr int IDC_SIGNED_IN = 200;
inline constexpr int IDC_SIGN_OUT = 201;
inline constexpr int IDC_FOLDER = 202;
inline constexpr int IDC_BROWSE = 203;
inline constexpr int IDC_AUTO = 204;
inline constexpr int IDC_STATUS = 205;
inline constexpr int IDC_CLOSE = 207;
inline constexpr int IDC_DOWNLOAD_LIMIT = 208;
inline constexpr int IDC_ROW_BASE = 300;
inline constexpr int IDC_OPT_MEDIA = 400;
inline constexpr int IDC_OPT_TOWPLANE = 401;
inline constexpr int IDC_VOICE_BASE = 410;
inline constexpr int IDC_MEDIA_LIST = 500;
inline constexpr int IDC_MEDIA_REMOVE = 501;
inline constexpr int IDC_HOTKEYS = 502;
inline constexpr int IDC_PROFILE_LIST = 503;
inline constexpr int IDC_PROFILE_EXPORT = 504;
inline constexpr int IDC_PROFILE_DELETE = 505;
inline constexpr int IDC_MANUAL_GLIDER = 506;
inline constexpr int IDC_MANUAL_VU9050 = 507;
inline constexpr int IDC_LOG = 508;

// Row controls: IDC_ROW_BASE + 10 * product + one of these.
inline constexpr int kRowInstall = 0;
inline constexpr int kRowRemove = 1;
inline constexpr int kRowProgress = 2;
inline constexpr int kRowInstalled = 3;
inline constexpr int kRowStatus = 4;
inline constexpr int kRowTitle = 5;
inline constexpr int kRowWhatsNew = 6;

inline int RowId(int product, int part) { return IDC_ROW_BASE + 10 * product + part; }

// The vendor's web domain and account page, shown and opened by the login window.
inline constexpr const wchar_t* kVendorDomain = L"orvane.example";
inline constexpr const wchar_t* kAccountPage = L"https://orvane.example/my-account/";

}  // namespace ui
