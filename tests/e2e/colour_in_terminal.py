#!/usr/bin/env python3
"""The console report's colours as a user sees them: the check program run in a pseudo-terminal
and into a file, its output compared byte for byte with only durations and thread ids
normalised. The colour strings are the ones `tput` gives for the terminal, so the program has to
read the system's capability database as ncurses does.

usage: colour_in_terminal.py BIN_DIR TRANSCRIPT
Exits with 77 (skipped) when tput or the xterm-256color entry is missing.
"""
import os
import pathlib
import subprocess
import sys
import tempfile

from e2e_support import verdict
from report_texts import SEVERAL, Expected, judge_ending, normalise, sort_result_lines
from terminal_run import run_in_terminal

SKIPPED = 77
TERMINAL = "xterm-256color"


def tput(*args):
    return subprocess.run(["tput", "-T", TERMINAL, *args], check=True,
                          stdout=subprocess.PIPE).stdout.decode("latin-1")


def main():
    bin_dir, transcript = pathlib.Path(sys.argv[1]), sys.argv[2]
    try:
        setaf = {colour: tput("setaf", str(number))
                 for colour, number in (("red", 1), ("green", 2), ("yellow", 3))}
        sgr0 = tput("sgr0")
    except (OSError, subprocess.CalledProcessError) as error:
        print(f"skipped: tput cannot describe {TERMINAL}: {error}")
        return SKIPPED
    coloured = Expected(transcript, lambda text, colour: setaf[colour] + text + sgr0)
    plain = Expected(transcript)
    program = str(bin_dir / "auto_pick_integration")
    one = ["--test-threads", "1"]
    passing = ["--skip", "emits", "--test-threads", "1"]
    timed = passing + ["-X", "experimental", "--report-time"]
    red_time = coloured.paint("N.NNNs", "red")
    yellow_time = coloured.paint("N.NNNs", "yellow")
    no_term = {"TERM": None}

    # (label, arguments, environment changes, where standard output goes, expected, status)
    cases = [
        ("pretty, auto, one worker", one, {}, "terminal", coloured.pretty(), 101),
        ("terse, auto, one worker", one + ["-q"], {}, "terminal", coloured.terse(), 101),
        ("pretty, auto, four workers", ["--test-threads", "4"], {}, "terminal",
         SEVERAL + sort_result_lines(coloured.pretty(), 4), 101),
        ("pretty, auto, workers from CHECK_THREADS", [], {"CHECK_THREADS": "3"}, "terminal",
         SEVERAL + sort_result_lines(coloured.pretty(), 4), 101),
        ("durations at the critical time", timed, {"CHECK_TIME_INTEGRATION": "0,0"},
         "terminal", coloured.passing(red_time), 0),
        ("durations at the warn time", timed, {"CHECK_TIME_INTEGRATION": "0,100000"},
         "terminal", coloured.passing(yellow_time), 0),
        ("durations below the warn time", timed, {"CHECK_TIME_INTEGRATION": "100000,200000"},
         "terminal", coloured.passing("N.NNNs"), 0),
        ("never, in a terminal", one + ["--color", "never"], {}, "terminal", plain.pretty(), 101),
        ("never, terse, in a terminal", one + ["-q", "--color", "never"], {}, "terminal",
         plain.terse(), 101),
        ("always, into a file", one + ["--color", "always"], {}, "file", coloured.pretty(), 101),
        ("always, terse, into a file", one + ["-q", "--color", "always"], {}, "file",
         coloured.terse(), 101),
        ("auto, into a file", one, {}, "file", plain.pretty(), 101),
        ("auto without capture (--no-capture)", passing + ["--no-capture"], {}, "terminal",
         plain.passing(), 0),
        ("auto without capture (CHECK_NOCAPTURE)", passing, {"CHECK_NOCAPTURE": "1"},
         "terminal", plain.passing(), 0),
        ("always without capture", passing + ["--no-capture", "--color", "always"], {},
         "terminal", coloured.passing(), 0),
        ("TERM unset", one, no_term, "terminal", plain.pretty(), 101),
        ("TERM unset, always", one + ["--color", "always"], no_term, "terminal", plain.pretty(),
         101),
        ("TERM dumb", one, {"TERM": "dumb"}, "terminal", plain.pretty(), 101),
        ("TERM dumb, always", one + ["--color", "always"], {"TERM": "dumb"}, "terminal",
         plain.pretty(), 101),
        ("TERM unknown", one, {"TERM": "apic-no-such-terminal"}, "terminal", plain.pretty(),
         101),
        ("TERM empty, always", one + ["--color", "always"], {"TERM": ""}, "terminal",
         plain.pretty(), 101),
    ]

    failures = []
    with tempfile.TemporaryDirectory(prefix="apic-colour-") as work_name:
        work = pathlib.Path(work_name)
        temp = work / "tmp"
        temp.mkdir()
        base = {k: v for k, v in os.environ.items()
                if not k.startswith(("CHECK_", "TERMINFO", "MSYSCON"))}
        base.update(CHECK_BIN_EXE_tolv=str(bin_dir / "fixture_hook"), TMPDIR=str(temp),
                    HOME=str(work), TERM=TERMINAL, CHECK_ALLOW_EXPERIMENTAL="")
        for label, args, changes, where, expected, expected_status in cases:
            env = dict(base)
            for name, value in changes.items():
                if value is None:
                    env.pop(name, None)
                else:
                    env[name] = value
            try:
                if where == "terminal":
                    out, err, status = run_in_terminal([program, *args], env)
                else:
                    with open(work / "out", "w+b") as file:
                        completed = subprocess.run([program, *args], env=env,
                                                   stdin=subprocess.DEVNULL, stdout=file,
                                                   stderr=subprocess.PIPE, timeout=60)
                        file.seek(0)
                        out, err, status = file.read(), completed.stderr, completed.returncode
            except (OSError, TimeoutError, subprocess.TimeoutExpired) as error:
                failures.append(f"{label}: {error}")
                continue
            text = normalise(out.decode("utf-8", "replace"))
            if expected.startswith(SEVERAL):
                expected = expected[len(SEVERAL):]
                text = sort_result_lines(text, 4)
            if text != expected:
                failures.append(f"{label}: output\n  {text!r}\nexpected\n  {expected!r}")
            judge_ending(failures, label, err, status, expected_status)
            left = sorted(p.name for p in temp.iterdir())
            if left:
                failures.append(f"{label}: left behind in TMPDIR: {left}")

    return verdict(failures, len(cases))


if __name__ == "__main__":
    sys.exit(main())
