#include <tetrastereo/outputs/json.h>

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>

namespace tetrastereo {
namespace {

// The texts are worked out by hand from RFC 8259 and the UTF-8 table.
TEST(Json, StringsOfAnyBytesAreValidJson) {
  const struct {
    std::string bytes, json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c/", "\"a\\\"b\\\\c/\""},
      {"\n\t\x01\x1f\x7f", "\"\\u000a\\u0009\\u0001\\u001f\\u007f\""},
      {std::string("nul\0byte", 8), "\"nul\\u0000byte\""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"\xFF", "\"\xEF\xBF\xBD\""},                                  // no UTF-8 byte
      {"a\xC3", "\"a\xEF\xBF\xBD\""},                                // cut after the lead byte
      {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // cut three-byte character
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong '/'
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
      {"\xF4\x90\x80\x80",
       "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},     // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(compactJson(jsonString(c.bytes)), c.json) << c.json;
}

TEST(Json, NumbersAreExactAndNeverNonFinite) {
  EXPECT_EQ(compactJson(jsonNumber(0.1)), "0.1");
  EXPECT_EQ(compactJson(jsonNumber(-0.0)), "-0");
  EXPECT_EQ(compactJson(jsonNumber(1e-300)), "1e-300");
  EXPECT_EQ(compactJson(jsonNumber(std::numeric_limits<double>::quiet_NaN())), "null");
  EXPECT_EQ(compactJson(jsonNumber(std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(compactJson(jsonUnsigned(18446744073709551615u)), "18446744073709551615");
  EXPECT_EQ(compactJson(jsonInteger(-9223372036854775807 - 1)), "-9223372036854775808");
}

TEST(Json, ReadsWhatItWritesAndRefusesTheRest) {
  const JsonValue value = jsonObject({
      {"text", jsonString("line\nbreak \xC3\xA9")},
      {"list", jsonArray({jsonInteger(1), jsonNumber(2.5), jsonNull(), jsonBool(false)})},
      {"nested", jsonObject({{"empty", jsonArray({})}, {"none", jsonObject({})}})},
  });
  const std::string compact =
      "{\"text\":\"line\\u000abreak \xC3\xA9\",\"list\":[1,2.5,null,false],"
      "\"nested\":{\"empty\":[],\"none\":{}}}";
  EXPECT_EQ(compactJson(value), compact);
  std::string error;
  const auto read = parseJson(compact, error);
  ASSERT_TRUE(read) << error;
  EXPECT_TRUE(sameJson(*read, value));
  std::ostringstream indented;
  writeJson(indented, value);
  const auto again = parseJson(indented.str(), error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(compactJson(*again), compact);

  const struct {
    const char* text;
    const char* read;  // compact, as it reads back
  } escapes[] = {
      {"\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\""},  // a surrogate pair is one character
      {"\"\\ud800x\"", "\"\xEF\xBF\xBDx\""},           // a lone one is none
      {"\"\\u00e9\\/\\b\"", "\"\xC3\xA9/\\u0008\""},
      {" [ 1 , -0.5e+2 ] ", "[1,-0.5e+2]"},
  };
  for (const auto& c : escapes) {
    const auto parsed = parseJson(c.text, error);
    ASSERT_TRUE(parsed) << c.text << ": " << error;
    EXPECT_EQ(compactJson(*parsed), c.read) << c.text;
  }
  EXPECT_TRUE(sameJson(*parseJson("[5, 50e-1]", error), *parseJson("[5.0, 5]", error)));
  EXPECT_FALSE(sameJson(*parseJson("{\"a\":1,\"b\":2}", error), *parseJson("{\"b\":2,\"a\":1}", error)));

  const std::string tooDeep = std::string(65, '[') + std::string(65, ']');
  for (const std::string& bad : {std::string(""), std::string("[1,]"), std::string("{\"a\" 1}"),
                                 std::string("01"), std::string("1."), std::string("\"\x01\""),
                                 std::string("nul"), std::string("1 2"), std::string("\"open"),
                                 std::string("\"\\x\""), std::string("\"\\u12\""), tooDeep}) {
    EXPECT_FALSE(parseJson(bad, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
  EXPECT_TRUE(parseJson(std::string(64, '[') + std::string(64, ']'), error)) << error;

  // A member named twice, at any depth, even as another escape of the same
  // name: a reader could take either value.
  const struct {
    const char* text;
    const char* error;
  } twice[] = {
      {"{\"seed\": 1, \"seed\": 2}", "a member name given twice at byte 12"},
      {"{\"a\": {\"b\": 1, \"c\": 2, \"b\": 3}}", "a member name given twice at byte 23"},
      {"[{\"x\": 1}, {\"x\": 1, \"\\u0078\": 1}]", "a member name given twice at byte 20"},
  };
  for (const auto& c : twice) {
    EXPECT_FALSE(parseJson(c.text, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  EXPECT_TRUE(parseJson("[{\"x\": 1}, {\"x\": 2}]", error)) << error;
}

}  // namespace
}  // namespace tetrastereo
