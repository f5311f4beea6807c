#include "common/console.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "common/console_writer.h"
#include "common/thread_name.h"

namespace {

std::FILE* stdio_stream(ConsoleStream stream) { return stream == ConsoleStream::out ? stdout : stderr; }

// One fwrite under the stream's own lock, so concurrent lines never interleave.
// A closed stream loses the line: console output is best effort.
void write_direct(ConsoleStream stream, std::string_view line) {
  std::FILE* file = stdio_stream(stream);
  flockfile(file);
  std::fwrite(line.data(), 1, line.size(), file);
  std::fflush(file);
  funlockfile(file);
}

// The writer thread's output: straight to the descriptor, so that no stdio lock is held while
// a write waits. Whatever cannot be written (a closed pipe) is given up.
void write_fd(ConsoleStream stream, std::string_view bytes) {
  const int fd = stream == ConsoleStream::out ? STDOUT_FILENO : STDERR_FILENO;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};  // an output left non-blocking by whoever shares it
      ::poll(&p, 1, -1);
    } else if (n == 0 || errno != EINTR) {
      return;
    }
  }
}

// The broker's queue and its writer; made once and never freed, since a writer blocked on
// its output may outlive everything else.
struct BrokerConsole {
  ConsoleQueue queue;
  std::mutex mu;
  std::condition_variable finished_cv;
  bool finished = false;
};
BrokerConsole* g_console = nullptr;
std::atomic<bool> g_queued{false};
std::once_flag g_start_once;

void write_line(ConsoleStream stream, std::string_view prefix, std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line.append(prefix).append(text);
  if (g_queued.load(std::memory_order_acquire) &&
      g_console->queue.push(stream, std::move(line)) != Pushed::closed) {
    return;
  }
  line.push_back('\n');
  write_direct(stream, line);
}

void run_writer(BrokerConsole* console) {
  name_this_thread("vistrel-console");
  for (;;) {
    try {
      write_console_lines(console->queue, write_fd);
      break;
    } catch (const std::exception&) {
      // No memory for a batch's text: that batch is lost, and there is nowhere to say so.
    }
  }
  std::lock_guard lock(console->mu);
  console->finished = true;
  console->finished_cv.notify_all();
}

}  // namespace

void cli_ok(std::string_view text) { write_line(ConsoleStream::out, "OK: ", text); }
void cli_warn(std::string_view text) { write_line(ConsoleStream::err, "WARN: ", text); }
void cli_error(std::string_view text) { write_line(ConsoleStream::err, "ERROR: ", text); }
void cli_hint(std::string_view text) { write_line(ConsoleStream::err, "Hint: ", text); }
void write_stdout_line(std::string_view line) { write_line(ConsoleStream::out, "", line); }
void write_stderr_line(std::string_view line) { write_line(ConsoleStream::err, "", line); }

void console_start_queue() {
  std::call_once(g_start_once, [] {
    auto* console = new BrokerConsole();
    try {
      std::thread(run_writer, console).detach();
    } catch (const std::exception&) {
      delete console;  // no thread: lines stay direct
      return;
    }
    g_console = console;
    // Whatever stdio still buffers goes out before the writer's first line.
    std::fflush(stdout);
    std::fflush(stderr);
    g_queued.store(true, std::memory_order_release);
  });
}

void console_stop_queue(std::chrono::milliseconds wait) {
  if (!g_queued.exchange(false, std::memory_order_acq_rel)) return;
  g_console->queue.close();
  std::unique_lock lock(g_console->mu);
  g_console->finished_cv.wait_for(lock, wait, [] { return g_console->finished; });
}

std::string console_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r alone keeps the zone it first saw; tzset picks up a changed TZ.
  tzset();
  if (!localtime_r(&now, &local)) gmtime_r(&now, &local);
  char text[32];
  std::size_t n = std::strftime(text, sizeof text, "%m-%d %H:%M:%S", &local);
  return std::string(text, n);
}

void console_event(std::string_view text) {
  std::string line = console_timestamp();
  line.push_back(' ');
  line.append(text);
  write_stdout_line(line);
}
