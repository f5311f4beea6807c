#include "cli/json_reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

#include "common/utf8.h"

namespace {

using nlohmann::json;

constexpr int kMaxDepth = 128;

/// " at line L column C" for the byte offset `index`: the line counts the line feeds
/// before it, the column the bytes between the line's start and it.
std::string position_text(std::string_view s, std::size_t index) {
  std::size_t line = 1, line_start = 0;
  for (std::size_t k = 0; k < index; ++k)
    if (s[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  return " at line " + std::to_string(line) + " column " + std::to_string(index - line_start);
}

/// One pass over the text. Every failure stops the pass with a message; the error
/// positions follow a fixed rule: "at" the current index, or "peek" one byte further
/// (the byte just looked at), never past the end.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  bool parse_document(json& out) {
    if (!parse_value(out)) return false;
    if (skip_space()) return fail_peek("trailing characters");
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  int depth_left_ = kMaxDepth;
  std::string error_;

  bool at_end() const { return i_ >= s_.size(); }
  char cur() const { return s_[i_]; }

  /// Skips JSON white space; true when a byte follows.
  bool skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
    return i_ < s_.size();
  }

  bool fail_at_index(std::string_view what, std::size_t index) {
    error_ = std::string(what) + position_text(s_, index);
    return false;
  }
  bool fail_at(std::string_view what) { return fail_at_index(what, i_); }
  bool fail_peek(std::string_view what) { return fail_at_index(what, std::min(s_.size(), i_ + 1)); }

  bool parse_value(json& out) {
    if (!skip_space()) return fail_peek("EOF while parsing a value");
    switch (cur()) {
      case 'n': ++i_; if (!parse_ident("ull")) return false; out = nullptr; return true;
      case 't': ++i_; if (!parse_ident("rue")) return false; out = true; return true;
      case 'f': ++i_; if (!parse_ident("alse")) return false; out = false; return true;
      case '-': ++i_; return parse_number(false, out);
      case '"': {
        ++i_;
        std::string text;
        if (!parse_string(text)) return false;
        out = std::move(text);
        return true;
      }
      case '[':
      case '{': {
        if (--depth_left_ == 0) return fail_peek("recursion limit exceeded");
        const bool is_array = cur() == '[';
        ++i_;
        const bool ok = is_array ? parse_array(out) : parse_object(out);
        ++depth_left_;
        return ok;
      }
      default:
        if (cur() >= '0' && cur() <= '9') return parse_number(true, out);
        return fail_peek("expected value");
    }
  }

  bool parse_ident(std::string_view rest) {
    for (char expected : rest) {
      if (at_end()) return fail_at("EOF while parsing a value");
      if (s_[i_++] != expected) return fail_at("expected ident");
    }
    return true;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  bool parse_number(bool positive, json& out) {
    const std::size_t start = i_;
    if (at_end()) return fail_at("EOF while parsing a value");
    const char first = s_[i_++];
    if (first == '0') {
      if (!at_end() && is_digit(cur())) return fail_peek("invalid number");
    } else if (is_digit(first)) {
      while (!at_end() && is_digit(cur())) ++i_;
    } else {
      return fail_at("invalid number");
    }
    bool is_float = false;
    if (!at_end() && cur() == '.') {
      is_float = true;
      ++i_;
      if (at_end()) return fail_peek("EOF while parsing a value");
      if (!is_digit(cur())) return fail_peek("invalid number");
      while (!at_end() && is_digit(cur())) ++i_;
    }
    if (!at_end() && (cur() == 'e' || cur() == 'E')) {
      is_float = true;
      ++i_;
      if (!at_end() && (cur() == '+' || cur() == '-')) ++i_;
      if (at_end()) return fail_at("EOF while parsing a value");
      if (!is_digit(s_[i_++])) return fail_at("invalid number");
      while (!at_end() && is_digit(cur())) ++i_;
    }
    const std::string digits(s_.substr(start, i_ - start));
    if (!is_float) {
      // Integers that fit keep their exact value; longer ones become doubles.
      errno = 0;
      const unsigned long long magnitude = std::strtoull(digits.c_str(), nullptr, 10);
      const bool overflow = errno == ERANGE;
      if (positive && !overflow) {
        out = static_cast<std::uint64_t>(magnitude);
        return true;
      }
      if (!positive && !overflow && magnitude != 0 &&
          magnitude <= static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max()) + 1) {
        out = static_cast<std::int64_t>(0 - magnitude);
        return true;
      }
    }
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    double value = strtod_l(digits.c_str(), nullptr, c_locale);
    if (std::isinf(value)) return fail_at("number out of range");
    out = positive ? value : -value;
    return true;
  }

  bool read_hex4(std::uint32_t& value) {
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      return fail_at("EOF while parsing a string");
    }
    value = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_ + k];
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else digit = -1;
      if (digit < 0) {
        i_ += 4;
        return fail_at("invalid escape");
      }
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    i_ += 4;
    return true;
  }

  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool parse_unicode_escape(std::string& out) {
    std::uint32_t n = 0;
    if (!read_hex4(n)) return false;
    if (n >= 0xDC00 && n <= 0xDFFF) return fail_at("lone leading surrogate in hex escape");
    if (n < 0xD800 || n > 0xDBFF) {
      append_utf8(out, n);
      return true;
    }
    // A leading surrogate must be followed by an escaped trailing one.
    for (char expected : {'\\', 'u'}) {
      if (at_end()) return fail_at("EOF while parsing a string");
      if (s_[i_++] != expected) return fail_at("unexpected end of hex escape");
    }
    std::uint32_t n2 = 0;
    if (!read_hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_at("lone leading surrogate in hex escape");
    append_utf8(out, 0x10000 + ((n - 0xD800) << 10) + (n2 - 0xDC00));
    return true;
  }

  bool parse_string(std::string& out) {
    for (;;) {
      const std::size_t run = i_;
      while (!at_end() && cur() != '"' && cur() != '\\' && static_cast<unsigned char>(cur()) >= 0x20) ++i_;
      out.append(s_.substr(run, i_ - run));
      if (at_end()) return fail_at("EOF while parsing a string");
      const char c = s_[i_++];
      if (c == '"') return true;
      if (c != '\\') return fail_at("control character (\\u0000-\\u001F) found while parsing a string");
      if (at_end()) return fail_at("EOF while parsing a string");
      switch (s_[i_++]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
          if (!parse_unicode_escape(out)) return false;
          break;
        default:
          return fail_at("invalid escape");
      }
    }
  }

  /// Finds the next member or element: true with `found` when one starts at the
  /// current byte, true without it when the closing bracket was eaten.
  bool next_item(bool& first, char close, std::string_view eof_message, std::string_view comma_message,
                 bool& found) {
    found = false;
    if (!skip_space()) return fail_peek(eof_message);
    if (cur() == close) {
      ++i_;
      return true;
    }
    if (cur() == ',' && !first) {
      ++i_;
      if (!skip_space()) return fail_peek("EOF while parsing a value");
    } else if (first) {
      first = false;
    } else {
      return fail_peek(comma_message);
    }
    if (cur() == close) return fail_peek("trailing comma");
    found = true;
    return true;
  }

  bool parse_array(json& out) {
    out = json::array();
    bool first = true, found = false;
    for (;;) {
      if (!next_item(first, ']', "EOF while parsing a list", "expected `,` or `]`", found)) return false;
      if (!found) return true;
      json element;
      if (!parse_value(element)) return false;
      out.push_back(std::move(element));
    }
  }

  bool parse_object(json& out) {
    out = json::object();
    bool first = true, found = false;
    for (;;) {
      if (!next_item(first, '}', "EOF while parsing an object", "expected `,` or `}`", found)) return false;
      if (!found) return true;
      if (cur() != '"') return fail_peek("key must be a string");
      ++i_;
      std::string key;
      if (!parse_string(key)) return false;
      if (!skip_space()) return fail_peek("EOF while parsing an object");
      if (cur() != ':') return fail_peek("expected `:`");
      ++i_;
      json value;
      if (!parse_value(value)) return false;
      out[key] = std::move(value);  // a repeated key keeps its last value
    }
  }
};

}  // namespace

Result<nlohmann::json> parse_json_text(std::string_view text) {
  // Strings are copied byte for byte, so only well-formed UTF-8 may reach the reader.
  const std::size_t bad = utf8_error_offset(text);
  if (bad != std::string_view::npos)
    return Result<nlohmann::json>::failure("invalid unicode code point" + position_text(text, bad + 1));
  Reader reader(text);
  json value;
  if (!reader.parse_document(value)) return Result<nlohmann::json>::failure(reader.error());
  return value;
}
