#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tetrastereo {

// A JSON value as the metadata files hold it: objects keep their members in
// the order written, and numbers keep their text, so that integers of any
// size and the shortest text of a double go out and come back unchanged.
struct JsonValue {
  struct Number {
    std::string text;
  };
  using Array = std::vector<JsonValue>;
  using Object = std::vector<std::pair<std::string, JsonValue>>;

  std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> value = nullptr;

  bool isNull() const { return std::holds_alternative<std::nullptr_t>(value); }
  const std::string* string() const { return std::get_if<std::string>(&value); }
  const Array* array() const { return std::get_if<Array>(&value); }
  const Object* object() const { return std::get_if<Object>(&value); }
  // The number as a double; empty for anything else.
  std::optional<double> number() const;
  // The member of an object; null when absent or not an object.
  const JsonValue* member(std::string_view key) const;
};

JsonValue jsonNull();
JsonValue jsonBool(bool value);
// A finite double as the shortest text that reads back to it; null for
// not-a-number and the infinities, which JSON cannot write.
JsonValue jsonNumber(double value);
JsonValue jsonInteger(std::int64_t value);
JsonValue jsonUnsigned(std::uint64_t value);
// Any bytes: invalid UTF-8 becomes U+FFFD, one for each byte that cannot
// begin or continue a character, so that the file stays valid JSON.
JsonValue jsonString(std::string_view bytes);
JsonValue jsonArray(JsonValue::Array items);
JsonValue jsonObject(JsonValue::Object members);

// Equal values: numbers by the double they read as, objects member by
// member in order.
bool sameJson(const JsonValue& a, const JsonValue& b);

// Indented by two spaces a level; arrays of scalars on one line.
void writeJson(std::ostream& out, const JsonValue& value);
// On one line, without blanks.
std::string compactJson(const JsonValue& value);

// Reads one JSON text (RFC 8259); empty, with `error` set to what is wrong
// and where, for anything else. Nesting deeper than 64 levels is refused.
std::optional<JsonValue> parseJson(std::string_view text, std::string& error);

}  // namespace tetrastereo
