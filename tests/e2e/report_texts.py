"""The console report's texts for runs of the check program against the fixture hook, which prints
nothing: of the four checks the startup check fails and the other three pass."""
import os
import pathlib
import re

NAMES = ["coexists_with_halcyra_reorientation_on_clear", "emits_auto_pick_on_clean_startup",
         "rejects_ondrel_wrapper_agent_type", "rejects_silently_when_handoff_child"]
FAILING = "emits_auto_pick_on_clean_startup"


def fail_position(source_dir):
    """Where the startup check fails, as failure reports show it: the line and the column of the
    `fail` call, which GCC records at its opening parenthesis and clang where the name starts (the
    build names its compiler in APIC_CXX_COMPILER_ID)."""
    source = "checks/auto_pick_integration.cpp"
    text = (pathlib.Path(source_dir) / source).read_text()
    line_start = text.rindex("\n", 0, text.index("expected stdout to contain")) + 1
    call = text.index("fail", line_start)
    if os.environ.get("APIC_CXX_COMPILER_ID") != "Clang":
        call = text.index("(", call)
    call_line_start = text.rindex("\n", 0, call) + 1
    return f"{source}:{text.count(chr(10), 0, call_line_start) + 1}:{call - call_line_start + 1}"


def normalise(text):
    """Thread ids, the run's duration and the checks' durations vary from run to run."""
    text = re.sub(r"' \(\d+\) panicked at ", "' (TID) panicked at ", text)
    text = re.sub(r"finished in \d+\.\d\ds", "finished in N.NNs", text)
    return re.sub(r"\d+\.\d\d\ds", "N.NNNs", text)


class Expected:
    """The report's texts for runs against the fixture hook, with each coloured word put through
    `paint(text, palette number)`: 1 red, 2 green, 3 yellow."""

    def __init__(self, source_dir, paint=lambda text, number: text):
        self.paint = paint
        self.position = fail_position(source_dir)

    def ok(self, text="ok"):
        return self.paint(text, 2)

    def failed(self):
        return self.paint("FAILED", 1)

    def summary(self, passed, failed, filtered):
        word = self.failed() if failed else self.ok()
        return (f"\ntest result: {word}. {passed} passed; {failed} failed; 0 ignored; "
                f"0 measured; {filtered} filtered out; finished in N.NNs\n\n")

    def failures(self):
        report = (f"\nthread '{FAILING}' (TID) panicked at {self.position}:\n"
                  "expected stdout to contain a hookSpecificOutput line with <mox-live-auto-pick>; "
                  "got stdout:\n\nstderr:\n\n"
                  "note: run with `CHECK_BACKTRACE=1` environment variable to display a backtrace\n")
        return (f"failures:\n\n---- {FAILING} stdout ----\n{report}\n\n"
                f"failures:\n    {FAILING}\n")

    def pretty(self):
        lines = "".join(f"test {name} ... {self.failed() if name == FAILING else self.ok()}\n"
                        for name in NAMES)
        return "\nrunning 4 tests\n" + lines + "\n" + self.failures() + self.summary(3, 1, 0)

    def terse(self):
        dot = self.ok(".")
        return (f"\nrunning 4 tests\n{dot} 1/4\n{FAILING} --- {self.failed()}\n{dot}{dot}\n"
                + self.failures() + self.summary(3, 1, 0))

    def passing(self, duration=None):
        """The three checks that pass, one at a time (--skip emits --test-threads 1)."""
        suffix = "" if duration is None else f" <{duration}>"
        lines = "".join(f"test {name} ... {self.ok()}{suffix}\n" for name in NAMES
                        if name != FAILING)
        return "\nrunning 3 tests\n" + lines + self.summary(3, 0, 1)


# Marks an expected text whose result lines come in completion order.
SEVERAL = "(several workers)"


def sort_result_lines(text, count):
    """With several workers results come in completion order: sort the result lines."""
    lines = text.split("\n")
    lines[2:2 + count] = sorted(lines[2:2 + count])
    return "\n".join(lines)


def judge_ending(failures, label, err, status, expected_status):
    """Adds a failure for anything on standard error and for an unexpected exit status."""
    if err:
        failures.append(f"{label}: stderr {err!r}")
    if status != expected_status:
        failures.append(f"{label}: exit status {status}, expected {expected_status}")


def verdict(cases, failures):
    """Prints the failures and the closing count; the script's exit status."""
    for failure in failures:
        print("FAILED:", failure)
    print(f"{len(cases)} cases, {len(failures)} failures")
    return 1 if failures else 0
