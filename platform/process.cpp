// The portable half of child processes: what can be started, exit status text, environment
// edits, whole-stream reads.
#include "platform/process.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"

namespace platform {

namespace {

// Changes only A to Z and gives everything else back as it is, whatever the locale, so names that
// differ in the case of a non-ASCII letter stay different.
template <class Char>
Char ascii_lower(Char c) {
  if (c >= Char('A') && c <= Char('Z')) return static_cast<Char>(c - Char('A') + Char('a'));
  return c;
}

bool same_name(const OsString& a, const OsString& b, bool ignore_case) {
  if (!ignore_case) return a == b;
  // Equal lengths are what make indexing `b` by the positions of `a` valid below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string ExitStatus::render() const {
  if (signal != 0) return "ExitStatus(ExitStatus(signal " + std::to_string(signal) + "))";
  return "ExitStatus(ExitStatus(" + std::to_string(code) + "))";
}

void check_child_spec(const ChildSpec& child_spec, const std::string& context) {
  check_no_nul(child_spec.program.native(), "program path", context);
  for (const OsString& arg : child_spec.args) check_no_nul(arg, "argument", context);
  for (const EnvEdit& edit : child_spec.env_edits) {
    // The length 2 is spelled out because the literal holds a NUL: measured as a C string it would
    // end after '=', and a NUL in a name would pass.
    if (edit.name.empty() ||
        edit.name.find_first_of(std::string_view("=\0", 2)) != std::string::npos)
      throw IoError("invalid environment variable name " + debug_quote_text(edit.name),
                    ErrorKind::InvalidInput, context);
    if (edit.value) check_no_nul(*edit.value, "environment value", context);
  }
}

// Each edit walks the result of the one before, so the last edit of a name wins. With A=1, B=2,
// A=3, setting A to 9 gives A=9, B=2; removing A gives B=2.
std::vector<std::pair<OsString, OsString>> apply_env_edits(
    std::vector<std::pair<OsString, OsString>> environment, const std::vector<EnvEdit>& edits,
    bool ignore_case) {
  for (const EnvEdit& edit : edits) {
    const OsString name = to_os(edit.name);
    bool kept = false;
    // A snapshot may hold a name twice; a set keeps the first entry, and a removal drops all.
    for (auto it = environment.begin(); it != environment.end();) {
      if (!same_name(it->first, name, ignore_case)) {
        ++it;
      } else if (edit.value && !kept) {
        // Only the value changes: when case is ignored, an entry spelled Path keeps that spelling
        // under an edit of PATH.
        it->second = *edit.value;
        kept = true;
        ++it;
      } else {
        it = environment.erase(it);
      }
    }
    if (edit.value && !kept) environment.emplace_back(name, *edit.value);
  }
  return environment;
}

Pipe& Pipe::operator=(Pipe&& other) noexcept {
  // Without this test a self-move would close the handle and leave the pipe empty.
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

void Pipe::read_all(ByteBuffer& into) {
  while (const std::size_t got = read(into.room(kReadChunk).first(kReadChunk))) into.commit(got);
}

// The source's `process_` becomes -1, which makes its POSIX destructor return at once instead of
// ending and reaping the child that now belongs here.
Child::Child(Child&& other) noexcept
    : process_(std::exchange(other.process_, -1)),
      tree_(std::exchange(other.tree_, -1)),
      waited_(other.waited_),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

}  // namespace platform
