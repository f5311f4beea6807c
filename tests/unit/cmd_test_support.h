#pragma once
// Shared pieces of the client-command tests: PNG headers and an in-memory file reader.
#include <cstdint>
#include <map>
#include <string>

#include "cli/cmd_inject_checks.h"

namespace cmd_test {

/// The signature and IHDR chunk of a PNG of w x h: all that the size rules look at.
inline std::string png_header(std::uint32_t w, std::uint32_t h) {
  std::string s("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (std::uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
  s.append("\x08\x06\0\0\0", 5);
  return s;
}

/// A reader over named in-memory files that records what it was asked for.
struct FakeFiles {
  std::map<std::string, std::string> files;
  std::vector<std::string> asked;

  FileReader reader() {
    return [this](const std::string& path) -> Result<std::string> {
      asked.push_back(path);
      const auto it = files.find(path);
      if (it == files.end()) return Result<std::string>::failure("No such file or directory (os error 2)");
      return it->second;
    };
  }
};

}  // namespace cmd_test
