/*
 * Runs a body on a new thread and keeps its exceptions from leaving that thread. The outcome
 * travels back through an atomic flag that the thread and its CheckThread share, and join() reads
 * it after the thread has ended.
 */
#include "runner/run/check_thread.h"
#include "text/number.h"

#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/env.h"
#include "runner/failure/backtrace_report.h"
#include "runner/failure/capture.h"
#include "runner/failure/fail.h"

namespace runner {
namespace {

constexpr std::size_t kDefaultStack = 2 * 1024 * 1024;
// A check body with its failure machinery needs more than the smallest stacks a system allows.
constexpr std::size_t kMinStack = 256 * 1024;

// A value that is valid but too small is raised, not replaced by the default: 1000 gives 262144
// bytes.
std::size_t read_stack_size() {
  const auto text = platform::env_get_text("CHECK_MIN_STACK");
  if (!text) return kDefaultStack;
  const text::NumberReading reading = text::read_number(*text);
  if (!reading.value || *reading.value > SIZE_MAX) return kDefaultStack;
  return *reading.value < kMinStack ? kMinStack : static_cast<std::size_t>(*reading.value);
}

}  // namespace

std::size_t worker_stack_size() {
  // Set on the first call; later changes to the environment have no effect.
  static const std::size_t size = read_stack_size();
  return size;
}

bool CheckThread::join() {
  thread_.join();
  return failed_ == nullptr || !failed_->load();
}

CheckThread start_thread(std::optional<std::string> name, std::function<void()> body) {
  // The new thread holds its own share of the destination for as long as it may print.
  std::shared_ptr<CapturedOutput> destination;
  // The share is taken here, on the calling thread, because the print destination belongs to the
  // thread that asks.
  if (CapturedOutput* current = print_destination()) destination = current->shared_from_this();
  // Copied before the lambda moves `name` away.
  const std::string os_name = name.value_or(std::string());
  CheckThread started;
  // Shared ownership lets a detached thread still store its failure after the CheckThread is gone.
  started.failed_ = std::make_shared<std::atomic<bool>>(false);
  started.thread_ =
      platform::Thread::start(os_name, worker_stack_size(),
                              [name = std::move(name), destination = std::move(destination),
                               body = std::move(body), failed = started.failed_] {
                                if (name) set_current_thread_name(*name);
                                set_print_destination(destination.get());
                                try {
                                  call_thread_body(body);
                                } catch (const CheckFailure&) {
                                  failed->store(true);  // its report is written already
                                } catch (...) {
                                  (void)report_escaped_exception();
                                  failed->store(true);
                                }
                                // Cleared while the lambda still holds its share, so the thread is
                                // not left with a dangling pointer.
                                set_print_destination(nullptr);
                              });
  return started;
}

}  // namespace runner
