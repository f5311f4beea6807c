#include "images/png_inflate.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>

#include "common/thread_name.h"
#include "images/png_unfilter.h"

// The inflater (ISA-L, the fastest here on photos and screenshots alike once unfiltering runs
// beside it) publishes how many bytes it has written; the unfiltering thread follows behind.
// Unfiltering moves each row up by its index, into bytes the inflater has written before, so
// it keeps clear of the last 32 KiB the inflater may still copy from.

namespace {

constexpr std::size_t kStep = 256u << 10;               // output handed to the inflater per call
constexpr std::size_t kWindow = 32u << 10;              // the farthest a deflate match looks back
constexpr std::size_t kParallelBytes = 1u << 20;        // below this, one thread does both
constexpr std::size_t kDone = std::numeric_limits<std::size_t>::max() - 1;
constexpr std::size_t kFailed = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kReadPast = 8;                    // what the pixel loops read past a row

// Inflates into buf[0, total) and publishes progress: the bytes written so far, then kDone
// or kFailed. Stops early when `cancel` is set.
void inflate_into(std::span<const std::string_view> in, unsigned char* buf, std::size_t total,
                  std::atomic<std::size_t>& progress, const std::atomic<bool>& cancel) {
  auto finish = [&](std::size_t outcome) {
    progress.store(outcome, std::memory_order_release);
    progress.notify_all();
  };
  auto st = std::make_unique<inflate_state>();
  isal_inflate_init(st.get());
  st->crc_flag = ISAL_DEFLATE;
  st->next_in = nullptr;
  st->avail_in = 0;
  st->next_out = buf;
  st->avail_out = 0;
  std::size_t next_piece = 0;
  // One byte of room past the rows (in the slack) shows a stream that holds more.
  const std::size_t limit = total + 1;
  for (;;) {
    if (cancel.load(std::memory_order_relaxed)) return finish(kFailed);
    while (st->avail_in == 0 && next_piece < in.size()) {
      const std::string_view piece = in[next_piece++];
      if (piece.size() > std::numeric_limits<std::uint32_t>::max()) return finish(kFailed);
      st->next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(piece.data()));
      st->avail_in = static_cast<std::uint32_t>(piece.size());
    }
    if (st->avail_out == 0) {
      const std::size_t given = static_cast<std::size_t>(st->next_out - buf);
      if (given == limit) return finish(kFailed);
      st->avail_out = static_cast<std::uint32_t>(std::min(kStep, limit - given));
    }
    const std::uint32_t in_before = st->avail_in, out_before = st->avail_out;
    if (isal_inflate(st.get()) != ISAL_DECOMP_OK) return finish(kFailed);
    const std::size_t written = static_cast<std::size_t>(st->next_out - buf);
    if (st->block_state == ISAL_BLOCK_FINISH) return finish(written == total ? kDone : kFailed);
    if (st->avail_in == in_before && st->avail_out == out_before) return finish(kFailed);  // input ran out
    progress.store(written, std::memory_order_release);
    progress.notify_all();
  }
}

// Rows whose bytes have all arrived and whose unfiltered places lie outside the window the
// inflater may still read, once `written` bytes are in.
std::size_t rows_clear(std::size_t written, std::size_t n) {
  const std::size_t arrived = written >= kReadPast ? (written - kReadPast) / (n + 1) : 0;
  const std::size_t behind = written >= kWindow + kReadPast ? (written - kWindow - kReadPast) / n : 0;
  return std::min(arrived, behind);
}

}  // namespace

bool inflate_rows(std::span<const std::string_view> deflate, unsigned char* buf, std::uint32_t h, std::size_t n,
                  std::size_t bpp, const std::function<void(std::uint32_t)>& rows_done) {
  const std::size_t total = (n + 1) * h;
  std::atomic<std::size_t> progress{0};
  std::atomic<bool> cancel{false};
  std::thread inflater;
  if (total >= kParallelBytes) {
    try {
      inflater = std::thread([deflate, buf, total, &progress, &cancel] {
        name_this_thread("vistrel-inflate");
        inflate_into(deflate, buf, total, progress, cancel);
      });
    } catch (const std::system_error&) {
      // No thread to be had: both steps run here.
    }
  }
  if (!inflater.joinable()) {
    inflate_into(deflate, buf, total, progress, cancel);
    if (progress.load() != kDone || !unfilter_in_place(buf, h, n, bpp)) return false;
    if (rows_done) rows_done(h);
    return true;
  }
  std::uint32_t y = 0;
  bool ok = true;
  while (ok && y < h) {
    const std::size_t p = progress.load(std::memory_order_acquire);
    if (p == kFailed) {
      ok = false;
      break;
    }
    const auto ready = static_cast<std::uint32_t>(p == kDone ? h : std::min<std::size_t>(h, rows_clear(p, n)));
    if (ready > y) {
      ok = unfilter_rows(buf, y, ready, n, bpp);
      y = ready;
      if (ok && rows_done) rows_done(y);
    } else {
      progress.wait(p, std::memory_order_acquire);
    }
  }
  if (!ok) cancel.store(true, std::memory_order_relaxed);
  inflater.join();
  return ok && progress.load() == kDone;
}
