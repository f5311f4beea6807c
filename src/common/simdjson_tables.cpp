#include "common/simdjson_tables.h"

#include <cstdint>

// The storage, under the names the library's header declares (simdjson.h is not included here:
// it declares them constant, and these are written once, when the library opens).
namespace simdjson::internal {
bool structural_or_whitespace[256];
bool structural_or_whitespace_negated[256];
double power_of_ten[23];
std::uint64_t power_of_five_128[2 * (308 + 342 + 1)];
// Entries of {error_code, const char* message}.
alignas(8) unsigned char error_codes[SIMDJSON_ERROR_CODE_COUNT * 16];
}  // namespace simdjson::internal

std::span<const SimdjsonTable> simdjson_tables() {
  namespace in = simdjson::internal;
  static const SimdjsonTable tables[] = {
      {"_ZN8simdjson8internal24structural_or_whitespaceE", in::structural_or_whitespace,
       sizeof in::structural_or_whitespace},
      {"_ZN8simdjson8internal32structural_or_whitespace_negatedE", in::structural_or_whitespace_negated,
       sizeof in::structural_or_whitespace_negated},
      {"_ZN8simdjson8internal12power_of_tenE", in::power_of_ten, sizeof in::power_of_ten},
      {"_ZN8simdjson8internal17power_of_five_128E", in::power_of_five_128, sizeof in::power_of_five_128},
      {"_ZN8simdjson8internal11error_codesE", in::error_codes, sizeof in::error_codes},
  };
  return tables;
}
