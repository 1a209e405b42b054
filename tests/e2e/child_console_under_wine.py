#!/usr/bin/env python3
"""A hook started by a program that has a console shares that console. Run under Wine in a
pseudo-terminal, a program has a console; the platform tests' Win32ChildConsole test, which skips
itself without a console, starts a child there and finds it among the console's processes.

usage: child_console_under_wine.py WINE_RUN PREFIX BIN_DIR
"""
import os
import pathlib
import re
import sys

from e2e_support import verdict
from terminal_run import run_in_terminal


def main():
    wine_run, prefix, bin_dir = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
    command = [wine_run, prefix, str(bin_dir / "platform_tests.exe"),
               "--gtest_filter=Win32ChildConsole.*", "--gtest_color=no"]
    out, err, status = run_in_terminal(command, dict(os.environ), timeout=120)
    # Wine's console wraps every character in cursor sequences and moves the cursor over
    # spaces, so the words are compared without sequences or spaces.
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\s", "", out.decode("utf-8", "replace"))
    failures = []
    if status != 0 or "[PASSED]1test" not in text or "SKIPPED" in text:
        failures.append(f"the child did not run in the console of its parent: status {status}\n"
                        f"output {out!r}\nerrors {err!r}")
    return verdict(failures, 1)


if __name__ == "__main__":
    sys.exit(main())
