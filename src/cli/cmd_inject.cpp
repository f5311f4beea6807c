#include "cli/cmd_inject.h"

#include <cstdio>
#include <utility>

#include "common/whole_file.h"
#include "cli/broker_client.h"
#include "cli/commands.h"

namespace {

Result<std::string> read_from_disk(const std::string& path) { return read_whole_file(path); }

/// Prints a check's lines; true when it refused.
template <typename T>
bool refused(const Checked<T>& checked) {
  print_lines(checked.lines);
  return checked.refused();
}

}  // namespace

int inject_shot(const ShotRequest& req, const std::string& file, std::uint16_t port,
                std::optional<std::string> file_bytes) {
  if (!file_bytes) {
    if (file == "-") {
      auto in = read_standard_input();
      if (!in) {
        const std::string text = "Failed to read stdin: " + in.error() + "\n";
        std::fwrite(text.data(), 1, text.size(), stderr);
        return EXIT_UNRECOVERABLE;
      }
      file_bytes = std::move(in).value();
    } else {
      auto read = read_whole_file(file);
      if (!read) {
        print_lines({{LineKind::Error, "Failed to read " + file + ": " + read.error()}});
        return EXIT_FAILURE;
      }
      file_bytes = std::move(read).value();
    }
  }

  // The image's base64 text is written straight into the connection, never into the body.
  const BodyFrame frame = shot_body_frame(req);
  const BodyPiece body[] = {{frame.before}, {PNG_DATA_URL_PREFIX}, {*file_bytes, true}, {frame.after}};
  const auto reply = broker_post_pieces_reply(port, shot_route(req), body);
  const Report report = report_shot_reply(reply, req.channel, req.orig.has_value());
  print_lines(report.lines);
  return report.status;
}

int cmd_inject(const InjectArgs& args) {
  const ConsoleLines desc_problem = inject_description_problem(args.desc);
  if (!desc_problem.empty()) {
    print_lines(desc_problem);
    return EXIT_FAILURE;
  }

  ShotRequest req;
  req.channel = args.channel;
  req.description = *args.desc;
  req.source = args.source;
  req.thread = args.thread;
  req.context = args.context;

  OrigSizeInputs sizes;
  sizes.file = args.file;
  sizes.orig_file = args.orig_file;
  sizes.orig_w = args.orig_w;
  sizes.orig_h = args.orig_h;
  sizes.native = args.native;

  if (args.meta) {
    auto ingest = ingest_meta(*args.meta, read_from_disk);
    if (refused(ingest)) return EXIT_FAILURE;
    req.meta = std::move(ingest.value->meta);
    req.popups = std::move(ingest.value->popups);
    sizes.meta_w = ingest.value->orig_w;
    sizes.meta_h = ingest.value->orig_h;
  }

  auto decision = decide_original_size(sizes, read_from_disk);
  if (refused(decision)) return EXIT_FAILURE;
  req.orig = decision.value->size;
  if (args.orig_file) req.orig_path = resolved_path_text(*args.orig_file);

  return inject_shot(req, args.file, args.port, std::move(decision.value->file_bytes));
}

int cmd_paste(const PasteArgs& args) {
  const ConsoleLines desc_problem = paste_description_problem(args.desc);
  if (!desc_problem.empty()) {
    print_lines(desc_problem);
    return EXIT_FAILURE;
  }
  ShotRequest req;
  req.channel = args.channel;
  req.description = *args.desc;
  req.source = args.source;
  req.paste = true;
  return inject_shot(req, args.file, args.port);
}
