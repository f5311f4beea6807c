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

ViewerCounts count_viewers(const std::vector<Viewer>& viewers) {
  ViewerCounts counts;
  counts.viewers = viewers.size();
  for (const Viewer& v : viewers) {
    counts.surfaces.push_back(v.surface);
    if (v.visible) {
      ++counts.visible_viewers;
      counts.visible_surfaces.push_back(v.surface);
    }
  }
  return counts;
}

InjectResponse response_for_entry(const Entry& entry, ViewerCounts watchers) {
  InjectResponse r;
  r.id = entry.id;
  r.name = entry.filename;
  r.path = entry.path;
  r.w = entry.w;
  r.h = entry.h;
  r.kb = entry.kb;
  r.bytes = entry.bytes;
  r.original_w = entry.orig_w;
  r.original_h = entry.orig_h;
  r.watchers = std::move(watchers);
  return r;
}

nlohmann::ordered_json inject_response_json(const InjectResponse& r) {
  nlohmann::ordered_json out;
  out["ok"] = r.ok;
  out["id"] = r.id;
  out["name"] = r.name;
  out["path"] = r.path;
  out["w"] = r.w;
  out["h"] = r.h;
  out["kb"] = r.kb;
  out["bytes"] = r.bytes;
  if (r.original_w) out["original_w"] = *r.original_w;
  if (r.original_h) out["original_h"] = *r.original_h;
  out["viewers"] = r.watchers.viewers;
  out["surfaces"] = r.watchers.surfaces;
  out["visible_viewers"] = r.watchers.visible_viewers;
  out["visible_surfaces"] = r.watchers.visible_surfaces;
  if (r.surfacing) out["surfacing"] = as_ordered(*r.surfacing);
  if (!r.hints.empty()) out["hints"] = r.hints;
  return out;
}

Response write_inject_response(const InjectOutcome& outcome) {
  if (const auto* failure = std::get_if<InjectFailure>(&outcome)) {
    return text_answer(failure->status, failure->message);
  }
  return json_answer(inject_response_json(std::get<InjectResponse>(outcome)));
}
