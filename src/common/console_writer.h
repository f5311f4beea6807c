#pragma once
// The broker's console writer: lines wait in a bounded queue that one thread of its own
// writes out, so that the thread that prints a line never waits for the output. When the
// output stalls (a pipe nobody reads, a paused terminal) and the queue is full, new lines
// are dropped and counted; once the writer gets through again it says how many.
//
//   ConsoleQueue queue;
//   std::thread writer([&] { write_console_lines(queue, write_to_fd); });
//   queue.push(ConsoleStream::out, "12-31 23:59:59 DECISION ...");
//   queue.close();
//   writer.join();

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

enum class ConsoleStream { out, err };

/// One line for a stream, without its line feed.
struct ConsoleLine {
  ConsoleStream stream;
  std::string text;
};

/// How much the queue holds before it drops lines.
struct ConsoleQueueLimits {
  std::size_t lines;
  std::size_t bytes;
};
/// A few thousand event lines: seconds of a busy broker, a megabyte at most.
inline constexpr ConsoleQueueLimits kConsoleQueueLimits{4096, std::size_t{1} << 20};

enum class Pushed { queued, dropped, closed };

class ConsoleQueue {
 public:
  explicit ConsoleQueue(ConsoleQueueLimits limits = kConsoleQueueLimits) : limits_(limits) {}
  ConsoleQueue(const ConsoleQueue&) = delete;
  ConsoleQueue& operator=(const ConsoleQueue&) = delete;

  /// Queues `text` without waiting. A line that would take the queue past a limit is
  /// dropped and counted, unless the queue is empty (one long line still gets out).
  /// `text` is moved from only when queued: after `closed` the caller still has it.
  Pushed push(ConsoleStream stream, std::string&& text);
  /// Waits until something is queued or the queue is closed, then hands over every queued
  /// line, oldest first, followed by the note on the lines dropped since the last take.
  /// Empty once the queue is closed and everything has been taken.
  std::vector<ConsoleLine> take();
  /// Refuses further lines; what is queued can still be taken.
  void close();

 private:
  const ConsoleQueueLimits limits_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::vector<ConsoleLine> lines_;
  std::size_t bytes_ = 0;
  std::uint64_t dropped_ = 0;
  bool closed_ = false;
};

/// "{time stamp} {n} console line(s) dropped while output was blocked".
std::string dropped_lines_note(std::uint64_t n);

/// `text` with nothing a terminal would act on: C0 controls (tab, CR and LF included) and
/// DEL become "\xHH", C1 controls (U+0080..U+009F) "\u00HH", and bytes that are not UTF-8
/// U+FFFD. Text without any of them comes back unchanged.
std::string terminal_safe_text(std::string_view text);

/// Writes what `queue` hands over through `write` until the queue is closed and empty:
/// each line made terminal-safe and given its line feed, consecutive lines of one stream
/// joined into one call.
void write_console_lines(ConsoleQueue& queue,
                         const std::function<void(ConsoleStream, std::string_view)>& write);
