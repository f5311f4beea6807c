#include "cli/cmd_inject_report.h"

#include <algorithm>

#include "cli/broker_client.h"
#include "cli/cmd_json.h"

namespace {

using nlohmann::json;

/// The answer's surfacing actions, or an empty array.
const json& surfacing_actions(const json& answer) {
  static const json kNone = json::array();
  if (!answer.is_object()) return kNone;
  const auto s = answer.find("surfacing");
  if (s == answer.end() || !s->is_object()) return kNone;
  const auto a = s->find("actions");
  return a != s->end() && a->is_array() ? *a : kNone;
}

/// " [a, b ×2]", or nothing for an empty list.
std::string list_part(const std::vector<std::string>& items) {
  return items.empty() ? std::string() : " [" + join_comma(items) + "]";
}

std::string stored_line(const json& answer, const std::string& channel) {
  const auto w = json_u64(answer, "w").value_or(0);
  const auto h = json_u64(answer, "h").value_or(0);
  const auto ow = json_u64(answer, "original_w");
  const auto oh = json_u64(answer, "original_h");
  std::string size = std::to_string(w) + "x" + std::to_string(h);
  if (ow && oh) size += ", orig " + std::to_string(*ow) + "x" + std::to_string(*oh);
  const auto kb = answer.is_object() && answer.contains("kb") ? answer.at("kb") : json(nullptr);
  return "Injected " + json_text(answer, "name").value_or("?") + " (" + size + ", " + json_compact(kb) +
         " KB) into channel " + channel + "\n     Saved to: " + json_text(answer, "path").value_or("?");
}

/// One line per action the broker took; unknown actions print nothing.
void action_lines(const json& answer, ConsoleLines& out) {
  for (const json& action : surfacing_actions(answer)) {
    const auto name = json_text(action, "action");
    if (!name) continue;
    if (*name == "webview_surface") {
      out.push_back({LineKind::Ok, "Broker: '" + json_text(action, "tab").value_or("Shots") + "' webview: " +
                                       json_text(action, "cue").value_or("tab pulled to front") +
                                       " — surfacing is handled, do NOT open/foreground anything yourself."});
    } else if (*name == "zov_flash") {
      std::string sessions;
      const auto it = action.find("sessions");
      if (it != action.end() && it->is_array()) {
        std::vector<std::string> texts;
        for (const json& s : *it)
          if (s.is_string()) texts.push_back(s.get<std::string>());
        sessions = " ";
        for (std::size_t i = 0; i < texts.size(); ++i) sessions += (i ? ", " : "") + texts[i];
      }
      out.push_back({LineKind::Ok, "Broker: flashing the zov taskbar orange (session" + sessions +
                                       ") — the human's gentle cue is handled."});
    } else if (*name == "force_open") {
      out.push_back({LineKind::Ok, "Broker: nobody was watching — force-opening this channel's chosen canvas (" +
                                       json_text(action, "canvas").value_or("webview") +
                                       ") now. Re-check with `vistrel viewers` before assuming the human sees it."});
    }
  }
}

const char* const kCannotDisplayHint =
    "You're in Claude Code / a text thread: you CANNOT display images to the human. Reading or capturing a "
    "screenshot loads it into YOUR context, not their view — so NEVER write \"see the screenshot above\" / "
    "\"look at this image\". This viewer is the ONLY way they see it: point them to the viewer or a URL.";
const char* const kAreYouSureHint =
    "Are you sure the human is seeing the vistrel? Is it open in a webview or zov? Have you verified it's truly "
    "showing?";

}  // namespace

std::string_view shot_route(const ShotRequest& req) { return req.paste ? "/api/paste" : "/api/shots"; }

BodyFrame shot_body_frame(const ShotRequest& req) {
  json fields = json::object();
  fields["channel"] = req.channel;
  fields["description"] = req.description;
  if (!req.paste) {
    fields["source"] = req.source;
    fields["thread"] = req.thread ? json(*req.thread) : json(nullptr);
    fields["context"] = req.context ? json(*req.context) : json(nullptr);
    fields["orig_path"] = req.orig_path ? json(*req.orig_path) : json(nullptr);
    if (req.orig) {
      fields["orig_w"] = req.orig->w;
      fields["orig_h"] = req.orig->h;
    }
    if (req.meta) fields["meta"] = *req.meta;
    if (req.popups) fields["popups"] = *req.popups;
  }

  // The members in key order, as the generic object writes them, the image's among them.
  const std::string image_key = req.paste ? "dataUrl" : "image";
  BodyFrame frame;
  std::string* out = &frame.before;
  out->push_back('{');
  bool first = true;
  bool image_placed = false;
  const auto place_image = [&] {
    if (!first) out->push_back(',');
    out->append(json(image_key).dump()).append(":\"");
    out = &frame.after;
    out->push_back('"');
    first = false;
    image_placed = true;
  };
  for (const auto& [key, value] : fields.items()) {
    if (!image_placed && image_key < key) place_image();
    if (!first) out->push_back(',');
    // Invalid UTF-8 in a caller's text goes out replaced rather than aborting the command.
    out->append(json(key).dump()).append(":").append(value.dump(-1, ' ', false, json::error_handler_t::replace));
    first = false;
  }
  if (!image_placed) place_image();
  out->push_back('}');
  return frame;
}

