#include <string>

#include "common/whole_file.h"
#include "images/png_resize.h"
#include "cli/cmd_lines.h"
#include "cli/commands.h"

int cmd_resize(const ResizeArgs& args) {
  const auto bytes = read_whole_file(args.file);
  if (!bytes) {
    print_lines({{LineKind::Error, "Failed to read " + args.file + ": " + bytes.error()}});
    return EXIT_FAILURE;
  }
  const PngSize before = png_dimensions(*bytes);
  const std::uint64_t kb0 = bytes->size() >> 10;

  const auto resized = resize_png(*bytes, args.width);
  if (!resized) {
    print_lines({{LineKind::Error, "Resize failed: " + resized.error()}});
    return EXIT_FAILURE;
  }
  const std::string_view result = resized->bytes(*bytes);
  const std::uint64_t kb = result.size() >> 10;

  const std::string& target = args.output ? *args.output : args.file;
  // Written even when nothing changed, so `--output` always leaves a file behind.
  const auto written = write_whole_file(target, result);
  if (!written.ok()) {
    print_lines({{LineKind::Error, "Failed to write " + target + ": " + written.message()}});
    return EXIT_FAILURE;
  }

  const auto size_text = [](std::uint32_t w, std::uint32_t h, std::uint64_t k) {
    return std::to_string(w) + "x" + std::to_string(h) + " (" + std::to_string(k) + " KB)";
  };
  if (resized->w == before.w) {
    print_lines({{LineKind::Ok, "Already within " + std::to_string(args.width) + "px: " + args.file + " " +
                                    size_text(before.w, before.h, kb)}});
  } else {
    print_lines({{LineKind::Ok, "Resized " + args.file + ": " + size_text(before.w, before.h, kb0) + " -> " +
                                    size_text(resized->w, resized->h, kb) + " saved to " + target}});
  }
  return EXIT_OK;
}
