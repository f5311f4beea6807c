#include "cli/cli_errors.h"

StyledText format_usage_error(const UsageError& e) {
  StyledText out;
  out.add("error:", Style::Error).add(" ").add(e.message);
  bool suggested = false;
  if (!e.similar.empty()) {
    out.add("\n\n");
    suggested = true;
    out.add("  ").add("tip:", Style::Valid);
    if (e.similar.size() == 1) {
      out.add(" a similar " + e.similar_kind + " exists: '").add(e.similar[0], Style::Valid).add("'");
    } else {
      out.add(" some similar " + e.similar_kind + "s exist: ");
      for (std::size_t i = 0; i < e.similar.size(); ++i) {
        if (i != 0) out.add(", ");
        out.add("'").add(e.similar[i], Style::Valid).add("'");
      }
    }
  }
  if (!e.tips.empty()) {
    if (!suggested) out.add("\n");
    for (const auto& tip : e.tips) out.add("\n  ").add("tip:", Style::Valid).add(" ").add(tip);
  }
  if (e.usage) out.add("\n\n").add(*e.usage);
  out.add("\n\nFor more information, try '").add("--help", Style::Literal).add("'.\n");
  return out;
}

StyledText unexpected_argument(const std::string& arg) {
  return StyledText{}.add("unexpected argument '").add(arg, Style::Invalid).add("' found");
}

StyledText pass_as_value_tip(const std::string& arg, const std::string& prefix) {
  return StyledText{}
      .add("to pass '")
      .add(arg, Style::Invalid)
      .add("' as a value, use '")
      .add(prefix + "-- " + arg, Style::Valid)
      .add("'");
}
