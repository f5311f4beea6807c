#include "common/console_writer.h"

#include <cstdio>
#include <utility>

#include "common/console.h"
#include "common/utf8.h"

Pushed ConsoleQueue::push(ConsoleStream stream, std::string&& text) {
  std::lock_guard lock(mu_);
  if (closed_) return Pushed::closed;
  const bool was_empty = lines_.empty();
  if (!was_empty &&
      (lines_.size() >= limits_.lines || bytes_ + text.size() > limits_.bytes)) {
    ++dropped_;
    return Pushed::dropped;
  }
  bytes_ += text.size();
  lines_.push_back({stream, std::move(text)});
  // The writer only ever waits on an empty queue.
  if (was_empty) ready_.notify_one();
  return Pushed::queued;
}

std::vector<ConsoleLine> ConsoleQueue::take() {
  std::vector<ConsoleLine> taken;
  std::uint64_t dropped = 0;
  {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return !lines_.empty() || dropped_ > 0 || closed_; });
    taken.swap(lines_);
    bytes_ = 0;
    std::swap(dropped, dropped_);
  }
  // A line is dropped when the queue is full, so the lines taken with the count came
  // before the drops (a short line that still fitted after a long one aside): note last.
  if (dropped > 0) taken.push_back({ConsoleStream::out, dropped_lines_note(dropped)});
  return taken;
}

void ConsoleQueue::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  ready_.notify_all();
}

std::string dropped_lines_note(std::uint64_t n) {
  return console_timestamp() + " " + std::to_string(n) +
         " console line(s) dropped while output was blocked";
}

std::string terminal_safe_text(std::string_view text) {
  const std::string valid = lossy_utf8(text);
  std::string out;
  out.reserve(valid.size());
  char escape[8];
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto b = static_cast<unsigned char>(valid[i]);
    if (b < 0x20 || b == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02x", b);
      out += escape;
    } else if (b == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xA0) {
      // U+0080..U+009F: the text is valid UTF-8 here, so the next byte is 0x80..0x9F.
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(valid[++i]));
      out += escape;
    } else {
      out.push_back(valid[i]);
    }
  }
  return out;
}

void write_console_lines(ConsoleQueue& queue,
                         const std::function<void(ConsoleStream, std::string_view)>& write) {
  for (;;) {
    std::vector<ConsoleLine> lines = queue.take();
    if (lines.empty()) return;
    std::string run;
    ConsoleStream stream = lines.front().stream;
    for (const ConsoleLine& line : lines) {
      if (line.stream != stream) {
        write(stream, run);
        run.clear();
        stream = line.stream;
      }
      run += terminal_safe_text(line.text);
      run.push_back('\n');
    }
    write(stream, run);
  }
}
