// The portable half of catching stop requests: the handler, shared with the thread that calls it.
#include <mutex>
#include <utility>

#include "platform/mutex.h"
#include "platform/stop_request_handler.h"

namespace platform {
namespace {

struct Handler {
  Mutex mutex;
  std::function<void(int)> function;
};

Handler& handler_store() {
  static Handler* const instance = new Handler;  // the calling thread may outlive main
  return *instance;
}

}  // namespace

bool replace_stop_request_handler(std::function<void(int)> handler) {
  Handler& store = handler_store();
  std::lock_guard lock(store.mutex);
  const bool was_set = static_cast<bool>(store.function);
  store.function = std::move(handler);
  return was_set;
}

std::function<void(int)> stop_request_handler() {
  Handler& store = handler_store();
  std::lock_guard lock(store.mutex);
  return store.function;
}

}  // namespace platform
