#include <tetrastereo/outputs/json.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ostream>
#include <sstream>

#include <tetrastereo/experiment/row_columns.h>

namespace tetrastereo {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
constexpr int kDeepestNesting = 64;

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 character at `at`, or 0. The ranges
// of the second byte leave out overlong forms, surrogates and code points
// beyond U+10FFFF.
std::size_t characterLength(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t n) { return static_cast<unsigned char>(bytes[at + n]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > bytes.size() || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t n = 2; n < length; ++n)
    if (!isContinuation(byte(n))) return 0;
  return length;
}

std::string validUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = characterLength(bytes, at);
    if (length == 0) {
      text += kReplacement;
      ++at;
    } else {
      text.append(bytes.substr(at, length));
      at += length;
    }
  }
  return text;
}

void appendCodePoint(std::string& text, std::uint32_t code) {
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += static_cast<char>(0xE0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (code >> 18));
    text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Control characters as \u00XX, the quote and the backslash escaped, the
// rest as UTF-8.
void writeString(std::ostream& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  out << '"';
  for (const char c : validUtf8(bytes)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out << '\\' << c;
    } else if (byte < 0x20 || byte == 0x7F) {
      out << "\\u00" << kHex[byte >> 4] << kHex[byte & 0xF];
    } else {
      out << c;
    }
  }
  out << '"';
}

bool isScalar(const JsonValue& value) { return !value.array() && !value.object(); }

bool onlyScalars(const JsonValue& value) {
  if (const JsonValue::Array* items = value.array())
    return std::all_of(items->begin(), items->end(), isScalar);
  if (const JsonValue::Object* members = value.object())
    return std::all_of(members->begin(), members->end(),
                       [](const auto& member) { return isScalar(member.second); });
  return true;
}

// Arrays of scalars, of arrays of scalars and of objects of scalars go on
// one line each, like a row of a table.
void write(std::ostream& out, const JsonValue& value, int depth, bool indented,
           bool inArray = false) {
  const auto newline = [&](int level) {
    if (!indented || (inArray && onlyScalars(value))) return;
    out << '\n';
    for (int n = 0; n < level; ++n) out << "  ";
  };
  if (value.isNull()) {
    out << "null";
  } else if (const bool* flag = std::get_if<bool>(&value.value)) {
    out << (*flag ? "true" : "false");
  } else if (const auto* number = std::get_if<JsonValue::Number>(&value.value)) {
    out << number->text;
  } else if (const std::string* text = value.string()) {
    writeString(out, *text);
  } else if (const JsonValue::Array* items = value.array()) {
    const bool oneLine = std::all_of(items->begin(), items->end(), [](const JsonValue& item) {
      return isScalar(item) || (item.array() && onlyScalars(item));
    });
    out << '[';
    for (std::size_t n = 0; n < items->size(); ++n) {
      if (n > 0) out << (oneLine && indented ? ", " : ",");
      if (!oneLine) newline(depth + 1);
      write(out, (*items)[n], depth + 1, indented, true);
    }
    if (!oneLine && !items->empty()) newline(depth);
    out << ']';
  } else {
    const JsonValue::Object& members = *value.object();
    out << '{';
    for (std::size_t n = 0; n < members.size(); ++n) {
      if (n > 0) out << ',';
      newline(depth + 1);
      if (n > 0 && indented && inArray && onlyScalars(value)) out << ' ';
      writeString(out, members[n].first);
      out << (indented ? ": " : ":");
      write(out, members[n].second, depth + 1, indented);
    }
    if (!members.empty()) newline(depth);
    out << '}';
  }
}

class Parser {
 public:
  Parser(std::string_view text, std::string& error) : text_(text), error_(error) {}

  std::optional<JsonValue> document() {
    std::optional<JsonValue> value = parseValue(0);
    skipBlanks();
    if (value && at_ != text_.size()) return fail("text after the value");
    return value;
  }

 private:
  std::string_view text_;
  std::string& error_;
  std::size_t at_ = 0;

