#include "cli/styled_text.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "common/env_names.h"

namespace {

const char* style_code(Style style) {
  switch (style) {
    case Style::Header: return "\x1b[1m\x1b[4m";
    case Style::Literal: return "\x1b[1m";
    case Style::Error: return "\x1b[1m\x1b[31m";
    case Style::Valid: return "\x1b[32m";
    case Style::Invalid: return "\x1b[33m";
    case Style::Placeholder:
    case Style::None: return "";
  }
  return "";
}

const char* env(const char* name) { return std::getenv(name); }

}  // namespace

StyledText& StyledText::add(std::string_view text, Style style) {
  plain += text;
  const char* code = style_code(style);
  if (*code != '\0' && !text.empty()) {
    ansi += code;
    ansi += text;
    ansi += "\x1b[0m";
  } else {
    ansi += text;
  }
  return *this;
}

StyledText& StyledText::add(const StyledText& other) {
  plain += other.plain;
  ansi += other.ansi;
  return *this;
}

bool use_colour(int fd) {
  const char* no_colour = env(NO_COLOR_ENV);
  if (no_colour != nullptr && *no_colour != '\0') return false;
  const char* force = env(CLICOLOR_FORCE_ENV);
  if (force != nullptr && std::strcmp(force, "0") != 0) return true;
  const char* clicolour = env(CLICOLOR_ENV);
  if (clicolour != nullptr && std::strcmp(clicolour, "0") == 0) return false;
  if (isatty(fd) == 0) return false;
  const char* term = env(TERM_ENV);
  const bool term_ok = term != nullptr && std::strcmp(term, "dumb") != 0;
  return term_ok || clicolour != nullptr || env(CI_ENV) != nullptr;
}

std::size_t display_width(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}
