// The dark look shared by every window: colours, flat push buttons, the header rule.
#pragma once
#include <windows.h>

namespace ui {

inline constexpr COLORREF kBackground = RGB(32, 32, 32);
inline constexpr COLORREF kText = RGB(230, 230, 230);
inline constexpr COLORREF kButtonFace = RGB(70, 70, 78);
inline constexpr COLORREF kButtonPushed = RGB(40, 40, 45);
inline constexpr COLORREF kButtonBorder = RGB(80, 100, 140);
inline constexpr COLORREF kHeaderRule = RGB(60, 60, 60);
inline constexpr COLORREF kHeaderBand = RGB(24, 24, 28);
inline constexpr COLORREF kCardOutline = RGB(160, 160, 170);
inline constexpr COLORREF kDisabledFace = RGB(45, 45, 50);
inline constexpr COLORREF kDisabledBorder = RGB(70, 70, 76);
inline constexpr COLORREF kDisabledText = RGB(125, 125, 130);
inline constexpr COLORREF kLinkText = RGB(110, 170, 255);

// Window attributes of the desktop window manager that mingw-w64's dwmapi.h lacks.
inline constexpr DWORD kDarkTitleBar = 20;   // DWMWA_USE_IMMERSIVE_DARK_MODE
inline constexpr DWORD kCaptionColour = 35;  // DWMWA_CAPTION_COLOR

// A brush of the background colour, made on first use and kept for the whole run.
HBRUSH BackgroundBrush();

// The brush in `*slot`, made again when it is missing or no longer a brush: a control that
// deletes the brush its parent hands it must not take the colour from every other control.
HBRUSH KeptBrush(HBRUSH* slot, COLORREF colour);

// The background brush for a control that may delete what it is given (Wine's link
// control does): the DC's own stock brush, set to the background colour, which no delete
// can take away.
HBRUSH DisposableBackgroundBrush(HDC dc);

// The dialog keys for the program's own windows (Tab, Shift+Tab, Enter, arrows), applied
// before a message is dispatched: true when the message was one of them and is handled.
bool HandleDialogKeys(MSG* message);

// For a push button child: visual styles off and FlatButtonProc attached. Other children
// are left alone. Fits EnumChildWindows; always continues the enumeration.
BOOL CALLBACK FlattenPushButton(HWND child, LPARAM unused);

LRESULT CALLBACK FlatButtonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam,
                                UINT_PTR id, DWORD_PTR data);

// For a check box child: CheckBoxProc attached, so that its box is drawn at the scale the
// window is laid out at (the system draws it at the monitor's, which cuts the label of a
// window made smaller to fit its screen). Fits EnumChildWindows; always continues.
BOOL CALLBACK DrawCheckBoxAtLayoutScale(HWND child, LPARAM unused);

// Paints a check box (its box, its mark and its label) and leaves everything else (clicks,
// keys, its state, what it tells a screen reader) to the system's button.
LRESULT CALLBACK CheckBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                              DWORD_PTR data);

// Fills the window's client area with the background colour (the erase of both windows).
LRESULT EraseDark(HWND window, HDC dc);

// A 1 px line of the header rule colour across `width` at `y`.
void DrawHeaderRule(HDC dc, int y, int width);

// How a flat button is drawn: its fill, outline and label colours, and whether it shows
// the focus rectangle.
struct ButtonFace {
  COLORREF fill;
  COLORREF border;
  COLORREF text;
  bool focus;
};
// A disabled button must not look pressable.
inline constexpr ButtonFace kDisabledButton = {kDisabledFace, kDisabledBorder, kDisabledText,
                                               false};

// Fills and outlines the button's rectangle and centres its label in the DC's font; the
// focus rectangle's inset is scaled to `dpi`.
void DrawButtonFace(HDC dc, const RECT& rect, const wchar_t* text, const ButtonFace& face, int dpi);

}  // namespace ui
