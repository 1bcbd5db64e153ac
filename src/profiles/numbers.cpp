/*
 * Number text for slot files that does not depend on the user's locale: FormatG writes through
 * std::to_chars, and ScanDouble and ScanInt read through std::from_chars or a digit loop. Both
 * readers skip white space and one sign through SkipSpaceAndSign. They advance the view only when
 * they succeed, so a caller can read several numbers from one line in turn.
 */
#include "profiles/numbers.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace profiles {

namespace {

void SkipSpace(std::string_view* text) {
  while (!text->empty() &&
         (text->front() == ' ' || text->front() == '\t' || text->front() == '\n' ||
          text->front() == '\r' || text->front() == '\v' || text->front() == '\f')) {
    text->remove_prefix(1);
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// White space, then an optional sign; true for a minus.
bool SkipSpaceAndSign(std::string_view* text) {
  SkipSpace(text);
  const bool negative = !text->empty() && text->front() == '-';
  if (!text->empty() && (text->front() == '+' || text->front() == '-')) text->remove_prefix(1);
  return negative;
}

}  // namespace

std::string FormatG(double value) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  return std::string(buffer, result.ptr);
}

bool ScanDouble(std::string_view* text, double* value) {
  std::string_view rest = *text;
  const bool negative = SkipSpaceAndSign(&rest);
  std::chars_format format = std::chars_format::general;
  // Only "0x" followed by at least one more character switches to hexadecimal; a bare "0x" reads
  // as 0 and leaves the "x" unread.
  if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    format = std::chars_format::hex;
    rest.remove_prefix(2);
  }
  // from_chars takes no sign of its own here, so "+-1" stays unread as scanf leaves it.
  if (rest.empty() || rest.front() == '-' || rest.front() == '+') return false;
  double parsed = 0;
  const auto result = std::from_chars(rest.data(), rest.data() + rest.size(), parsed, format);
  if (result.ec == std::errc::invalid_argument) return false;
  if (result.ec == std::errc::result_out_of_range) {
    // scanf gives the nearest value: infinity for too large, zero for too small.
    const std::string_view read = rest.substr(0, static_cast<size_t>(result.ptr - rest.data()));
    // The exponent's sign picks the direction: "1e400" has no minus after the e and becomes
    // infinity, and "1e-400" becomes 0. The leading sign is applied afterwards, so "-1e400" gives
    // minus infinity.
    const size_t exponent = read.find_first_of(format == std::chars_format::hex ? "pP" : "eE");
    const bool huge = exponent == std::string_view::npos || exponent + 1 >= read.size() ||
                      read[exponent + 1] != '-';
    parsed = huge ? std::numeric_limits<double>::infinity() : 0.0;
  }
  *value = negative ? -parsed : parsed;
  rest.remove_prefix(static_cast<size_t>(result.ptr - rest.data()));
  *text = rest;
  return true;
}

bool ScanInt(std::string_view* text, int* value) {
  std::string_view rest = *text;
  const bool negative = SkipSpaceAndSign(&rest);
  if (rest.empty() || !IsDigit(rest.front())) return false;
  long long parsed = 0;
  while (!rest.empty() && IsDigit(rest.front())) {
    // Digits past 2^40 are consumed but no longer added, which keeps the long long from
    // overflowing. Such a value is already far above INT_MAX and is clamped below, so
    // "99999999999999" reads as 2147483647, or as INT_MIN with a minus.
    if (parsed < (1LL << 40)) parsed = parsed * 10 + (rest.front() - '0');
    rest.remove_prefix(1);
  }
  if (negative) parsed = -parsed;
  if (parsed > std::numeric_limits<int>::max()) parsed = std::numeric_limits<int>::max();
  if (parsed < std::numeric_limits<int>::min()) parsed = std::numeric_limits<int>::min();
  *value = static_cast<int>(parsed);
  *text = rest;
  return true;
}

int LeadingInt(std::string_view text) {
  int value = 0;
  return ScanInt(&text, &value) ? value : 0;
}

}  // namespace profiles
