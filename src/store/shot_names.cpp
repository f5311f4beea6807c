#include "store/shot_names.h"

#include <system_error>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "common/atomic_write.h"
#include "store/paths.h"

namespace {

constexpr std::size_t kMaxSlugBytes = 60;

bool keeps(UChar32 c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-';
  }
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

void append_utf8(std::string& out, UChar32 c) {
  icu::UnicodeString(c).toUTF8String(out);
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
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(description.data(), static_cast<int32_t>(description.size())));
  text.toLower(icu::Locale::getRoot());

  // Kept characters in runs; everything else separates the runs.
  std::string slug;
  bool pending_dash = false;
  for (int32_t i = 0; i < text.length();) {
    UChar32 c = text.char32At(i);
    i += U16_LENGTH(c);
    if (!keeps(c)) {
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
