#include "http/query_form.h"

#include <vector>

#include "http/url_text.h"

Status read_query_fields(std::string_view query, const QueryField* fields, std::size_t count,
                         void* record) {
  std::vector<bool> seen(count, false);
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string key = form_decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    for (std::size_t i = 0; i < count; ++i) {
      if (fields[i].name != key) continue;
      if (seen[i]) return Status::Failed("duplicate field `" + key + "`");
      seen[i] = true;
      fields[i].set(record, std::move(value));
      break;
    }
  }
  return Status::OK();
}
