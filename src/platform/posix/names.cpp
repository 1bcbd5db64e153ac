/*
 * Turns a UTF-8 name into a key for comparison: libunistring case-folds it and normalizes it to
 * NFC, so spellings that differ only in case or composition match; if that call fails, only ASCII
 * A to Z are lowered.
 */
#include "platform/names.h"

#include <unicase.h>
#include <uninorm.h>

#include <cstdlib>

namespace platform {

std::string NameKey(std::string_view utf8) {
  size_t length = 0;
  uint8_t* folded = u8_casefold(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size(), nullptr,
                                UNINORM_NFC, nullptr, &length);
  if (folded) {
    std::string key(reinterpret_cast<const char*>(folded), length);
    std::free(folded);
    return key;
  }
  std::string key(utf8);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

}  // namespace platform