  std::nullopt_t fail(const std::string& what) {
    if (error_.empty()) error_ = what + " at byte " + std::to_string(at_);
    return std::nullopt;
  }

  void skipBlanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }

  bool take(char c) {
    skipBlanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  bool takeWord(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  std::optional<JsonValue> parseValue(int depth) {
    if (depth >= kDeepestNesting) return fail("nesting too deep");
    skipBlanks();
    if (at_ == text_.size()) return fail("a value expected");
    const char c = text_[at_];
    if (c == '{') return parseObject(depth);
    if (c == '[') return parseArray(depth);
    if (c == '"') {
      std::optional<std::string> text = parseString();
      if (!text) return std::nullopt;
      return JsonValue{std::move(*text)};
    }
    if (takeWord("null")) return jsonNull();
    if (takeWord("true")) return jsonBool(true);
    if (takeWord("false")) return jsonBool(false);
    return parseNumber();
  }

  std::optional<JsonValue> parseNumber() {
    const std::size_t start = at_;
    const auto digits = [&] {
      const std::size_t first = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      return at_ > first;
    };
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    if (at_ < text_.size() && text_[at_] == '0')
      ++at_;
    else if (!digits())
      return fail("a value expected");
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (!digits()) return fail("digits expected after the decimal point");
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (!digits()) return fail("digits expected in the exponent");
    }
    return JsonValue{JsonValue::Number{std::string(text_.substr(start, at_ - start))}};
  }

  std::optional<std::uint32_t> hexQuad() {
    if (at_ + 4 > text_.size()) return std::nullopt;
    std::uint32_t code = 0;
    const auto [end, error] = std::from_chars(text_.data() + at_, text_.data() + at_ + 4, code, 16);
    if (error != std::errc() || end != text_.data() + at_ + 4) return std::nullopt;
    at_ += 4;
    return code;
  }

  std::optional<std::string> parseString() {
    ++at_;  // the opening quote
    std::string raw;
    for (;;) {
      if (at_ == text_.size()) return fail("an unterminated string");
      const char c = text_[at_++];
      if (c == '"') return validUtf8(raw);
      if (static_cast<unsigned char>(c) < 0x20) return fail("a control character in a string");
      if (c != '\\') {
        raw += c;
        continue;
      }
      if (at_ == text_.size()) return fail("an unterminated string");
      const char escaped = text_[at_++];
      switch (escaped) {
        case '"': case '\\': case '/': raw += escaped; break;
        case 'b': raw += '\b'; break;
        case 'f': raw += '\f'; break;
        case 'n': raw += '\n'; break;
        case 'r': raw += '\r'; break;
        case 't': raw += '\t'; break;
        case 'u': {
          std::optional<std::uint32_t> code = hexQuad();
          if (!code) return fail("four hexadecimal digits expected after \\u");
          // A surrogate pair is one character; a lone surrogate is none.
          if (*code >= 0xD800 && *code <= 0xDBFF && text_.substr(at_, 2) == "\\u") {
            const std::size_t pairAt = at_;
            at_ += 2;
            const std::optional<std::uint32_t> low = hexQuad();
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
              appendCodePoint(raw, 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00));
              break;
            }
            at_ = pairAt;
          }
          if (*code >= 0xD800 && *code <= 0xDFFF)
            raw += kReplacement;
          else
            appendCodePoint(raw, *code);
          break;
        }
        default:
          return fail("an unknown escape in a string");
      }
    }
  }

  std::optional<JsonValue> parseArray(int depth) {
    ++at_;
    JsonValue::Array items;
    if (take(']')) return jsonArray(std::move(items));
    do {
      std::optional<JsonValue> item = parseValue(depth + 1);
      if (!item) return std::nullopt;
      items.push_back(std::move(*item));
    } while (take(','));
    if (!take(']')) return fail("',' or ']' expected");
    return jsonArray(std::move(items));
  }

  std::optional<JsonValue> parseObject(int depth) {
    ++at_;
    JsonValue::Object members;
    if (take('}')) return jsonObject(std::move(members));
    do {
      skipBlanks();
      if (at_ == text_.size() || text_[at_] != '"') return fail("a member name expected");
      const std::size_t keyAt = at_;
      std::optional<std::string> key = parseString();
      if (!key) return std::nullopt;
      // Which of two would a reader take? Neither: the text is refused.
      for (const auto& [name, value] : members)
        if (name == *key) {
          at_ = keyAt;
          return fail("a member name given twice");
        }
      if (!take(':')) return fail("':' expected");
      std::optional<JsonValue> member = parseValue(depth + 1);
      if (!member) return std::nullopt;
      members.emplace_back(std::move(*key), std::move(*member));
    } while (take(','));
    if (!take('}')) return fail("',' or '}' expected");
    return jsonObject(std::move(members));
  }
};

}  // namespace

