#include "common/console.h"
#include "common/console_writer.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/child_process.h"

namespace {

TEST(ConsolePrinters, PrefixesAndStreams) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  cli_ok("Skill installed");
  cli_warn("careful");
  cli_error("Failed to write skill: x");
  cli_hint("");
  cli_hint("two\nlines");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "OK: Skill installed\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "WARN: careful\nERROR: Failed to write skill: x\nHint: \nHint: two\nlines\n");
}

const char* const kNote = R"(\d\d-\d\d \d\d:\d\d:\d\d (\d+) console line\(s\) dropped while output was blocked)";

// The count a note line reports, or -1 when the line is no note.
long note_count(const std::string& line) {
  std::smatch m;
  return std::regex_match(line, m, std::regex(kNote)) ? std::stol(m[1]) : -1;
}

std::vector<std::string> texts_of(const std::vector<ConsoleLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.text);
  return out;
}

TEST(ConsoleQueue, DropsWhatDoesNotFitAndNotesTheCountOnce) {
  const std::string big(20, 'b');
  struct Case {
    const char* name;
    ConsoleQueueLimits limits;
    std::vector<std::string> pushed;
    std::vector<Pushed> outcomes;
    std::vector<std::string> kept;  // what the first take hands over before the note
    long dropped;                   // the note's count, -1 for no note
  } cases[] = {
      {"room for all", {3, 100}, {"a", "b"}, {Pushed::queued, Pushed::queued}, {"a", "b"}, -1},
      {"line limit", {2, 100}, {"a", "b", "c", "d"},
       {Pushed::queued, Pushed::queued, Pushed::dropped, Pushed::dropped}, {"a", "b"}, 2},
      {"byte limit", {10, 10}, {"12345", "123456", "12345", "x"},
       {Pushed::queued, Pushed::dropped, Pushed::queued, Pushed::dropped}, {"12345", "12345"}, 2},
      {"a long line gets into an empty queue only", {10, 10}, {big, "a", big},
       {Pushed::queued, Pushed::dropped, Pushed::dropped}, {big}, 2},
  };
  for (auto& c : cases) {
    ConsoleQueue queue(c.limits);
    for (std::size_t i = 0; i < c.pushed.size(); ++i) {
      EXPECT_EQ(queue.push(ConsoleStream::out, std::string(c.pushed[i])), c.outcomes[i]) << c.name << " #" << i;
    }
    std::vector<ConsoleLine> taken = queue.take();
    ASSERT_FALSE(taken.empty()) << c.name;
    if (c.dropped >= 0) {
      EXPECT_EQ(taken.back().stream, ConsoleStream::out) << c.name;
      EXPECT_EQ(note_count(taken.back().text), c.dropped) << c.name << ": " << taken.back().text;
      taken.pop_back();
    }
    EXPECT_EQ(texts_of(taken), c.kept) << c.name;
    // Drained: room again, and the drops were told once.
    EXPECT_EQ(queue.push(ConsoleStream::err, "later"), Pushed::queued) << c.name;
    const std::vector<ConsoleLine> next = queue.take();
    EXPECT_EQ(texts_of(next), std::vector<std::string>{"later"}) << c.name;
    EXPECT_EQ(next.at(0).stream, ConsoleStream::err) << c.name;
  }
}

TEST(ConsoleQueue, ClosedRefusesNewLinesButHandsOverQueuedOnes) {
  ConsoleQueue queue({1, 100});
  EXPECT_EQ(queue.push(ConsoleStream::out, "kept"), Pushed::queued);
  EXPECT_EQ(queue.push(ConsoleStream::out, "dropped"), Pushed::dropped);
  queue.close();
  std::string refused = "refused";
  EXPECT_EQ(queue.push(ConsoleStream::out, std::move(refused)), Pushed::closed);
  EXPECT_EQ(refused, "refused") << "the caller keeps a refused line";
  const std::vector<ConsoleLine> taken = queue.take();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].text, "kept");
  EXPECT_EQ(note_count(taken[1].text), 1);
  EXPECT_TRUE(queue.take().empty());
}

TEST(ConsoleWriter, ABlockedOutputDropsLinesAndReportsThemWhenItFlowsAgain) {
  ConsoleQueue queue({2, 1000});
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mu;
  std::vector<std::pair<ConsoleStream, std::string>> written;
  bool first = true;
  std::thread writer([&] {
    write_console_lines(queue, [&](ConsoleStream stream, std::string_view bytes) {
      if (std::exchange(first, false)) {
        entered.set_value();
        released.wait();  // the output is stuck, as a pipe nobody reads
      }
      std::lock_guard lock(mu);
      written.emplace_back(stream, std::string(bytes));
    });
  });
  ASSERT_EQ(queue.push(ConsoleStream::out, "first"), Pushed::queued);
  entered.get_future().wait();
  // The writer holds "first" and waits on the output; the caller never does.
  EXPECT_EQ(queue.push(ConsoleStream::err, "WARN: \x1b[2J"), Pushed::queued);
  EXPECT_EQ(queue.push(ConsoleStream::out, "second"), Pushed::queued);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(queue.push(ConsoleStream::out, "lost"), Pushed::dropped);
  release.set_value();
  queue.close();
  writer.join();

  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0], std::make_pair(ConsoleStream::out, std::string("first\n")));
  EXPECT_EQ(written[1], std::make_pair(ConsoleStream::err, std::string("WARN: \\x1b[2J\n")));
  EXPECT_EQ(written[2].first, ConsoleStream::out);
  const auto lines = lines_of(written[2].second);
  ASSERT_EQ(lines.size(), 2u) << written[2].second;
  EXPECT_EQ(lines[0], "second");
  EXPECT_EQ(note_count(lines[1]), 3) << lines[1];
}

TEST(TerminalSafeText, LeavesNothingATerminalWouldActOn) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain text unchanged", "DECISION force-open 'c' canvas=zov", "DECISION force-open 'c' canvas=zov"},
      {"non-ASCII letters unchanged", "caf\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x98\x80"},
      {"clear screen", "\x1b[2J", "\\x1b[2J"},
      {"NUL, bell, tab, CR, LF", std::string("a\0\a\t\r\nb", 7), "a\\x00\\x07\\x09\\x0d\\x0ab"},
      {"last C0 and DEL", "\x1f\x7f", "\\x1f\\x7f"},
      {"C1 controls: NEL and CSI", "\xC2\x85x\xC2\x9B", "\\u0085x\\u009b"},
      {"first and last C1", "\xC2\x80\xC2\x9F", "\\u0080\\u009f"},
      {"U+00A0 is no control", "\xC2\xA0", "\xC2\xA0"},
      {"a lone 8-bit CSI byte", "a\x9B" "2J", "a\xEF\xBF\xBD" "2J"},
      {"truncated sequence", "\xE2\x98", "\xEF\xBF\xBD"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_safe_text(c.text), c.shown) << c.name;
}

}  // namespace
