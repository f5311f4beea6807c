#include "http/request_body.h"

#include <algorithm>
#include <limits>

std::size_t body_reservation(std::optional<std::uint64_t> length) {
  const std::uint64_t most = std::numeric_limits<std::size_t>::max() / 2;
  const std::uint64_t bytes = length ? std::min(*length, most) : MAX_BODY_BYTES;
  return whole_pages(static_cast<std::size_t>(bytes) + BODY_PADDING_BYTES);
}

std::size_t grown_body_commit(std::size_t committed, std::size_t arrived, std::size_t reservation) {
  const std::size_t wanted = whole_pages(arrived + BODY_PADDING_BYTES);
  if (committed >= wanted) return committed;
  // Doubling: a body that keeps sending grows its room in a few steps. A commit grows only
  // once what has arrived fills it, so twice it stays within twice what has arrived (and the
  // padding), and the first step within the first step: a body that has sent little holds
  // little.
  const std::size_t doubled = std::max(committed * 2, BODY_FIRST_COMMIT_BYTES);
  return std::max(wanted, std::min(doubled, reservation));
}

std::size_t body_commit_after(const BodyBytes& body, std::size_t incoming,
                              std::optional<std::uint64_t> length) {
  std::size_t needed = body.size() + incoming;
  // Bytes past the announced length belong to the next request, not to this body.
  if (length && *length >= body.size() && needed > *length) needed = static_cast<std::size_t>(*length);
  // Nor are bytes past the largest body: the parser refuses them before they are held.
  if (body.size() <= MAX_BODY_BYTES && needed > MAX_BODY_BYTES) needed = MAX_BODY_BYTES;
  const std::size_t reservation = body.reserved() > 0 ? body.reserved() : body_reservation(length);
  return grown_body_commit(body.committed(), needed, reservation);
}

bool grow_body(BodyBytes& body, std::size_t commit, std::optional<std::uint64_t> length) {
  return body.grow(body_reservation(length), commit);
}
