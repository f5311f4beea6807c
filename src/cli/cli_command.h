#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

/// Default port of the broker and of every client command.
inline constexpr std::uint16_t DEFAULT_PORT = 8820;
/// Default maximum width of `resize`.
inline constexpr std::uint32_t DEFAULT_RESIZE_WIDTH = 1400;
/// Default row limit of `channels`.
inline constexpr std::size_t DEFAULT_CHANNEL_LIMIT = 25;

/// `serve`: run the broker.
struct ServeArgs {
  std::uint16_t port = DEFAULT_PORT;
  std::filesystem::path data_dir = "./screenshots/vistrel";
};

/// `inject`: post a shot to the running broker.
struct InjectArgs {
  std::string channel;
  std::optional<std::string> desc;
  std::string source = "cli";
  std::uint16_t port = DEFAULT_PORT;
  std::optional<std::string> orig_file;
  std::optional<std::uint32_t> orig_w;
  std::optional<std::uint32_t> orig_h;
  bool native = false;
  std::optional<std::string> meta;
  std::optional<std::string> thread;
  std::optional<std::string> context;
  std::string file;
};

/// `open`: open a viewer canvas for a channel.
struct OpenArgs {
  std::string channel;
  std::optional<std::string> name;
  std::optional<std::string> icon;
  std::uint16_t port = DEFAULT_PORT;
  bool skinny = false;
  std::optional<double> ratio;
  bool webview = false;
  bool zov = false;
  bool swap = false;
};

/// `paste`: resize if needed, then inject.
struct PasteArgs {
  std::string channel;
  std::optional<std::string> desc;
  std::string source = "cli";
  std::uint16_t port = DEFAULT_PORT;
  std::string file;
};

/// `resize`: shrink a PNG to a maximum width.
struct ResizeArgs {
  std::string file;
  std::optional<std::string> output;
  std::uint32_t width = DEFAULT_RESIZE_WIDTH;
};

/// `health`: ask the broker whether it runs.
struct HealthArgs {
  std::uint16_t port = DEFAULT_PORT;
};

/// `viewers`: who watches a channel.
struct ViewersArgs {
  std::string channel;
  std::uint16_t port = DEFAULT_PORT;
  std::optional<std::string> url;
};

/// `channels`: overview of all channels.
struct ChannelsArgs {
  std::uint16_t port = DEFAULT_PORT;
  std::optional<std::uint64_t> since_min;
  std::size_t limit = DEFAULT_CHANNEL_LIMIT;
};

/// `install`: skill and bash completions.
struct InstallArgs {};

/// Shells that `completions` writes scripts for.
enum class Shell { Bash, Elvish, Fish, PowerShell, Zsh };

/// `completions SHELL`.
struct CompletionsArgs {
  Shell shell = Shell::Bash;
};

/// The parsed command line: one variant per subcommand, in help and dispatch order.
using CliCommand = std::variant<ServeArgs, InjectArgs, OpenArgs, PasteArgs, ResizeArgs, HealthArgs,
                                ViewersArgs, ChannelsArgs, InstallArgs, CompletionsArgs>;
