/*
 * Runs a body on a new thread that prints where its starter prints, and turns an exception leaving
 * the body into a flag. The flag is shared between the thread and the returned handle, and join()
 * reads it once the thread has ended.
 */
#include "runner/run/check_thread.h"

#include <atomic>
#include <utility>

#include "runner/cli/variables.h"
#include "runner/failure/backtrace_report.h"
#include "runner/failure/capture.h"
#include "runner/failure/fail.h"

namespace runner {
namespace {

std::atomic<std::size_t> g_stack_size{kDefaultStackSize};

}  // namespace

// Relaxed order is enough: the size stands alone and no other data is published through it.
std::size_t worker_stack_size() { return g_stack_size.load(std::memory_order_relaxed); }

void set_worker_stack_size(std::size_t size) {
  g_stack_size.store(size, std::memory_order_relaxed);
}

bool CheckThread::join() {
  thread_.join();
  return failed_ == nullptr || !failed_->load();
}

CheckThread start_thread(std::optional<std::string> name, std::function<void()> body) {
  // The new thread holds its own share of the destination for as long as it may print.
  std::shared_ptr<CapturedOutput> destination;
  // shared_from_this needs a destination already owned by a shared_ptr; otherwise it throws before
  // any thread starts.
  if (CapturedOutput* current = print_destination()) destination = current->shared_from_this();
  const std::string os_name = name.value_or(std::string());
  CheckThread started;
  // Shared ownership lets a detached thread still store its failure after the handle is gone.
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
                                // Cleared while the lambda still holds its share, so the thread's
                                // raw pointer never outlives that share.
                                set_print_destination(nullptr);
                              });
  return started;
}

}  // namespace runner
