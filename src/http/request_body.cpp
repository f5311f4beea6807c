#include "http/request_body.h"

#include <algorithm>

std::size_t grown_body_capacity(std::size_t capacity, std::size_t needed,
                                std::optional<std::uint64_t> length) {
  constexpr std::size_t most = MAX_BODY_BYTES + BODY_PADDING_BYTES;
  const std::size_t wanted = needed + BODY_PADDING_BYTES;
  if (!length || *length < needed) {
    return std::max(wanted, std::min(std::max(capacity * 2, BODY_FIRST_STEP_BYTES), most));
  }
  const std::uint64_t ahead = std::max<std::uint64_t>(
      std::uint64_t{needed} * BODY_GROWTH_AHEAD, BODY_FIRST_STEP_BYTES);
  return std::max<std::size_t>(
      wanted, static_cast<std::size_t>(std::min<std::uint64_t>(ahead, *length + BODY_PADDING_BYTES)));
}

std::size_t body_capacity_after(const std::string& body, std::size_t incoming,
                                std::optional<std::uint64_t> length) {
  std::size_t needed = body.size() + incoming;
  // Bytes past the announced length belong to the next request, not to this body.
  if (length && *length >= body.size() && needed > *length) needed = static_cast<std::size_t>(*length);
  // Nor are bytes past the largest body: the parser refuses them before they are held.
  if (body.size() <= MAX_BODY_BYTES && needed > MAX_BODY_BYTES) needed = MAX_BODY_BYTES;
  if (body.capacity() >= needed + BODY_PADDING_BYTES) return body.capacity();
  return grown_body_capacity(body.capacity(), needed, length);
}
