#include <map>
#include <string>

#include "cli/cli_errors.h"
#include "cli/cli_parse.h"
#include "cli/cli_values.h"
#include "cli/command_table.h"

namespace {

/// Reads the parsed (or default) text of each field; a field that must hold a value and has
/// none is reported like a usage error.
class FieldReader {
 public:
  FieldReader(const CommandSpec& c, const std::map<std::string, std::string>& values) : cmd_(c), values_(values) {}

  std::optional<std::string> raw(const std::string& id) const {
    if (auto it = values_.find(id); it != values_.end()) return it->second;
    for (const auto& o : cmd_.options)
      if (o.id == id && !o.default_text.empty()) return o.default_text;
    return std::nullopt;
  }
  std::string text(const std::string& id) {
    auto v = raw(id);
    if (!v) missing(id);
    return v.value_or("");
  }
  std::optional<std::string> maybe_text(const std::string& id) const { return raw(id); }
  bool flag(const std::string& id) const { return values_.count(id) != 0; }
  std::uint64_t number(const std::string& id) {
    auto v = raw(id);
    if (!v) {
      missing(id);
      return 0;
    }
    auto n = parse_u64(*v);
    return n ? *n : 0;
  }
  std::optional<std::uint64_t> maybe_number(const std::string& id) const {
    auto v = raw(id);
    if (!v) return std::nullopt;
    auto n = parse_u64(*v);
    return n ? std::optional<std::uint64_t>(*n) : std::nullopt;
  }
  std::optional<double> maybe_decimal(const std::string& id) const {
    auto v = raw(id);
    if (!v) return std::nullopt;
    auto d = parse_decimal(*v);
    return d ? std::optional<double>(*d) : std::nullopt;
  }
  const std::optional<std::string>& missing_field() const { return missing_; }

 private:
  void missing(const std::string& id) {
    if (!missing_) missing_ = id;
  }
  const CommandSpec& cmd_;
  const std::map<std::string, std::string>& values_;
  std::optional<std::string> missing_;
};

CliExit conversion_error(const std::string& message) {
  UsageError e;
  e.message.add(message);
  return CliExit{2, true, format_usage_error(e)};
}

Shell shell_from_name(const std::string& name) {
  if (name == "elvish") return Shell::Elvish;
  if (name == "fish") return Shell::Fish;
  if (name == "powershell") return Shell::PowerShell;
  if (name == "zsh") return Shell::Zsh;
  return Shell::Bash;
}

template <typename T>
T narrow(std::uint64_t v) {
  return static_cast<T>(v);
}

}  // namespace

ParseOutcome convert_parsed(const CommandSpec& c, const std::map<std::string, std::string>& values) {
  FieldReader f(c, values);
  const std::string& n = c.name;
  CliCommand command;
  if (n == "serve") {
    command = ServeArgs{narrow<std::uint16_t>(f.number("port")), f.text("data_dir")};
  } else if (n == "inject") {
    InjectArgs a;
    a.channel = f.text("channel");
    a.desc = f.maybe_text("desc");
    a.source = f.text("source");
    a.port = narrow<std::uint16_t>(f.number("port"));
    a.orig_file = f.maybe_text("orig_file");
    if (auto v = f.maybe_number("orig_w")) a.orig_w = narrow<std::uint32_t>(*v);
    if (auto v = f.maybe_number("orig_h")) a.orig_h = narrow<std::uint32_t>(*v);
    a.native = f.flag("native");
    a.meta = f.maybe_text("meta");
    a.thread = f.maybe_text("thread");
    a.context = f.maybe_text("context");
    a.file = f.text("file");
    command = std::move(a);
  } else if (n == "open") {
    OpenArgs a;
    a.channel = f.text("channel");
    a.name = f.maybe_text("name");
    a.icon = f.maybe_text("icon");
    a.port = narrow<std::uint16_t>(f.number("port"));
    a.skinny = f.flag("skinny");
    a.ratio = f.maybe_decimal("ratio");
    a.webview = f.flag("webview");
    a.zov = f.flag("zov");
    a.swap = f.flag("swap");
    command = std::move(a);
  } else if (n == "paste") {
    PasteArgs a;
    a.channel = f.text("channel");
    a.desc = f.maybe_text("desc");
    a.source = f.text("source");
    a.port = narrow<std::uint16_t>(f.number("port"));
    a.file = f.text("file");
    command = std::move(a);
  } else if (n == "resize") {
    command = ResizeArgs{f.text("file"), f.maybe_text("output"), narrow<std::uint32_t>(f.number("width"))};
  } else if (n == "health") {
    command = HealthArgs{narrow<std::uint16_t>(f.number("port"))};
  } else if (n == "viewers") {
    command = ViewersArgs{f.text("channel"), narrow<std::uint16_t>(f.number("port")), f.maybe_text("url")};
  } else if (n == "channels") {
    command = ChannelsArgs{narrow<std::uint16_t>(f.number("port")), f.maybe_number("since_min"),
                           narrow<std::size_t>(f.number("limit"))};
  } else if (n == "install") {
    command = InstallArgs{};
  } else if (n == "completions") {
    command = CompletionsArgs{shell_from_name(f.text("shell"))};
  } else {
    return conversion_error("the subcommand '" + n + "' wasn't recognized");
  }
  if (const auto& id = f.missing_field()) return conversion_error("the following required argument was not provided: " + *id);
  return command;
}
