#pragma once
// The tables of simdjson that its inline code (compiled into this executable) reads directly.
// A linked library would have them copied into the executable by the loader; the opened one
// has them copied here by load_simdjson, before any parse can read them.

#include <cstddef>
#include <span>

/// One table: the library's symbol, this executable's storage for it and its size in bytes.
struct SimdjsonTable {
  const char* symbol;
  void* storage;
  std::size_t size;
};

/// The count of simdjson's error codes, which its message table holds one entry each for.
inline constexpr std::size_t SIMDJSON_ERROR_CODE_COUNT = 31;

/// Every table the executable reads.
std::span<const SimdjsonTable> simdjson_tables();
