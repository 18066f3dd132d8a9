// Pipe watches on the GLib main context, driven by the test's own iterations of that context.
#include "framework/gtk/glib-input-watches.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace quorvan::framework::gtk {
namespace {

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    // A closed end is marked -1, so the destructor closes each end at most once.
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  void close_writer() {
    ::close(fds[1]);
    fds[1] = -1;
  }
  // The ASSERT can be used here because write returns void; a short write fails the test.
  void write(const std::string& text) { ASSERT_EQ(::write(fds[1], text.data(), text.size()), ssize_t(text.size())); }
  int fds[2];
};

// Runs whatever the default context has ready, without waiting.
void run_ready() {
  // A non-blocking iteration returns true while it dispatched something, so the loop ends once
  // nothing is ready.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Shared between the test and the callback through a shared_ptr, so use_count shows whether a
// watch still holds its callback.
struct Reads {
  std::string text;
  int calls = 0;
  bool ended = false;
  bool keep = true;
  bool pause = false;
  InputWatch* watch = nullptr;
};

InputWatches::OnReady reader_into(std::shared_ptr<Reads> reads) {
  return [reads](InputWatch& watch) {
    ++reads->calls;
    reads->watch = &watch;
    char buffer[64];
    // Reads until the pipe is drained or fails, so one call takes everything written so far; an
    // end of input records ended and returns false to release the watch.
    for (;;) {
      InputRead got = watch.read(buffer);
      if (got.drained || got.failed) break;
      if (got.ended) {
        reads->ended = true;
        return false;
      }
      reads->text.append(buffer, got.size);
    }
    // Pausing only after draining lets the first call keep its text while later data waits.
    if (reads->pause) watch.pause();
    return reads->keep;
  };
}

TEST(GlibInputWatches, APausedWatchIsNotCalledUntilResumed) {
  GlibInputWatches watches;
  Pipe pipe;
  auto reads = std::make_shared<Reads>();
  reads->pause = true;
  ASSERT_TRUE(watches.watch(pipe.fds[0], reader_into(reads)));
  pipe.write("one");
  run_ready();
  EXPECT_EQ(reads->text, "one");

  pipe.write("two");
  run_ready();
  // While paused the second write is not delivered, so the text and the call count stay at their
  // first values.
  EXPECT_EQ(reads->text, "one");
  EXPECT_EQ(reads->calls, 1);

  reads->pause = false;
  reads->watch->resume();
  run_ready();
  EXPECT_EQ(reads->text, "onetwo");
  EXPECT_EQ(reads->calls, 2);
  EXPECT_EQ(watches.size(), 1u);
}

TEST(GlibInputWatches, ACallbackThatReturnsFalseIsReleasedAndTheWatchEnds) {
  GlibInputWatches watches;
  Pipe pipe;
  auto reads = std::make_shared<Reads>();
  ASSERT_TRUE(watches.watch(pipe.fds[0], reader_into(reads)));
  pipe.write("abc");
  run_ready();
  EXPECT_EQ(reads->text, "abc");
  // The count of 2 is the test's pointer plus the copy in the watch's callback; after the end it
  // drops to 1.
  EXPECT_EQ(reads.use_count(), 2);  // held by the watch
  pipe.close_writer();
  run_ready();
  EXPECT_TRUE(reads->ended);
  EXPECT_EQ(watches.size(), 0u);
  EXPECT_EQ(reads.use_count(), 1);
}

TEST(GlibInputWatches, EndingAllReleasesEveryCallbackUncalledAndRefusesNewWatches) {
  GlibInputWatches watches;
  Pipe first, second;
  auto a = std::make_shared<Reads>();
  auto b = std::make_shared<Reads>();
  ASSERT_TRUE(watches.watch(first.fds[0], reader_into(a)));
  ASSERT_TRUE(watches.watch(second.fds[0], reader_into(b)));
  first.write("x");
  // end_all runs before any iteration, so the pending x is never delivered and both callbacks are
  // destroyed unused.
  watches.end_all();
  run_ready();
  EXPECT_EQ(a->calls, 0);
  EXPECT_EQ(a.use_count(), 1);
  EXPECT_EQ(b.use_count(), 1);
  // A refused watch also drops the callback it was given, leaving the count at 1.
  EXPECT_FALSE(watches.watch(first.fds[0], reader_into(a)));
  EXPECT_EQ(a.use_count(), 1);
}

}  // namespace
}  // namespace quorvan::framework::gtk
