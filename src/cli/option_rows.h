#pragma once
// The row makers of the command table. A row names an option, the field of the command's
// record it fills (a member pointer) and, through that field's type, the conversion that
// reads it; a command's row names its record type and its handler. Rows of one command only
// take fields of that command's record, so a mismatch does not compile.
//
//   command("health", "Check if the vistrel server is running", cmd_health,
//           {port_row(&HealthArgs::port)});

#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cli/cli_values.h"
#include "cli/command_table.h"

namespace option_rows {

template <class T>
struct Unwrapped {
  using type = T;
  static constexpr bool optional = false;
};
template <class T>
struct Unwrapped<std::optional<T>> {
  using type = T;
  static constexpr bool optional = true;
};

/// How help and completions show a field of type T.
template <class T>
constexpr ValueKind kind_of() {
  using V = typename Unwrapped<T>::type;
  if constexpr (std::is_same_v<V, bool>) return ValueKind::Flag;
  else if constexpr (std::is_same_v<V, std::filesystem::path>) return ValueKind::Path;
  else if constexpr (std::is_same_v<V, Shell>) return ValueKind::Shell;
  else return ValueKind::Text;
}

/// Reads `text` into a field; an optional field becomes present.
template <class T>
Status read_field(T& field, const std::string& text) {
  if constexpr (Unwrapped<T>::optional) {
    typename Unwrapped<T>::type value{};
    Status read = read_value(value, text);
    if (read.ok()) field = std::move(value);
    return read;
  } else {
    return read_value(field, text);
  }
}

}  // namespace option_rows

/// One option of the command whose record is `Args`.
template <class Args>
struct Row {
  OptionSpec spec;
};

/// The option `id` filling `field`; absent (or false, for a flag) unless given.
template <class Args, class Field>
Row<Args> option(Field Args::*field, std::string id, char short_name, std::string help) {
  OptionSpec o;
  o.id = std::move(id);
  o.short_name = short_name;
  o.kind = option_rows::kind_of<Field>();
  o.optional_field = option_rows::Unwrapped<Field>::optional;
  o.help = std::move(help);
  o.store = [field](CliCommand& record, const std::string& text) {
    return option_rows::read_field(std::get<Args>(record).*field, text);
  };
  return Row<Args>{std::move(o)};
}

/// An option that must be given.
template <class Args, class Field>
Row<Args> required(Field Args::*field, std::string id, char short_name, std::string help) {
  static_assert(!option_rows::Unwrapped<Field>::optional, "a required option fills a plain field");
  Row<Args> row = option(field, std::move(id), short_name, std::move(help));
  row.spec.required = true;
  return row;
}

/// An option that reads `default_text` when not given, exactly as if the user had typed it.
template <class Args, class Field>
Row<Args> defaulted(Field Args::*field, std::string id, char short_name, std::string default_text,
                    std::string help) {
  static_assert(!option_rows::Unwrapped<Field>::optional, "a defaulted option fills a plain field");
  Row<Args> row = option(field, std::move(id), short_name, std::move(help));
  row.spec.default_text = std::move(default_text);
  return row;
}

/// A required positional argument.
template <class Args, class Field>
Row<Args> positional(Field Args::*field, std::string id, std::string help) {
  Row<Args> row = required(field, std::move(id), 0, std::move(help));
  row.spec.positional = true;
  return row;
}

/// The automatic -h/--help entry; `--help` differs from `-h` when the command has a long about.
OptionSpec help_entry(bool long_help_exists);

/// The subcommand `name` whose record is `Args`, run by `handler`, with its options in field order.
template <class Args>
CommandSpec command(std::string name, std::string about, int (*handler)(const Args&),
                    std::vector<Row<Args>> rows, std::string long_about = {}) {
  CommandSpec c;
  c.name = std::move(name);
  c.about = std::move(about);
  c.long_about = std::move(long_about);
  for (auto& row : rows) c.options.push_back(std::move(row.spec));
  c.options.push_back(help_entry(c.has_long_help()));
  c.new_record = [] { return CliCommand(std::in_place_type<Args>); };
  c.run = [handler](const CliCommand& record) { return handler(std::get<Args>(record)); };
  return c;
}
