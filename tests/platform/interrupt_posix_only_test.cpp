// Watching for interrupts on POSIX.
#include <gtest/gtest.h>
#include <signal.h>

#include "support/platform_support.h"
#include "support/programs.h"

namespace platform {
namespace {

using fixtures::platform_child;
using testing_support::run_spec;

// An interrupt watcher that meets an error it cannot retry says so once and gives the signals it
// watched their default action back: the next SIGINT ends the process as it ends any other.
TEST(PosixInterrupts, AWatcherThatCannotGoOnGivesTheSignalsBack) {
  const auto run = run_spec(platform_child({"interrupt-watch-broken"}));
  EXPECT_EQ(run.status.signal, SIGINT) << run.status.render() << "\n" << run.err;
  EXPECT_EQ(run.err,
            "warning: stopped watching for interrupts: Bad file descriptor (os error 9, other "
            "error); an interrupt now ends the program at once, without ending hooks or removing "
            "scratch homes\n");
}

}  // namespace
}  // namespace platform
