#include "broker/inject_response.h"

#include "http/http_answers.h"

namespace {

// A generic value (sorted keys) carried into a record, keeping its key order.
nlohmann::ordered_json as_ordered(const nlohmann::json& value) {
  if (value.is_object()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [key, member] : value.items()) out[key] = as_ordered(member);
    return out;
  }
  if (value.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& element : value) out.push_back(as_ordered(element));
    return out;
  }
  switch (value.type()) {
    case nlohmann::json::value_t::string: return value.get_ref<const std::string&>();
    case nlohmann::json::value_t::boolean: return value.get<bool>();
    case nlohmann::json::value_t::number_unsigned: return value.get<std::uint64_t>();
    case nlohmann::json::value_t::number_integer: return value.get<std::int64_t>();
    case nlohmann::json::value_t::number_float: return value.get<double>();
    default: return nullptr;
  }
}

}  // namespace

nlohmann::ordered_json inject_response_json(const InjectResponse& r) {
  const Entry& e = r.entry;
  nlohmann::ordered_json out;
  out["ok"] = true;
  out["id"] = e.id;
  out["name"] = e.filename;
  out["path"] = e.path;
  out["w"] = e.w;
  out["h"] = e.h;
  out["kb"] = e.kb;
  out["bytes"] = e.bytes;
  if (e.orig_w) out["original_w"] = *e.orig_w;
  if (e.orig_h) out["original_h"] = *e.orig_h;
  out["viewers"] = r.watchers.viewers;
  out["surfaces"] = r.watchers.surfaces;
  out["visible_viewers"] = r.watchers.visible;
  out["visible_surfaces"] = r.watchers.visible_surfaces;
  if (r.surfacing) out["surfacing"] = as_ordered(*r.surfacing);
  if (!r.hints.empty()) out["hints"] = r.hints;
  return out;
}

Response write_inject_response(const InjectOutcome& outcome) {
  if (!outcome) {
    return text_answer(static_cast<http::status>(outcome.status().http_status()), outcome.error());
  }
  return json_answer(inject_response_json(*outcome));
}
