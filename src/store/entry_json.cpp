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

StoredEntry::StoredEntry(Entry e) : entry(std::move(e)), record_json(entry_to_record_json(entry)) {}

StoredEntry StoredEntry::unrendered(Entry e) {
  StoredEntry stored;
  stored.entry = std::move(e);
  return stored;
}

std::string sidecar_text(const Entry& entry, Timestamp now) {
  json j = json::object();
  j["bytes"] = entry.bytes;
  if (entry.context) j["context"] = *entry.context;
  j["description"] = entry.description;
  if (entry.full) j["full"] = *entry.full;
  j["h"] = entry.h;
  if (entry.meta) j["meta"] = *entry.meta;
  if (entry.orig_w && entry.orig_h) {
    j["orig_h"] = *entry.orig_h;
    j["orig_w"] = *entry.orig_w;
  }
  if (entry.popups) j["popups"] = *entry.popups;
  j["source"] = entry.source;
  if (entry.thread) j["thread"] = *entry.thread;
  j["timestamp"] = format_rfc3339(now, false);
  j["w"] = entry.w;
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}
