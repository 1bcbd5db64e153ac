/*
 * Draws the main window's header, its card outlines and the owner-drawn parts of each product row:
 * the action buttons, the progress bar and the what's-new line. MainWndProc sends WM_PAINT to
 * PaintMainWindow and routes WM_DRAWITEM to the Draw functions. Layout units are scaled to the
 * window's dpi through Scaled. The banner image, its size-keyed scaled copy, the card rectangles
 * and the cardsReady flag are shared through gUi. An Update button takes its colour from the tick
 * count each time it is drawn, so the main window's timer repaints animate it.
 */
#include "ui/painting.h"

#include <objidl.h>

#include <gdiplus.h>

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <memory>
#include <string>
#include <utility>

#include "platform/win32/handles.h"
#include "ui/look.h"
#include "ui/scale.h"
#include "ui/ui_state.h"

namespace ui {
namespace {

using platform::win32::GdiObject;
using platform::win32::Selected;

constexpr COLORREF kTrack = RGB(50, 50, 55);
constexpr COLORREF kFill = RGB(70, 130, 220);
constexpr COLORREF kUpdateBorder = RGB(200, 160, 40);
// Text on the bar's empty track, and dark text for light faces: each at least 4.5 : 1
// against what lies behind it.
constexpr COLORREF kTrackText = RGB(215, 215, 220);
constexpr COLORREF kDarkText = RGB(20, 20, 20);

// Relative luminance, as contrast ratios are defined on it.
double Luminance(COLORREF colour) {
  const auto channel = [](int value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(GetRValue(colour)) + 0.7152 * channel(GetGValue(colour)) +
         0.0722 * channel(GetBValue(colour));
}

// Order-free and never below 1. White against black gives 1.05 / 0.05 = 21.
double ContrastRatio(COLORREF a, COLORREF b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// White or dark text, whichever reads better on the face: the pulse runs from blue to yellow.
COLORREF ReadableTextOn(COLORREF face) {
  const COLORREF white = RGB(255, 255, 255);
  return ContrastRatio(white, face) >= ContrastRatio(kDarkText, face) ? white : kDarkText;
}

// Runs a 1500 ms cycle with t rising from 0 to 1 and back. At 375 ms, t = 0.5, giving RGB(162,
// 172, 130). At 750 ms, t = 1, giving RGB(255, 215, 40).
COLORREF PulseColour() {
  float t = static_cast<float>(GetTickCount64() % 1500) / 1500.0f;
  if (t >= 0.5f) t = 1 - t;
  t = 2 * t;
  return RGB(static_cast<int>(70 + 185 * t) & 0xFF, static_cast<int>(130 + 85 * t) & 0xFF,
             static_cast<int>(220 - 180 * t) & 0xFF);
}

void DrawRoundedCard(Gdiplus::Graphics& graphics, Gdiplus::Pen& pen, const CardRect& card,
                     int arc) {
  // An empty or inverted card draws nothing.
  if (card.right <= card.left || card.bottom <= card.top) return;
  Gdiplus::GraphicsPath path;
  // Corners go clockwise from the top left; arc is each corner's diameter, and CloseFigure joins
  // the straight edges.
  path.AddArc(card.left, card.top, arc, arc, 180, 90);
  path.AddArc(card.right - arc, card.top, arc, arc, 270, 90);
  path.AddArc(card.right - arc, card.bottom - arc, arc, arc, 0, 90);
  path.AddArc(card.left, card.bottom - arc, arc, arc, 90, 90);
  path.CloseFigure();
  graphics.DrawPath(&pen, &path);
}

// The banner at the size it is drawn at, filtered from its larger source once per size
// (a new size comes only with a new scale).
Gdiplus::Image* ScaledBanner(int width, int height) {
  Gdiplus::Bitmap* cached = gUi.bannerScaled.get();
  if (cached && static_cast<int>(cached->GetWidth()) == width &&
      static_cast<int>(cached->GetHeight()) == height) {
    return cached;
  }
  auto scaled = std::make_unique<Gdiplus::Bitmap>(width, height, PixelFormat32bppARGB);
  // If the bitmap cannot be made, the unscaled source is returned, and DrawImage scales it at each
  // draw.
  if (scaled->GetLastStatus() != Gdiplus::Ok) return gUi.bannerImage.get();
  Gdiplus::Graphics graphics(scaled.get());
  graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
  Gdiplus::ImageAttributes edges;
  edges.SetWrapMode(Gdiplus::WrapModeTileFlipXY);  // no dark seam from outside the picture
  graphics.DrawImage(gUi.bannerImage.get(), Gdiplus::Rect(0, 0, width, height), 0, 0,
                     static_cast<INT>(gUi.bannerImage->GetWidth()),
                     static_cast<INT>(gUi.bannerImage->GetHeight()), Gdiplus::UnitPixel, &edges);
  gUi.bannerScaled = std::move(scaled);
  return gUi.bannerScaled.get();
}

}  // namespace

void PaintHeader(HDC dc, int clientWidth, int dpi, int bandHeight, int pictureHeight, int textTop,
                 int textBottom, bool textTopAligned) {
  // The band and picture heights come in layout units and are converted to pixels here.
  bandHeight = Scaled(bandHeight, dpi);
  pictureHeight = Scaled(pictureHeight, dpi);
  RECT band = {0, 0, clientWidth, bandHeight};
  FillRect(dc, &band, GdiObject<HBRUSH>(CreateSolidBrush(kHeaderBand)).get());
  if (gUi.bannerImage) {
    // A zero dimension becomes 1, so the divisions below never divide by zero.
    const UINT w = gUi.bannerImage->GetWidth() ? gUi.bannerImage->GetWidth() : 1;
    const UINT h = gUi.bannerImage->GetHeight() ? gUi.bannerImage->GetHeight() : 1;
    const int margin = Scaled(40, dpi);
    int drawnWidth =
        static_cast<int>(static_cast<float>(w) * pictureHeight / static_cast<float>(h));
    int drawnHeight = pictureHeight;
    // Too wide: the width is capped at the client width less the margin, and the height is
    // recomputed to keep the ratio.
    if (drawnWidth > clientWidth - margin) {
      drawnWidth = clientWidth - margin;
      drawnHeight = static_cast<int>(static_cast<unsigned>(clientWidth - margin) * h / w);
    }
    Gdiplus::Graphics graphics(dc);
    // Centred both ways in the band. At 96 dpi PaintMainWindow asks for a 135-high picture in a
    // 120-high band, so it spans y -7 to 128.
    graphics.DrawImage(ScaledBanner(drawnWidth, drawnHeight), (clientWidth - drawnWidth) / 2,
                       (bandHeight - drawnHeight) / 2, drawnWidth, drawnHeight);
  } else {
    Selected font(dc, UiFont(dpi, true));
    SetTextColor(dc, kText);
    SetBkMode(dc, TRANSPARENT);
    RECT title = {0, Scaled(textTop, dpi), clientWidth, Scaled(textBottom, dpi)};
    DrawTextW(dc, L"Orvane Installer", -1, &title,
              DT_CENTER | DT_SINGLELINE | (textTopAligned ? DT_TOP : DT_VCENTER));
  }
  DrawHeaderRule(dc, bandHeight, clientWidth);
}

void DrawActionButton(const DRAWITEMSTRUCT* item) {
  wchar_t text[64] = {};
  GetWindowTextW(item->hwndItem, text, 64);
  // A disabled button (its product's install runs) must not look pressable, nor pulse.
  if (item->itemState & ODS_DISABLED) {
    DrawButtonFace(item->hDC, item->rcItem, text, kDisabledButton, LayoutDpi(item->hwndItem));
    return;
  }
  // The same "Update" test Pulse uses to pick which buttons to repaint.
  const bool update = wcsstr(text, L"Update") != nullptr;
  // Pressed beats pulsing, and pulsing beats the plain face.
  const COLORREF fill = (item->itemState & ODS_SELECTED) ? kButtonPushed
                        : update                         ? PulseColour()
                                                         : kButtonFace;
  DrawButtonFace(
      item->hDC, item->rcItem, text,
      {fill, update ? kUpdateBorder : kButtonBorder,
       update ? ReadableTextOn(fill) : RGB(255, 255, 255), (item->itemState & ODS_FOCUS) != 0},
      LayoutDpi(item->hwndItem));
}

void DrawRowProgress(const DRAWITEMSTRUCT* item) {
  wchar_t text[256] = {};
  GetWindowTextW(item->hwndItem, text, 256);
  const std::wstring line = text;
  // A phase line ("Extracting…", "Connection lost, resuming…") has no percentage: the bar
  // keeps the last one, which the control holds, rather than seem to fall to zero.
  int percent = static_cast<int>(GetWindowLongPtrW(item->hwndItem, GWLP_USERDATA));
  const size_t sign = line.find(L'%');
  // Reads the digits right before the first '%'. "Downloading 42%" gives 42. A '%' at the very
  // start, or with no digits before it, keeps the stored value.
  if (sign != std::wstring::npos && sign > 0) {
    size_t start = sign;
    while (start > 0 && iswdigit(line[start - 1])) --start;
    if (start < sign) percent = _wtoi(line.substr(start, sign - start).c_str());
  }
  // An empty line resets the stored value to 0 and leaves just the empty track.
  if (line.empty()) percent = 0;
  SetWindowLongPtrW(item->hwndItem, GWLP_USERDATA, percent);
  FillRect(item->hDC, &item->rcItem, GdiObject<HBRUSH>(CreateSolidBrush(kTrack)).get());
  if (line.empty()) return;
  const RECT& r = item->rcItem;
  // Fill width is the percentage of the bar's width: 50% of 200 px is 100.
  RECT filled = {r.left, r.top, r.left + (r.right - r.left) * percent / 100, r.bottom};
  FillRect(item->hDC, &filled, GdiObject<HBRUSH>(CreateSolidBrush(kFill)).get());
  Selected font(item->hDC, reinterpret_cast<HFONT>(SendMessageW(item->hwndItem, WM_GETFONT, 0, 0)));
  SetBkMode(item->hDC, TRANSPARENT);
  const int inset = Scaled(3, LayoutDpi(item->hwndItem));
  RECT textRect = {r.left + inset, r.top, r.right - inset, r.bottom};
  const UINT format = DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS;
  const RECT rest = {filled.right, r.top, r.right, r.bottom};
  // Draws the text twice, clipped once to the filled part and once to the rest, so its colour
  // changes exactly at the bar's edge.
  for (const auto& [clip, colour] :
       {std::pair{filled, RGB(255, 255, 255)}, std::pair{rest, kTrackText}}) {
    const int saved = SaveDC(item->hDC);
    IntersectClipRect(item->hDC, clip.left, clip.top, clip.right, clip.bottom);
    SetTextColor(item->hDC, colour);
    DrawTextW(item->hDC, text, -1, &textRect, format);
    RestoreDC(item->hDC, saved);
  }
}

void DrawWhatsNew(const DRAWITEMSTRUCT* item) {
  wchar_t text[512] = {};
  GetWindowTextW(item->hwndItem, text, 512);
  const std::wstring line = text;
  // The text splits at its first tab: the headline on the left, the size right-aligned. With no
  // tab there is no size.
  const size_t tab = line.find(L'\t');
  const std::wstring headline = line.substr(0, tab);
  const std::wstring size = tab == std::wstring::npos ? std::wstring() : line.substr(tab + 1);
  RECT r = item->rcItem;
  FillRect(item->hDC, &r, BackgroundBrush());
  Selected font(item->hDC, reinterpret_cast<HFONT>(SendMessageW(item->hwndItem, WM_GETFONT, 0, 0)));
  SetBkMode(item->hDC, TRANSPARENT);
  // Off the edges, where the focus rectangle goes.
  const int inset = Scaled(3, LayoutDpi(item->hwndItem));
  RECT textRect = {r.left + inset, r.top, r.right - inset, r.bottom};
  RECT sizeRect = textRect;
  DrawTextW(item->hDC, size.c_str(), -1, &sizeRect, DT_SINGLELINE | DT_CALCRECT);
  const int gap = Scaled(12, LayoutDpi(item->hwndItem));
  // The headline stops one gap short of the size's measured width, so the ellipsis shortens the
  // headline and never the size.
  RECT headRect = {textRect.left, r.top, textRect.right - (sizeRect.right - sizeRect.left) - gap,
                   r.bottom};
  SetTextColor(item->hDC, (item->itemState & ODS_SELECTED) ? kText : kLinkText);
  DrawTextW(item->hDC, headline.c_str(), -1, &headRect,
            DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
  SetTextColor(item->hDC, kText);
  DrawTextW(item->hDC, size.c_str(), -1, &textRect,
            DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  if (item->itemState & ODS_FOCUS) DrawFocusRect(item->hDC, &r);
}

void PaintMainWindow(HWND window, HDC dc) {
  RECT client;
  GetClientRect(window, &client);
  const int dpi = gUi.main.dpi;
  // Band 120 high and picture 135. The title text, when there is no banner, goes between y 30 and
  // 90, centred vertically.
  PaintHeader(dc, client.right, dpi, 120, 135, 30, 90, false);
  if (gUi.cardsReady) {
    Gdiplus::Graphics graphics(dc);
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    Gdiplus::Pen pen(Gdiplus::Color(255, GetRValue(kCardOutline), GetGValue(kCardOutline),
                                    GetBValue(kCardOutline)),
                     3.0f * static_cast<float>(dpi) / 96.0f);
    // Cards are stored in layout units and scaled only here, so a dpi change needs no
    // recomputation.
    for (const CardRect& card : gUi.cards) {
      DrawRoundedCard(graphics, pen,
                      {Scaled(card.left, dpi), Scaled(card.top, dpi), Scaled(card.right, dpi),
                       Scaled(card.bottom, dpi)},
                      Scaled(20, dpi));
    }
  }
}

}  // namespace ui
