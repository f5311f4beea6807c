#pragma once
#include <string>
#include <string_view>

/// Roles of text in help and error output; each has its terminal style.
enum class Style { None, Header, Literal, Placeholder, Error, Valid, Invalid };

/// Text kept twice: plain, and with ANSI styles for terminals.
struct StyledText {
  std::string plain;
  std::string ansi;

  StyledText& add(std::string_view text, Style style = Style::None);
  StyledText& add(const StyledText& other);
  bool empty() const { return plain.empty(); }
};

/// Whether output to `fd` gets colours: NO_COLOR, CLICOLOR_FORCE, CLICOLOR, a terminal, TERM.
bool use_colour(int fd);

/// Display width of UTF-8 text (code points; every character the command line uses is narrow).
std::size_t display_width(std::string_view text);