std::optional<double> JsonValue::number() const {
  const auto* number = std::get_if<Number>(&value);
  if (!number) return std::nullopt;
  double result = 0;
  const char* end = number->text.data() + number->text.size();
  const auto [stop, error] = std::from_chars(number->text.data(), end, result);
  // Out of the range of a double: not a number this program reads.
  if (error != std::errc() || stop != end) return std::nullopt;
  return result;
}

const JsonValue* JsonValue::member(std::string_view key) const {
  if (const Object* members = object())
    for (const auto& [name, member] : *members)
      if (name == key) return &member;
  return nullptr;
}

JsonValue jsonNull() { return {}; }
JsonValue jsonBool(bool value) { return {value}; }

JsonValue jsonNumber(double value) {
  if (!std::isfinite(value)) return jsonNull();
  return {JsonValue::Number{csvNumber(value)}};
}

JsonValue jsonInteger(std::int64_t value) { return {JsonValue::Number{std::to_string(value)}}; }
JsonValue jsonUnsigned(std::uint64_t value) { return {JsonValue::Number{std::to_string(value)}}; }
JsonValue jsonString(std::string_view bytes) { return {validUtf8(bytes)}; }
JsonValue jsonArray(JsonValue::Array items) { return {std::move(items)}; }
JsonValue jsonObject(JsonValue::Object members) { return {std::move(members)}; }

bool sameJson(const JsonValue& a, const JsonValue& b) {
  if (a.value.index() != b.value.index()) return false;
  if (std::holds_alternative<JsonValue::Number>(a.value)) {
    const auto x = a.number(), y = b.number();
    return x && y ? *x == *y : std::get<JsonValue::Number>(a.value).text ==
                                   std::get<JsonValue::Number>(b.value).text;
  }
  if (const JsonValue::Array* items = a.array()) {
    const JsonValue::Array& others = *b.array();
    if (items->size() != others.size()) return false;
    for (std::size_t n = 0; n < items->size(); ++n)
      if (!sameJson((*items)[n], others[n])) return false;
    return true;
  }
  if (const JsonValue::Object* members = a.object()) {
    const JsonValue::Object& others = *b.object();
    if (members->size() != others.size()) return false;
    for (std::size_t n = 0; n < members->size(); ++n)
      if ((*members)[n].first != others[n].first ||
          !sameJson((*members)[n].second, others[n].second))
        return false;
    return true;
  }
  if (const bool* flag = std::get_if<bool>(&a.value)) return *flag == std::get<bool>(b.value);
  if (const std::string* text = a.string()) return *text == *b.string();
  return true;  // both null
}

void writeJson(std::ostream& out, const JsonValue& value) {
  write(out, value, 0, true);
  out << '\n';
}

std::string compactJson(const JsonValue& value) {
  std::ostringstream out;
  write(out, value, 0, false);
  return out.str();
}

std::optional<JsonValue> parseJson(std::string_view text, std::string& error) {
  error.clear();
  return Parser(text, error).document();
}

}  // namespace tetrastereo
