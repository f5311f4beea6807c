#include "cli/cli_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace {

constexpr const char* kInvalidDigit = "invalid digit found in string";
constexpr const char* kEmpty = "cannot parse integer from empty string";

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// Digits without sign, as an unsigned magnitude; `overflow` set when it does not fit.
std::uint64_t magnitude(std::string_view digits, bool& overflow) {
  std::uint64_t v = 0;
  overflow = false;
  for (char c : digits) {
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
      overflow = true;
      return 0;
    }
    v = v * 10 + d;
  }
  return v;
}

std::vector<std::u32string::value_type> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

}  // namespace

Result<std::uint64_t> parse_ranged(std::string_view text, std::uint64_t max) {
  if (text.empty()) return Result<std::uint64_t>::failure(kEmpty);
  bool negative = false;
  std::string_view digits = text;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (!all_digits(digits)) return Result<std::uint64_t>::failure(kInvalidDigit);
  bool overflow = false;
  const std::uint64_t v = magnitude(digits, overflow);
  const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (overflow || v > limit + (negative ? 1 : 0))
    return Result<std::uint64_t>::failure(negative ? "number too small to fit in target type"
                                                   : "number too large to fit in target type");
  const std::string range = " is not in 0..=" + std::to_string(max);
  if (negative && v != 0) {
    const std::int64_t shown =
        v == limit + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(v);
    return Result<std::uint64_t>::failure(std::to_string(shown) + range);
  }
  if (v > max) return Result<std::uint64_t>::failure(std::to_string(v) + range);
  return v;
}

Result<std::uint64_t> parse_u64(std::string_view text) {
  if (text.empty()) return Result<std::uint64_t>::failure(kEmpty);
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (!all_digits(digits)) return Result<std::uint64_t>::failure(kInvalidDigit);
  bool overflow = false;
  const std::uint64_t v = magnitude(digits, overflow);
  if (overflow) return Result<std::uint64_t>::failure("number too large to fit in target type");
  return v;
}

Result<double> parse_decimal(std::string_view text) {
  if (text.empty()) return Result<double>::failure("cannot parse float from empty string");
  const Result<double> invalid = Result<double>::failure("invalid float literal");
  std::string_view s = text;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  std::string lower(s);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "inf" || lower == "infinity")
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();
  // digits [. digits] [e [sign] digits], with at least one mantissa digit
  std::size_t i = 0, mantissa_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++mantissa_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return invalid;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return invalid;
  }
  if (i != s.size()) return invalid;
  double v = 0;
  const auto res = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // Too large becomes infinity, too small becomes zero, as a decimal reader rounds them.
    const bool tiny = lower.find("e-") != std::string::npos;
    v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  }
  return negative ? -v : v;
}

bool is_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    const char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

double jaro(std::string_view a_text, std::string_view b_text) {
  const auto a = code_points(a_text);
  const auto b = code_points(b_text);
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  std::size_t range = std::max(a.size(), b.size()) / 2;
  range = range > 0 ? range - 1 : 0;
  std::vector<bool> a_flags(a.size()), b_flags(b.size());
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t lo = i > range ? i - range : 0;
    const std::size_t hi = std::min(b.size(), i + range + 1);
    for (std::size_t j = lo; j < hi; ++j)
      if (a[i] == b[j] && !b_flags[j]) {
        a_flags[i] = b_flags[j] = true;
        ++matches;
        break;
      }
  }
  if (matches == 0) return 0.0;
  std::size_t transpositions = 0, j = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a_flags[i]) continue;
    while (!b_flags[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  transpositions /= 2;
  const double m = static_cast<double>(matches);
  return (m / a.size() + m / b.size() + (m - transpositions) / m) / 3.0;
}

std::vector<std::string> similar_names(std::string_view word, const std::vector<std::string>& candidates) {
  std::vector<std::pair<double, std::string>> scored;
  for (const auto& c : candidates) {
    const double score = jaro(word, c);
    if (score > 0.7) scored.emplace_back(score, c);
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::string> out;
  for (auto& s : scored) out.push_back(std::move(s.second));
  return out;
}

namespace {

constexpr std::pair<Shell, std::string_view> kShells[] = {
    {Shell::Bash, "bash"}, {Shell::Elvish, "elvish"}, {Shell::Fish, "fish"},
    {Shell::PowerShell, "powershell"}, {Shell::Zsh, "zsh"},
};

/// A number read by `parse` into a field of type T.
template <class T>
Status store_number(T& out, const Result<std::uint64_t>& parsed) {
  if (!parsed) return parsed.status();
  out = static_cast<T>(*parsed);
  return Status::OK();
}

}  // namespace

const std::vector<std::string>& shell_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& shell : kShells) out.emplace_back(shell.second);
    return out;
  }();
  return names;
}

std::string_view shell_name(Shell shell) {
  for (const auto& [value, name] : kShells)
    if (value == shell) return name;
  return "bash";
}

Status read_value(std::string& out, const std::string& text) {
  out = text;
  return Status::OK();
}

Status read_value(std::filesystem::path& out, const std::string& text) {
  out = text;
  return Status::OK();
}

Status read_value(std::uint16_t& out, const std::string& text) {
  return store_number(out, parse_ranged(text, std::numeric_limits<std::uint16_t>::max()));
}

Status read_value(std::uint32_t& out, const std::string& text) {
  return store_number(out, parse_ranged(text, std::numeric_limits<std::uint32_t>::max()));
}

Status read_value(std::uint64_t& out, const std::string& text) { return store_number(out, parse_u64(text)); }

Status read_value(double& out, const std::string& text) {
  const auto parsed = parse_decimal(text);
  if (!parsed) return parsed.status();
  out = *parsed;
  return Status::OK();
}

Status read_value(bool& out, const std::string&) {
  out = true;
  return Status::OK();
}

Status read_value(Shell& out, const std::string& text) {
  for (const auto& [value, name] : kShells)
    if (name == text) {
      out = value;
      return Status::OK();
    }
  return Status::Usage("no shell named " + text);
}
