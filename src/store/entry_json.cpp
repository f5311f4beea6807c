#include "store/entry_json.h"

namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Both entry forms share the member list; J decides whether keys keep this order.
template <typename J>
J entry_value(const Entry& e) {
  J j = J::object();
  j["id"] = e.id;
  j["timestamp"] = format_rfc3339(e.timestamp, true);
  j["filename"] = e.filename;
  j["description"] = e.description;
  j["w"] = e.w;
  j["h"] = e.h;
  if (e.orig_w) j["orig_w"] = *e.orig_w;
  if (e.orig_h) j["orig_h"] = *e.orig_h;
  j["bytes"] = e.bytes;
  j["kb"] = e.kb;
  j["source"] = e.source;
  j["path"] = e.path;
  if (e.png_meta) j["png_meta"] = png_meta_json<J>(*e.png_meta);
  if (e.meta) j["meta"] = J(*e.meta);
  if (e.popups) j["popups"] = J(*e.popups);
  if (e.thread) j["thread"] = *e.thread;
  if (e.context) j["context"] = *e.context;
  if (e.full) j["full"] = *e.full;
  return j;
}

}  // namespace

json entry_to_json_value(const Entry& entry) { return entry_value<json>(entry); }

std::string entry_json_text(const Entry& entry) {
  return entry_to_json_value(entry).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string entry_to_record_json(const Entry& entry) {
  return entry_value<ordered_json>(entry).dump(-1, ' ', false,
                                               ordered_json::error_handler_t::replace);
}

std::string sidecar_text(const NewShot& shot, const SidecarFacts& facts) {
  json j = json::object();
  j["bytes"] = facts.bytes;
  if (shot.context) j["context"] = *shot.context;
  j["description"] = shot.description;
  if (facts.full) j["full"] = *facts.full;
  j["h"] = shot.h;
  if (shot.meta) j["meta"] = *shot.meta;
  if (shot.orig_w && shot.orig_h) {
    j["orig_h"] = *shot.orig_h;
    j["orig_w"] = *shot.orig_w;
  }
  if (shot.popups) j["popups"] = *shot.popups;
  j["source"] = shot.source;
  if (shot.thread) j["thread"] = *shot.thread;
  j["timestamp"] = format_rfc3339(facts.timestamp, false);
  j["w"] = shot.w;
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}
