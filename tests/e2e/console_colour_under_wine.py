#!/usr/bin/env python3
"""The Windows build colours its report through the console's text attributes. Run under Wine in
a pseudo-terminal, standard output is a console; with TERM unset there is no capability entry, so
the console-attribute writer sets the colours, and Wine's console turns each attribute change into
a colour sequence on the terminal. The screen the terminal shows is compared with the report's
texts: the coloured words in their colours, everything else, up to the end of the run, in the
console's own colours.

usage: console_colour_under_wine.py WINE_RUN PREFIX BIN_DIR TRANSCRIPT
"""
import os
import pathlib
import re
import sys

from e2e_support import verdict, windows_path
from report_texts import Expected, judge_ending, normalise
from terminal_run import UnknownSequence, run_in_terminal, screen_text


def as_on_screen(text):
    """A screen cannot tell two neighbouring words of one colour apart: "<green>..</>"."""
    while True:
        merged = re.sub(r"<(\w+)>([^<]*)</><\1>", r"<\1>\2", text)
        if merged == text:
            return text
        text = merged


def main():
    wine_run, prefix, transcript = sys.argv[1], sys.argv[2], sys.argv[4]
    bin_dir = pathlib.Path(sys.argv[3])
    # The screen is written in the transcript's own colour marks.
    coloured = Expected(transcript, lambda text, colour: f"<{colour}>{text}</>")
    plain = Expected(transcript)
    one = ["--test-threads", "1"]
    passing = ["--skip", "emits", "--test-threads", "1"]

    # (label, arguments, environment changes, expected screen, exit status)
    cases = [
        ("pretty", one, {}, coloured.pretty(), 101),
        ("terse", one + ["-q"], {}, coloured.terse(), 101),
        ("durations at the critical time", passing + ["-X", "experimental", "--report-time"],
         {"CHECK_TIME_INTEGRATION": "0,0"}, coloured.passing("<red>N.NNNs</>"), 0),
        ("never", one + ["--color", "never"], {}, plain.pretty(), 101),
    ]

    base = {k: v for k, v in os.environ.items()
            if k != "TERM" and not k.startswith(("CHECK_", "TERMINFO", "MSYSCON"))}
    base.update(CHECK_BIN_EXE_tolv=windows_path(bin_dir / "fixture_hook.exe"),
                CHECK_ALLOW_EXPERIMENTAL="")
    failures = []
    for label, args, changes, expected, expected_status in cases:
        command = [wine_run, prefix, str(bin_dir / "auto_pick_integration.exe"), *args]
        try:
            out, err, status = run_in_terminal(command, dict(base, **changes), timeout=120)
            screen, final_colour = screen_text(out)
        except (OSError, TimeoutError, UnknownSequence) as error:
            failures.append(f"{label}: {error!r}")
            continue
        screen = normalise(screen)
        expected = as_on_screen(expected)
        if screen != expected:
            failures.append(f"{label}: screen\n  {screen!r}\nexpected\n  {expected!r}\n"
                            f"from the bytes\n  {out!r}")
        if final_colour != "default":
            failures.append(f"{label}: the run ends in {final_colour}; bytes {out!r}")
        judge_ending(failures, label, err, status, expected_status)

    return verdict(failures, len(cases))


if __name__ == "__main__":
    sys.exit(main())
