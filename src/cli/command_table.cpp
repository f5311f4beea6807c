#include "cli/command_table.h"

#include <algorithm>
#include <cctype>

#include "cli/cli_command.h"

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

const std::vector<std::string>& shell_names() {
  static const std::vector<std::string> names{"bash", "elvish", "fish", "powershell", "zsh"};
  return names;
}

namespace {

constexpr const char* kServerPortHelp = "Port of the running vistrel server";

OptionSpec opt(std::string id, char short_name, ValueKind kind, std::string help) {
  OptionSpec o;
  o.id = std::move(id);
  o.short_name = short_name;
  o.kind = kind;
  o.help = std::move(help);
  return o;
}

/// An optional field: absent unless given.
OptionSpec maybe(std::string id, char short_name, ValueKind kind, std::string help) {
  OptionSpec o = opt(std::move(id), short_name, kind, std::move(help));
  o.optional_field = true;
  return o;
}

OptionSpec required(std::string id, char short_name, ValueKind kind, std::string help) {
  OptionSpec o = opt(std::move(id), short_name, kind, std::move(help));
  o.required = true;
  return o;
}

OptionSpec with_default(std::string id, char short_name, ValueKind kind, std::string def,
                        std::string help) {
  OptionSpec o = opt(std::move(id), short_name, kind, std::move(help));
  o.default_text = std::move(def);
  return o;
}

OptionSpec flag(std::string id, std::string help) {
  return opt(std::move(id), 0, ValueKind::Flag, std::move(help));
}

OptionSpec positional_arg(std::string id, ValueKind kind, std::string help) {
  OptionSpec o = required(std::move(id), 0, kind, std::move(help));
  o.positional = true;
  return o;
}

OptionSpec port_option(const std::string& port_text, std::string help = kServerPortHelp) {
  return with_default("port", 'p', ValueKind::U16, port_text, std::move(help));
}

OptionSpec help_entry(bool long_help_exists) {
  OptionSpec o = flag("help", long_help_exists ? "Print help (see more with '--help')" : "Print help");
  o.short_name = 'h';
  if (long_help_exists) o.long_help = "Print help (see a summary with '-h')";
  o.automatic = true;
  return o;
}

OptionSpec version_entry() {
  OptionSpec o = flag("version", "Print version");
  o.short_name = 'V';
  o.automatic = true;
  return o;
}

CommandSpec command(std::string name, std::string about, std::vector<OptionSpec> options,
                    std::string long_about = {}) {
  CommandSpec c;
  c.name = std::move(name);
  c.about = std::move(about);
  c.long_about = std::move(long_about);
  c.options = std::move(options);
  c.options.push_back(help_entry(c.has_long_help()));
  return c;
}

std::vector<CommandSpec> subcommands() {
  // Each option that shows a number default keeps its own text of it.
  auto port = [] { return std::to_string(DEFAULT_PORT); };
  const std::string inject_about = "Inject a screenshot into the log (posts to running server)";
  std::vector<CommandSpec> out;
  out.push_back(command("serve", "Start the vistrel HTTP server",
                        {port_option(port(), "Port to listen on"),
                         with_default("data_dir", 'd', ValueKind::Path, "./screenshots/vistrel",
                                      "Data directory for screenshot storage")}));
  out.push_back(command(
      "inject", inject_about,
      {required("channel", 'c', ValueKind::Text, "Channel name"),
       maybe("desc", 'd', ValueKind::Text,
             "Description of why this screenshot was taken (becomes the filename)"),
       with_default("source", 's', ValueKind::Text, "cli",
                    "Source identifier (e.g., av_capture, zov_screenshot)"),
       port_option(port()),
       maybe("orig_file", 0, ValueKind::Text,
             "Path to the ORIGINAL (pre-shrink) image — vistrel reads its dimensions and records "
             "them. Use this when FILE is already resized"),
       maybe("orig_w", 0, ValueKind::U32, "Original width before your resize (alternative to --orig-file)"),
       maybe("orig_h", 0, ValueKind::U32, "Original height before your resize (alternative to --orig-file)"),
       flag("native",
            "Assert FILE is at original capture resolution (never resized). Use only when true — it "
            "records the original as the image's own size"),
       maybe("meta", 0, ValueKind::Text,
             "Path to an Kevo Desktop screenshot-response JSON (from desktop_screenshot_window / "
             "_screen). vistrel reads coordMap + DPI + origWidth/Height + the screenshots[] CHILD "
             "WINDOWS (owned popups — dropdowns/dialogs of the parent window, by localSafePath) and "
             "stores them on this entry: the child windows become viewable thumbnails and the "
             "coordMap/screen metadata a hover panel"),
       maybe("thread", 0, ValueKind::Text,
             "Which AI thread produced this shot (human-readable title). The read-hook fills this "
             "automatically from the session transcript"),
       maybe("context", 0, ValueKind::Text,
             "WHY the shot exists: the user prompt being served (the read-hook fills this "
             "automatically; pass your task summary when injecting)"),
       positional_arg("file", ValueKind::Text, "PNG file path (use - for stdin)")},
      inject_about +
          ".\n\nvistrel must always know the ORIGINAL capture resolution. Pass a full-res image "
          "(vistrel resizes >1500px itself and records the original), or for a pre-shrunk image "
          "declare the original via --orig-file / --orig-w+--orig-h, or assert it was never resized "
          "with --native. An inject that establishes none of these is REJECTED — so the viewer never "
          "has to show \"orig missing\"."));
  out.push_back(command(
      "open", "Open a vistrel webview tab in the Kevo workspace",
      {required("channel", 'c', ValueKind::Text, "Channel name"),
       maybe("name", 'n', ValueKind::Text, "Display name for the tab"),
       maybe("icon", 'i', ValueKind::Text, "MDI icon for the tab"),
       port_option(port()),
       flag("skinny",
            "Open in a slim right-side panel (the preferred vistrel layout): a ~20%-wide "
            "auto-updating column. Extra `open --skinny` calls stack their tabs in the same panel "
            "(they auto-switch/blink on update)"),
       maybe("ratio", 0, ValueKind::Decimal,
             "Width of the skinny panel as a fraction of the workspace. Default comes from the "
             "broker's webview_width preference (20% unless changed)"),
       flag("webview",
            "Explicitly open the WEBVIEW canvas (same as --skinny). Without any canvas flag, `open` "
            "follows the human's default_canvas preference"),
       flag("zov",
            "Open in the FULL-BROWSER zov canvas instead: one shared zov window ('vistrel') with a "
            "tab per channel. Real zoom at near-full screen, and the broker flashes the window's "
            "taskbar orange on every update"),
       flag("swap",
            "SWAP canvases: with --zov, also close the channel's webview tab; without --zov, also "
            "close the channel's zov tab. One surface at a time")}));
  out.push_back(command(
      "paste", "Resize (if needed) and inject a screenshot (like inject but applies 1400px max-width)",
      {required("channel", 'c', ValueKind::Text, "Channel name"),
       maybe("desc", 'd', ValueKind::Text, "Description (becomes the filename)"),
       with_default("source", 's', ValueKind::Text, "cli", "Source identifier"),
       port_option(port()),
       positional_arg("file", ValueKind::Text, "PNG file path (use - for stdin)")}));
  out.push_back(command(
      "resize", "Resize an image to max 1400px wide with maximum PNG compression (for AI submission)",
      {positional_arg("file", ValueKind::Text, "Input PNG file"),
       maybe("output", 'o', ValueKind::Text, "Output file (default: overwrites input)"),
       with_default("width", 'w', ValueKind::U32, std::to_string(DEFAULT_RESIZE_WIDTH),
                    "Max width in pixels")}));
  out.push_back(command("health", "Check if the vistrel server is running", {port_option(port())}));
  out.push_back(command(
      "viewers",
      "Verify a HUMAN is actually watching a channel's viewer (live WebSocket presence + Page "
      "Visibility). Exit 0 = ≥1 viewer ON-SCREEN, 4 = viewer(s) connected but ALL "
      "backgrounded/minimized, 3 = nobody connected — so an AI can gate precisely without guessing. "
      "Prints the surfaces (webview / zov / mobile / browser)",
      {required("channel", 'c', ValueKind::Text, "Channel name"), port_option(port()),
       maybe("url", 0, ValueKind::Text,
             "Optional viewer endpoint the AI opened (e.g. a zov/proxy URL) — vistrel HTTP-GETs it "
             "and reports whether it's reachable, on top of the authoritative WebSocket presence "
             "check")}));
  out.push_back(command(
      "channels",
      "Overview of ALL channels — shot counts, last activity, source, and who's watching. See how "
      "other AI threads are using vistrel on an ongoing basis",
      {port_option(port()),
       maybe("since_min", 0, ValueKind::U64, "Only channels with activity in the last N minutes"),
       with_default("limit", 0, ValueKind::Count, std::to_string(DEFAULT_CHANNEL_LIMIT),
                    "Max rows to show (default 25)")}));
  out.push_back(command("install", "Install everything: skill, bash completions", {}));
  out.push_back(command("completions", "Generate shell completions (bash, zsh, fish)",
                        {positional_arg("shell", ValueKind::Shell, "Shell type")}));

  CommandSpec help;
  help.name = "help";
  help.about = "Print this message or the help of the given subcommand(s)";
  OptionSpec names = positional_arg("subcommand", ValueKind::Text, "Print help for the subcommand(s)");
  names.required = false;
  names.multiple = true;
  names.value_label = "COMMAND";
  help.options.push_back(names);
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
