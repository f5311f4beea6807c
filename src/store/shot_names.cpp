#include "store/shot_names.h"

#include <climits>
#include <cstdint>
#include <system_error>
#include <vector>

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "common/atomic_write.h"
#include "store/paths.h"
#include "store/unicode_library.h"

namespace {

constexpr std::size_t kMaxSlugBytes = 60;

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

UChar32 ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// `text` in lower case as code points (ill-formed UTF-8 becomes U+FFFD), with ICU's root
// rules (final sigma, dotted capital I) for text beyond ASCII. Without ICU, characters beyond
// ASCII come back as U+FFFD, which no slug keeps.
std::vector<UChar32> lower_case(std::string_view text, const UnicodeApi* icu) {
  std::vector<UChar32> out;
  out.reserve(text.size());
  if (is_ascii(text)) {
    for (char c : text) out.push_back(ascii_lower(c));
    return out;
  }
  const auto fallback = [&] {
    out.clear();
    for (char c : text) {
      out.push_back(static_cast<unsigned char>(c) < 0x80 ? ascii_lower(c) : 0xFFFD);
    }
    return out;
  };
  if (icu == nullptr || text.size() > INT32_MAX / 2) return fallback();
  // UTF-16 is never longer in units than UTF-8 in bytes.
  std::u16string utf16(text.size(), u'\0');
  UErrorCode error = U_ZERO_ERROR;
  int32_t length = 0;
  icu->from_utf8(utf16.data(), static_cast<int32_t>(utf16.size()), &length, text.data(),
                 static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &error);
  if (U_FAILURE(error)) return fallback();
  // Lower case may be longer (U+0130 becomes two characters); a short buffer is told the length.
  std::u16string lower(static_cast<std::size_t>(length) + 16, u'\0');
  int32_t lower_length = icu->to_lower(lower.data(), static_cast<int32_t>(lower.size()), utf16.data(), length, "", &error);
  if (error == U_BUFFER_OVERFLOW_ERROR) {
    error = U_ZERO_ERROR;
    lower.assign(static_cast<std::size_t>(lower_length), u'\0');
    lower_length = icu->to_lower(lower.data(), lower_length, utf16.data(), length, "", &error);
  }
  if (U_FAILURE(error)) return fallback();
  length = lower_length;
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U16_NEXT(lower.data(), i, length, c);
    out.push_back(c);
  }
  return out;
}

bool keeps(UChar32 c, const UnicodeApi* icu) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-';
  }
  if (icu == nullptr) return false;
  if (icu->has_binary_property(c, UCHAR_ALPHABETIC)) return true;
  auto type = icu->char_type(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

void append_utf8(std::string& out, UChar32 c) {
  char bytes[U8_MAX_LENGTH];
  int32_t n = 0;
  U8_APPEND_UNSAFE(bytes, n, c);
  out.append(bytes, static_cast<std::size_t>(n));
}

// Whether anything exists at `p`; a link counts even when it leads nowhere, and an object
// that cannot be examined counts as absent.
bool exists_at(const std::filesystem::path& p) {
  std::error_code ec;
  auto st = std::filesystem::symlink_status(p, ec);
  return !ec && st.type() != std::filesystem::file_type::not_found &&
         st.type() != std::filesystem::file_type::none;
}

}  // namespace

std::string shot_file_name(std::string_view description, Timestamp now) {
  const UnicodeApi* icu = is_ascii(description) ? nullptr : unicode_api();

  // Kept characters in runs; everything else separates the runs.
  std::string slug;
  bool pending_dash = false;
  for (UChar32 c : lower_case(description, icu)) {
    if (!keeps(c, icu)) {
      pending_dash = !slug.empty();
      continue;
    }
    if (pending_dash) slug += '-';
    pending_dash = false;
    append_utf8(slug, c);
  }

  if (slug.size() > kMaxSlugBytes) {
    std::size_t cut = kMaxSlugBytes;
    while (cut > 0 && (static_cast<unsigned char>(slug[cut]) & 0xC0) == 0x80) --cut;
    slug.resize(cut);
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  if (slug.empty()) return "shot-" + format_utc(now, "%Y-%m-%dT%H-%M-%S") + ".png";
  return slug + ".png";
}

std::string shot_file_name(std::string_view description) {
  return shot_file_name(description, now_utc());
}

std::string shot_stem(std::string_view name) {
  while (name.size() >= 4 && name.substr(name.size() - 4) == ".png") name.remove_suffix(4);
  return std::string(name);
}

Result<std::string> requested_shot_name(std::string_view name) {
  if (!is_safe_component(name) || std::filesystem::path(name).extension() == ".json") {
    return Status::InvalidArgument("Invalid file name");
  }
  if (name.starts_with(TEMPORARY_FILE_PREFIX)) {
    return Status::InvalidArgument("Invalid file name: names beginning \"" +
                                   std::string(TEMPORARY_FILE_PREFIX) + "\" are kept for files being written");
  }
  if (name.find("__popup") != std::string_view::npos || name.find("__full") != std::string_view::npos) {
    return Status::InvalidArgument(
        "Invalid file name: \"__popup\" and \"__full\" name a shot's child windows and full-size copy");
  }
  std::string stem = shot_stem(name);
  if (stem.empty()) return Status::InvalidArgument("Invalid file name: nothing before \".png\"");
  return stem + ".png";
}

std::string unique_shot_name(const std::filesystem::path& dir, const std::string& name,
                             Timestamp now,
                             const std::function<bool(const std::string&)>& held) {
  auto taken = [&](const std::string& candidate) {
    return (held && held(candidate)) || exists_at(dir / candidate);
  };
  if (!taken(name)) return name;
  std::string stem = shot_stem(name);
  for (int i = 2; i <= 99; ++i) {
    std::string candidate = stem + "-" + std::to_string(i) + ".png";
    if (!taken(candidate)) return candidate;
  }
  std::string timed = stem + "-" + format_utc(now, "%H%M%S");
  std::string candidate = timed + ".png";
  for (unsigned long i = 2; taken(candidate); ++i) {
    candidate = timed + "-" + std::to_string(i) + ".png";
  }
  return candidate;
}

std::string unique_shot_name(const std::filesystem::path& dir, const std::string& name) {
  return unique_shot_name(dir, name, now_utc());
}
