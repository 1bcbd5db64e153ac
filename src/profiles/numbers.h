// Numbers in slot files, written and read the same way whatever the user's locale.
#pragma once
#include <string>
#include <string_view>

namespace profiles {

// As printf's %g writes it in the "C" locale: six significant digits, trailing zeros
// dropped (12.5, 100, 1.23457e+06).
std::string FormatG(double value);

// As scanf's %lf reads it: leading white space, an optional sign, a decimal or hexadecimal
// number, inf or nan. Advances `text` past what was read; false when no number starts it.
bool ScanDouble(std::string_view* text, double* value);

// As scanf's %d reads it; false when no number starts the text.
bool ScanInt(std::string_view* text, int* value);

// As atoi reads it: white space, an optional sign, digits; 0 without digits.
int LeadingInt(std::string_view text);

}  // namespace profiles
