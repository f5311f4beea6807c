#include "cli/command_table.h"

#include <algorithm>
#include <cctype>

#include "cli/cli_main.h"
#include "cli/commands.h"
#include "cli/option_rows.h"

std::string OptionSpec::long_name() const {
  if (positional) return {};
  std::string out = id;
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

std::string OptionSpec::value_name() const {
  if (!value_label.empty()) return value_label;
  std::string out = id;
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

const OptionSpec* CommandSpec::find_long(std::string_view long_name) const {
  for (const auto& o : options)
    if (!o.positional && o.long_name() == long_name) return &o;
  return nullptr;
}

const OptionSpec* CommandSpec::find_short(char c) const {
  for (const auto& o : options)
    if (!o.positional && o.short_name == c) return &o;
  return nullptr;
}

const OptionSpec* CommandSpec::positional(std::size_t index) const {
  for (const auto& o : options)
    if (o.positional && index-- == 0) return &o;
  return nullptr;
}

const CommandSpec* CommandSpec::find_subcommand(std::string_view sub) const {
  for (const auto& c : subcommands)
    if (c.name == sub) return &c;
  return nullptr;
}

const CommandSpec* CommandSpec::find_runner(const CliCommand& command) const {
  for (const auto& c : subcommands)
    if (c.new_record && c.new_record().index() == command.index()) return &c;
  return nullptr;
}

OptionSpec help_entry(bool long_help_exists) {
  OptionSpec o;
  o.id = "help";
  o.short_name = 'h';
  o.kind = ValueKind::Flag;
  o.help = long_help_exists ? "Print help (see more with '--help')" : "Print help";
  if (long_help_exists) o.long_help = "Print help (see a summary with '-h')";
  o.automatic = true;
  return o;
}

namespace {

constexpr const char* kServerPortHelp = "Port of the running vistrel server";

/// `--port`, defaulting to the broker's port; each command keeps its own text of the number.
template <class Args>
Row<Args> port_row(std::uint16_t Args::*field, std::string help = kServerPortHelp) {
  return defaulted(field, "port", 'p', std::to_string(DEFAULT_PORT), std::move(help));
}

OptionSpec version_entry() {
  OptionSpec o;
  o.id = "version";
  o.short_name = 'V';
  o.kind = ValueKind::Flag;
  o.help = "Print version";
  o.automatic = true;
  return o;
}

const std::string kInjectAbout = "Inject a screenshot into the log (posts to running server)";

std::vector<CommandSpec> subcommands() {
  std::vector<CommandSpec> out;
  out.push_back(command("serve", "Start the vistrel HTTP server", run_serve_command,
                        {port_row(&ServeArgs::port, "Port to listen on"),
                         defaulted(&ServeArgs::data_dir, "data_dir", 'd', "./screenshots/vistrel",
                                   "Data directory for screenshot storage")}));
  out.push_back(command(
      "inject", kInjectAbout, cmd_inject,
      {required(&InjectArgs::channel, "channel", 'c', "Channel name"),
       option(&InjectArgs::desc, "desc", 'd', "Description of why this screenshot was taken (becomes the filename)"),
       defaulted(&InjectArgs::source, "source", 's', "cli", "Source identifier (e.g., av_capture, zov_screenshot)"),
       port_row(&InjectArgs::port),
       option(&InjectArgs::orig_file, "orig_file", 0,
              "Path to the ORIGINAL (pre-shrink) image — vistrel reads its dimensions and records "
              "them. Use this when FILE is already resized"),
       option(&InjectArgs::orig_w, "orig_w", 0, "Original width before your resize (alternative to --orig-file)"),
       option(&InjectArgs::orig_h, "orig_h", 0, "Original height before your resize (alternative to --orig-file)"),
       option(&InjectArgs::native, "native", 0,
              "Assert FILE is at original capture resolution (never resized). Use only when true — it "
              "records the original as the image's own size"),
       option(&InjectArgs::meta, "meta", 0,
              "Path to an Kevo Desktop screenshot-response JSON (from desktop_screenshot_window / "
              "_screen). vistrel reads coordMap + DPI + origWidth/Height + the screenshots[] CHILD "
              "WINDOWS (owned popups — dropdowns/dialogs of the parent window, by localSafePath) and "
              "stores them on this entry: the child windows become viewable thumbnails and the "
              "coordMap/screen metadata a hover panel"),
       option(&InjectArgs::thread, "thread", 0,
              "Which AI thread produced this shot (human-readable title). The read-hook fills this "
              "automatically from the session transcript"),
       option(&InjectArgs::context, "context", 0,
              "WHY the shot exists: the user prompt being served (the read-hook fills this "
              "automatically; pass your task summary when injecting)"),
       positional(&InjectArgs::file, "file", "PNG file path (use - for stdin)")},
      kInjectAbout +
          ".\n\nvistrel must always know the ORIGINAL capture resolution. Pass a full-res image "
          "(vistrel resizes >1500px itself and records the original), or for a pre-shrunk image "
          "declare the original via --orig-file / --orig-w+--orig-h, or assert it was never resized "
          "with --native. An inject that establishes none of these is REJECTED — so the viewer never "
          "has to show \"orig missing\"."));
  out.push_back(command(
      "open", "Open a vistrel webview tab in the Kevo workspace", cmd_open,
      {required(&OpenArgs::channel, "channel", 'c', "Channel name"),
       option(&OpenArgs::name, "name", 'n', "Display name for the tab"),
       option(&OpenArgs::icon, "icon", 'i', "MDI icon for the tab"),
       port_row(&OpenArgs::port),
       option(&OpenArgs::skinny, "skinny", 0,
              "Open in a slim right-side panel (the preferred vistrel layout): a ~20%-wide "
              "auto-updating column. Extra `open --skinny` calls stack their tabs in the same panel "
              "(they auto-switch/blink on update)"),
       option(&OpenArgs::ratio, "ratio", 0,
              "Width of the skinny panel as a fraction of the workspace. Default comes from the "
              "broker's webview_width preference (20% unless changed)"),
       option(&OpenArgs::webview, "webview", 0,
              "Explicitly open the WEBVIEW canvas (same as --skinny). Without any canvas flag, `open` "
              "follows the human's default_canvas preference"),
       option(&OpenArgs::zov, "zov", 0,
              "Open in the FULL-BROWSER zov canvas instead: one shared zov window ('vistrel') with a "
              "tab per channel. Real zoom at near-full screen, and the broker flashes the window's "
              "taskbar orange on every update"),
       option(&OpenArgs::swap, "swap", 0,
              "SWAP canvases: with --zov, also close the channel's webview tab; without --zov, also "
              "close the channel's zov tab. One surface at a time")}));
  out.push_back(command(
      "paste", "Resize (if needed) and inject a screenshot (like inject but applies 1400px max-width)", cmd_paste,
      {required(&PasteArgs::channel, "channel", 'c', "Channel name"),
       option(&PasteArgs::desc, "desc", 'd', "Description (becomes the filename)"),
       defaulted(&PasteArgs::source, "source", 's', "cli", "Source identifier"),
       port_row(&PasteArgs::port),
       positional(&PasteArgs::file, "file", "PNG file path (use - for stdin)")}));
  out.push_back(command(
      "resize", "Resize an image to max 1400px wide with maximum PNG compression (for AI submission)", cmd_resize,
      {positional(&ResizeArgs::file, "file", "Input PNG file"),
       option(&ResizeArgs::output, "output", 'o', "Output file (default: overwrites input)"),
       defaulted(&ResizeArgs::width, "width", 'w', std::to_string(DEFAULT_RESIZE_WIDTH), "Max width in pixels")}));
  out.push_back(command("health", "Check if the vistrel server is running", cmd_health,
                        {port_row(&HealthArgs::port)}));
  out.push_back(command(
      "viewers",
      "Verify a HUMAN is actually watching a channel's viewer (live WebSocket presence + Page "
      "Visibility). Exit 0 = ≥1 viewer ON-SCREEN, 4 = viewer(s) connected but ALL "
      "backgrounded/minimized, 3 = nobody connected — so an AI can gate precisely without guessing. "
      "Prints the surfaces (webview / zov / mobile / browser)",
      cmd_viewers,
      {required(&ViewersArgs::channel, "channel", 'c', "Channel name"), port_row(&ViewersArgs::port),
       option(&ViewersArgs::url, "url", 0,
              "Optional viewer endpoint the AI opened (e.g. a zov/proxy URL) — vistrel HTTP-GETs it "
              "and reports whether it's reachable, on top of the authoritative WebSocket presence "
              "check")}));
  out.push_back(command(
      "channels",
      "Overview of ALL channels — shot counts, last activity, source, and who's watching. See how "
      "other AI threads are using vistrel on an ongoing basis",
      cmd_channels,
      {port_row(&ChannelsArgs::port),
       option(&ChannelsArgs::since_min, "since_min", 0, "Only channels with activity in the last N minutes"),
       defaulted(&ChannelsArgs::limit, "limit", 0, std::to_string(DEFAULT_CHANNEL_LIMIT),
                 "Max rows to show (default 25)")}));
  out.push_back(command("install", "Install everything: skill, bash completions", cmd_install, {}));
  out.push_back(command("completions", "Generate shell completions (bash, zsh, fish)", run_completions,
                        {positional(&CompletionsArgs::shell, "shell", "Shell type")}));

  // `help` takes the names of other subcommands; it is answered by the parser itself.
  CommandSpec help;
  help.name = "help";
  help.about = "Print this message or the help of the given subcommand(s)";
  OptionSpec names;
  names.id = "subcommand";
  names.positional = true;
  names.multiple = true;
  names.value_label = "COMMAND";
  names.help = "Print help for the subcommand(s)";
  help.options.push_back(std::move(names));
  out.push_back(std::move(help));
  return out;
}

}  // namespace

CommandSpec build_cli_command() {
  CommandSpec root;
  root.name = std::string(kProgramName);
  root.about = "Screenshot log viewer and CLI";
  root.options.push_back(help_entry(false));
  root.options.push_back(version_entry());
  root.subcommands = subcommands();
  return root;
}

const CommandSpec& cli_definition() {
  static const CommandSpec definition = build_cli_command();
  return definition;
}
