/*
 * Checks the JSON helpers: parsing a whole document against parsing only a leading value, typed
 * lookups with defaults, pretty and compact output, and the limits on nesting depth and text size.
 */
#include "core/json_util.h"

#include <gtest/gtest.h>

using namespace core;

// The prefix parse accepts the first complete value and ignores what follows. The document parse
// allows only whitespace after it, and both fail on empty or cut-off text.
TEST(Json, PrefixParseIgnoresTrailingTextDocumentParseDoesNot) {
  struct Case {
    const char* text;
    bool prefixOk;
    bool documentOk;
  };
  const Case cases[] = {
      {"{\"a\": 1}", true, true},
      {" {\"a\": 1}\r\n", true, true},
      {"{\"a\": 1} trailing text", true, false},
      {"[1, 2]]", true, false},
      {"\"lone\"", true, true},
      {"", false, false},
      {"{\"a\": ", false, false},
      {"not json", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseJsonPrefix(c.text).has_value(), c.prefixOk) << c.text;
    EXPECT_EQ(ParseJsonDocument(c.text).has_value(), c.documentOk) << c.text;
  }
  // Two objects in a row: the prefix parse returns only the first.
  EXPECT_EQ(*ParseJsonPrefix("{\"a\": 1} {\"b\": 2}"), Json({{"a", 1}}));
}

// A missing key gives the default and true. A key of the wrong type, null included, gives false
// and leaves the output untouched, and so does a container that is not an object.
TEST(Json, LookupsGiveDefaultForMissingAndFailForWrongType) {
  const Json object = {{"s", "text"}, {"b", false}, {"n", 3}, {"z", nullptr}};
  std::string s = "before";
  EXPECT_TRUE(LookupString(object, "s", "d", &s));
  EXPECT_EQ(s, "text");
  EXPECT_TRUE(LookupString(object, "missing", "d", &s));
  EXPECT_EQ(s, "d");
  s = "kept";
  EXPECT_FALSE(LookupString(object, "n", "d", &s));
  EXPECT_FALSE(LookupString(object, "z", "d", &s));
  EXPECT_FALSE(LookupString(object, "b", "d", &s));
  EXPECT_EQ(s, "kept");
  EXPECT_FALSE(LookupString(Json::array({1}), "s", "d", &s));
  EXPECT_FALSE(LookupString(Json("s"), "s", "d", &s));

  bool b = true;
  EXPECT_TRUE(LookupBool(object, "b", true, &b));
  EXPECT_FALSE(b);
  EXPECT_FALSE(LookupBool(object, "s", true, &b));
  EXPECT_FALSE(LookupBool(object, "n", true, &b));
}

// Keys come out sorted with two-space indents, and the invalid byte becomes the UTF-8 replacement
// character instead of failing the dump.
TEST(Json, PrettyPrintIsSortedIndentedAndSurvivesInvalidUtf8) {
  Json object = Json::object();
  object["zeta"] = "\xC3\xBC";
  object["alpha"] = "C:\\x";
  object["bad"] = "a\xFF";
  EXPECT_EQ(
      DumpJsonPretty(object),
      "{\n  \"alpha\": \"C:\\\\x\",\n  \"bad\": \"a\xEF\xBF\xBD\",\n  \"zeta\": \"\xC3\xBC\"\n}");
  EXPECT_EQ(DumpJsonCompact(Json{{"b", 1}, {"a", Json::array()}}), "{\"a\":[],\"b\":1}");
  EXPECT_EQ(DumpJsonPretty(Json::array()), "[]");
}

TEST(Json, NestingAndSizeLimits) {
  const auto nested = [](int depth) {
    return std::string(static_cast<size_t>(depth), '[') +
           std::string(static_cast<size_t>(depth), ']');
  };
  // Nesting exactly kMaxJsonDepth deep parses, while one level more fails, and 20000 levels fail
  // in the prefix parse too.
  EXPECT_TRUE(ParseJsonDocument(nested(kMaxJsonDepth)));
  EXPECT_FALSE(ParseJsonDocument(nested(kMaxJsonDepth + 1)));
  EXPECT_FALSE(ParseJsonPrefix(nested(20000)));
  // Brackets inside strings (escaped quotes too) are text, not nesting.
  const std::string text = "{\"a\": \"" + std::string(100, '[') + "\\\"[[\"}";
  EXPECT_TRUE(ParseJsonDocument(text));
  // The second argument is a size limit: the 9-byte text fails at 8 and passes at 9.
  EXPECT_FALSE(ParseJsonDocument("[1, 2, 3]", 8));
  EXPECT_TRUE(ParseJsonDocument("[1, 2, 3]", 9));
}