std::vector<std::string> collect_actions(const json& answer) {
  std::vector<std::string> names;
  for (const json& action : surfacing_actions(answer))
    if (auto name = json_text(action, "action")) names.push_back(std::move(*name));
  return names;
}

Report report_shot_answer(const Result<json>& result, const std::string& channel, bool sent_orig_size) {
  Report report;
  auto& out = report.lines;
  if (!result) {
    out.push_back({LineKind::Error, result.error()});
    out.push_back({LineKind::Hint, "Is `vistrel serve` running? Start with: vistrel serve &"});
    report.status = EXIT_FAILURE;
    return report;
  }
  const json& answer = *result;
  const auto ok = answer.is_object() ? answer.find("ok") : answer.end();
  if (!answer.is_object() || ok == answer.end() || !ok->is_boolean() || !ok->get<bool>()) {
    out.push_back({LineKind::Error, "Server error: " + json_compact(answer)});
    report.status = EXIT_FAILURE;
    return report;
  }

  out.push_back({LineKind::Ok, stored_line(answer, channel)});
  const auto ow = json_u64(answer, "original_w");
  const auto oh = json_u64(answer, "original_h");
  if (ow && oh && !sent_orig_size) {
    out.push_back({LineKind::Hint, "Auto-resized from " + std::to_string(*ow) + "x" + std::to_string(*oh) + " → " +
                                       std::to_string(json_u64(answer, "w").value_or(0)) + "x" +
                                       std::to_string(json_u64(answer, "h").value_or(0)) +
                                       "; original size recorded."});
  }

  const auto viewers = json_u64(answer, "viewers");
  if (!viewers) return report;
  const auto surfaces = json_string_list(answer, "surfaces");
  const auto visible_surfaces = json_string_list(answer, "visible_surfaces");
  const auto visible = json_u64(answer, "visible_viewers").value_or(0);
  if (visible > 0) {
    out.push_back({LineKind::Ok, std::to_string(visible) + " of " + std::to_string(*viewers) + " viewer(s) ON-SCREEN" +
                                     list_part(visible_surfaces) + " — a human can see this shot."});
  } else if (*viewers == 0) {
    out.push_back({LineKind::Warn, "NO live viewer is connected to '" + channel +
                                       "' — the human is NOT seeing this shot."});
  } else {
    out.push_back({LineKind::Warn, std::to_string(*viewers) + " viewer(s) connected to '" + channel + "'" +
                                       list_part(surfaces) +
                                       " but ALL are BACKGROUNDED / minimized — the human is NOT looking right now."});
  }

  action_lines(answer, out);
  for (const auto& hint : json_string_list(answer, "hints")) out.push_back({LineKind::Hint, hint});
  out.push_back({LineKind::Hint, kCannotDisplayHint});
  out.push_back({LineKind::Hint, kAreYouSureHint});

  const auto actions = collect_actions(answer);
  const auto has_action = [&](std::string_view name) {
    return std::find(actions.begin(), actions.end(), name) != actions.end();
  };
  const bool zov_watching = std::find(surfaces.begin(), surfaces.end(), "zov") != surfaces.end();
  if (zov_watching && visible == 0 && *viewers > 0 && !has_action("zov_flash")) {
    out.push_back({LineKind::Hint,
                   "A zov viewer is backgrounded and I could NOT flash it (no ?session= handle). Nudge it yourself: "
                   "`kevo-desktop browser_alert_window {sessionId}` — never force the zov window to the front."});
  }
  if (*viewers == 0 && !has_action("force_open")) {
    out.push_back({LineKind::Hint, "Open it, then RE-CHECK: `vistrel open -c " + channel +
                                       " --skinny` (preferred: a slim right-side auto-updating panel) — or load it "
                                       "in zov / on the phone — then `vistrel viewers -c " + channel + "`."});
  }
  return report;
}

Report report_shot_reply(const Result<std::string>& reply, const std::string& channel, bool sent_orig_size) {
  if (reply) {
    if (auto refusal = broker_refusal(*reply)) {
      return Report{EXIT_FAILURE,
                    {{LineKind::Error, "Server error (HTTP " + std::to_string(refusal->status) + "): " + refusal->text}}};
    }
    return report_shot_answer(broker_reply_json(*reply), channel, sent_orig_size);
  }
  return report_shot_answer(reply.status(), channel, sent_orig_size);
}
