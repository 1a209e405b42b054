"""The console report's texts for runs of the check program against the fixture hook, which prints
nothing: of the four checks the startup check fails and the other three pass. The whole runs are
the golden transcript's (tests/fixtures/four_check_run.txt), which the program tests read too."""
import re

NAMES = ["coexists_with_halcyra_reorientation_on_clear", "emits_auto_pick_on_clean_startup",
         "rejects_ondrel_wrapper_agent_type", "rejects_silently_when_handoff_child"]
FAILING = "emits_auto_pick_on_clean_startup"


def read_transcript(path):
    """The sections of the golden transcript (tests/fixtures/four_check_run.txt) by name: the
    lines from a "== name" line up to the next "==" line, each with its line end."""
    sections = {}
    name = None
    with open(path, encoding="utf-8", newline="") as file:
        for line in file:
            if line.startswith("=="):
                name = line[2:].strip()
                sections[name] = ""
            elif name is not None:
                sections[name] += line
    return sections


def normalise(text):
    """Thread ids, the run's duration and the checks' durations vary from run to run, as
    normalise in tests/support/check_program.cpp has it; the place of a failure becomes
    {position}, which the program tests check to the column."""
    text = re.sub(r"' \(\d+\) panicked at [^\s:]+:\d+:\d+:", "' (TID) panicked at {position}:",
                  text)
    text = re.sub(r"finished in \d+\.\d\ds", "finished in N.NNs", text)
    return re.sub(r"\d+\.\d\d\ds", "N.NNNs", text)


class Expected:
    """The report's texts for runs against the fixture hook, with each coloured word put through
    `paint(text, colour)`, the colour one of "red", "green" and "yellow"."""

    def __init__(self, transcript, paint=lambda text, colour: text):
        self.paint = paint
        self.sections = read_transcript(transcript)

    def painted(self, text):
        return re.sub(r"<(red|green|yellow)>(.*?)</>", lambda m: self.paint(m[2], m[1]), text)

    def ok(self):
        return self.paint("ok", "green")

    def pretty(self):
        return self.painted(self.sections["pretty"])

    def terse(self):
        return self.painted(self.sections["terse"])

    def passing(self, duration=None):
        """The three checks that pass, one at a time (--skip emits --test-threads 1)."""
        suffix = "" if duration is None else f" <{duration}>"
        lines = "".join(f"test {name} ... {self.ok()}{suffix}\n" for name in NAMES
                        if name != FAILING)
        return (f"\nrunning 3 tests\n{lines}\ntest result: {self.ok()}. 3 passed; 0 failed; "
                "0 ignored; 0 measured; 1 filtered out; finished in N.NNs\n\n")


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
