// JSON conventions of the program: objects are sorted maps, files are pretty-printed with
// an indent of two and non-ASCII characters kept as UTF-8, failures are values.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace core {

using Json = nlohmann::json;

// Every JSON text from outside (files, server replies) is parsed within limits: at most
// this many nested arrays and objects (deeper ones are refused before the library sees
// them, whose printing recurses), and at most `maxBytes` of text.
inline constexpr int kMaxJsonDepth = 64;
inline constexpr size_t kMaxJsonBytes = 64u << 20;  // a package's layout.json, the largest

// Parses the first JSON value of the text, as stream extraction does: text after it is
// ignored. Empty when no complete value starts the text, or beyond the limits.
std::optional<Json> ParseJsonPrefix(std::string_view text, size_t maxBytes = kMaxJsonBytes);

// Parses text that must hold exactly one JSON value (white space around it is allowed).
// Empty when it does not, or beyond the limits.
std::optional<Json> ParseJsonDocument(std::string_view text, size_t maxBytes = kMaxJsonBytes);

// True when no array or object in the text (strings aside) nests deeper than `maxDepth`.
bool JsonDepthWithin(std::string_view text, int maxDepth);

// Pretty print with indent 2; compact print. Invalid UTF-8 in strings is replaced by
// U+FFFD rather than failing.
std::string DumpJsonPretty(const Json& value);
std::string DumpJsonCompact(const Json& value);

// Lookups with a default. A missing key gives the default; false when `object` is not an
// object or the key is present with another type (a null counts as another type).
bool LookupString(const Json& object, const char* key, const std::string& fallback,
                  std::string* out);
bool LookupBool(const Json& object, const char* key, bool fallback, bool* out);

}  // namespace core
