/*
 * Parses JSON from outside under a byte limit and a nesting limit, prints it, and reads typed
 * fields with defaults. Both parsers first refuse oversized text and then run JsonDepthWithin, a
 * single pass that counts brackets outside strings, before nlohmann::json sees the text.
 * ParseJsonPrefix reads one value by stream extraction and catches the library's exceptions.
 * ParseJsonDocument parses with exceptions turned off and checks for a discarded value. The string
 * and bool lookups share one template that differs only in its type check.
 */
#include "core/json_util.h"

#include <sstream>

namespace core {

bool JsonDepthWithin(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped character, so \" inside a string does not end it.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Example: "[[1]]" with maxDepth 1 reaches depth 2 at the second bracket and returns false
      // at once.
      if (++depth > maxDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

std::optional<Json> ParseJsonPrefix(std::string_view text, size_t maxBytes) {
  if (text.size() > maxBytes || !JsonDepthWithin(text, kMaxJsonDepth)) return std::nullopt;
  // Exceptions stay inside this helper: callers see only a value or nothing.
  try {
    std::istringstream stream{std::string(text)};
    Json value;
    stream >> value;
    return value;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

std::optional<Json> ParseJsonDocument(std::string_view text, size_t maxBytes) {
  if (text.size() > maxBytes || !JsonDepthWithin(text, kMaxJsonDepth)) return std::nullopt;
  // With exceptions off, malformed input or trailing text gives a discarded value instead of a
  // throw.
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string DumpJsonPretty(const Json& value) {
  // ensure_ascii false keeps non-ASCII as UTF-8; replace puts U+FFFD where a string holds invalid
  // UTF-8.
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string DumpJsonCompact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

template <typename T, typename Check>
bool Lookup(const Json& object, const char* key, const T& fallback, T* out, Check isType) {
  // `out` is left untouched on every false return.
  if (!object.is_object()) return false;
  const auto it = object.find(key);
  if (it == object.end()) {
    *out = fallback;
    return true;
  }
  // A null or any other type under the key counts as a mismatch, not as missing.
  if (!isType(*it)) return false;
  *out = it->template get<T>();
  return true;
}

}  // namespace

bool LookupString(const Json& object, const char* key, const std::string& fallback,
                  std::string* out) {
  return Lookup(object, key, fallback, out, [](const Json& v) { return v.is_string(); });
}

bool LookupBool(const Json& object, const char* key, bool fallback, bool* out) {
  return Lookup(object, key, fallback, out, [](const Json& v) { return v.is_boolean(); });
}

}  // namespace core
