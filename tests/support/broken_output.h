// An output that refuses every write, as a closed pipe does.
#pragma once

#include <string_view>

#include "platform/error.h"
#include "runner/output.h"

namespace testing_support {

class BrokenOutput final : public runner::Output {
 public:
  void write(std::string_view) override {
    throw platform::IoError("broken pipe", platform::ErrorKind::BrokenPipe);
  }
  void flush() override {}
};

}  // namespace testing_support
