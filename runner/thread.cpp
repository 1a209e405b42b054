/*
 * Starts the runner's threads so that each prints where its starter prints. start_thread reads the
 * destination on the calling thread, and the lambda installs it on the new thread before the body
 * runs and clears it afterwards.
 */
#include "runner/thread.h"

#include <atomic>
#include <charconv>
#include <utility>

#include "platform/env.h"
#include "runner/capture.h"

namespace runner {
namespace {

constexpr std::size_t kDefaultStack = 2 * 1024 * 1024;

std::size_t read_stack_size() {
  const auto text = platform::env_get_text("CHECK_MIN_STACK");
  if (!text) return kDefaultStack;
  std::string_view digits = *text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars must consume the whole text: "64k" stops at the k and gives the default, as do a
  // lone "+" and a value beyond size_t. "0" passes and is returned as 0.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return kDefaultStack;
  }
  return value;
}

}  // namespace

std::size_t worker_stack_size() {
  static const std::size_t size = read_stack_size();
  return size;
}

platform::Thread start_thread(std::optional<std::string> name, std::function<void()> body) {
  auto destination = print_destination();
  const std::string os_name = name.value_or(std::string());
  return platform::Thread::start(
      os_name, worker_stack_size(),
      [name = std::move(name), destination = std::move(destination), body = std::move(body)] {
        if (name) set_current_thread_name(*name);
        set_print_destination(destination);
        body();
        set_print_destination(nullptr);
      });
}

}  // namespace runner
