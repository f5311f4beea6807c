#include "http/request_body.h"

#include <algorithm>

std::size_t grown_body_capacity(std::size_t capacity, std::size_t needed,
                                std::optional<std::uint64_t> length) {
  const std::size_t wanted = needed + BODY_PADDING_BYTES;
  std::size_t grown = std::max(wanted, capacity * 2);
  if (length && *length >= needed) {
    grown = std::min<std::uint64_t>(grown, *length + BODY_PADDING_BYTES);
  }
  return std::max(grown, wanted);
}
