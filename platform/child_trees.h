// The process trees of the children that may still run (process groups on POSIX, job objects on
// Windows), so that an interrupt can end them all. Internal to the process files.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "platform/error.h"
#include "platform/mutex.h"

namespace platform {

template <class Tree>
class ChildTrees {
 public:
  static ChildTrees& instance() {
    static ChildTrees* const trees = new ChildTrees;  // outlives every thread
    return *trees;
  }

  /// Starts a child through `start`, which gives its tree, and keeps the tree. Under the lock,
  /// so that an interrupt either refuses the child or ends it: once end_all has run, throws
  /// IoError of kind Interrupted without calling `start`.
  template <class Start>
  Tree start(Start start, const std::string& context) {
    std::lock_guard lock(mutex_);
    if (refusing_) throw IoError("the run is being interrupted", ErrorKind::Interrupted, context);
    const Tree tree = start();
    trees_.insert(tree);
    return tree;
  }

  /// Lets go of a tree before its identity may be given out again (a reaped group, a closed
  /// job).
  void forget(Tree tree) {
    std::lock_guard lock(mutex_);
    trees_.erase(tree);
  }

  /// Whether end_all has run.
  bool ending_all() {
    std::lock_guard lock(mutex_);
    return refusing_;
  }

  /// Calls `fn` with the kept trees while no child can be started, ended or forgotten.
  template <class Fn>
  auto exclusive(Fn fn) {
    std::lock_guard lock(mutex_);
    return fn(trees_);
  }

  /// Ends every kept tree through `end` and refuses every later start.
  template <class End>
  void end_all(End end) noexcept {
    std::lock_guard lock(mutex_);
    refusing_ = true;
    for (const Tree tree : trees_) end(tree);
  }

 private:
  // Made before main: the first use of a function-local static on a check thread may need the
  // thread runtime, which ends the process when that fails.
  [[maybe_unused]] static inline ChildTrees& made_ = instance();

  Mutex mutex_;
  std::set<Tree> trees_;
  bool refusing_ = false;
};

}  // namespace platform
