#!/usr/bin/env python3
"""The Windows fault-injection harness itself, under Wine: that it counts the program's calls,
those of functions looked up at run time included; that it fails the chosen call with the chosen
error and says which call that was; that the hooks run without its variables and with its
temporary directory; and that a set-up it cannot work with stops the program with status 125.

usage: harness_test.py WINE_RUN PREFIX BIN_DIR
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from e2e_support import verdict  # noqa: E402
from sweep import read_counts, windows_path  # noqa: E402


def main():
    wine_run, prefix, bin_dir = sys.argv[1:4]
    program = os.path.join(bin_dir, "auto_pick_integration_faults.exe")
    failures = []
    cases = 0
    with tempfile.TemporaryDirectory(prefix="apic-harness-") as work:
        temp = os.path.join(work, "temp")
        os.mkdir(temp)
        counts = os.path.join(work, "counts")

        def run(variables, *args):
            env = {key: value for key, value in os.environ.items()
                   if not key.startswith(("CHECK_", "FIXTURE_", "FAULT_INJECT_"))}
            env.update(variables)
            return subprocess.run([wine_run, prefix, program, *args], env=env,
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=120)

        # Counting, imported functions and looked-up ones alike.
        counted = run({"FAULT_INJECT_COUNTS": windows_path(counts),
                       "FAULT_INJECT_TEMP": windows_path(temp),
                       "CHECK_BIN_EXE_tolv": windows_path(os.path.join(bin_dir, "tolv.exe"))},
                      "--exact", "emits_auto_pick_on_clean_startup")
        cases += 1
        numbers, trip = read_counts(counts)
        if counted.returncode != 0:
            failures.append("counting: status %d, stderr %r" % (counted.returncode, counted.stderr))
        for name, least in (("CreateProcessW", 1), ("malloc", 1), ("SetThreadDescription", 1),
                            ("BCryptGenRandom", 1)):
            if numbers.get(name, 0) < least:
                failures.append("counting: %s counted %d times" % (name, numbers.get(name, 0)))
        if trip:
            failures.append("counting: a call failed: %r" % trip)

        # The hook's environment, which the fixture hook records: the temporary directory, and
        # none of the harness's variables.
        record = os.path.join(work, "record")
        os.mkdir(record)
        cases += 1
        hooked = run({"FAULT_INJECT_COUNTS": windows_path(counts),
                      "FAULT_INJECT_TEMP": windows_path(temp),
                      "CHECK_BIN_EXE_tolv": windows_path(os.path.join(bin_dir, "fixture_hook.exe")),
                      "FIXTURE_RECORD": windows_path(record)},
                     "--exact", "rejects_ondrel_wrapper_agent_type")
        try:
            with open(os.path.join(record, "env"), encoding="utf-8", errors="replace") as file:
                hook_env = dict(line.rstrip("\n").split("=", 1) for line in file if "=" in line)
        except OSError as error:
            hook_env = None
            failures.append("the hook recorded no environment (%s); status %d, stderr %r"
                            % (error, hooked.returncode, hooked.stderr))
        if hook_env is not None:
            leaked = sorted(name for name in hook_env if name.upper().startswith("FAULT_INJECT_"))
            if leaked:
                failures.append("the hook's environment holds %s" % leaked)
            for name in ("TMP", "TEMP"):
                value = next((v for k, v in hook_env.items() if k.upper() == name), None)
                if value is None or value.rstrip("\\").lower() != windows_path(temp).lower():
                    failures.append("the hook's %s is %r, not %r" % (name, value,
                                                                     windows_path(temp)))

        # A failed call: the error reaches the report, and the counts file names the call.
        cases += 1
        failed = run({"FAULT_INJECT_COUNTS": windows_path(counts),
                      "FAULT_INJECT_TEMP": windows_path(temp),
                      "CHECK_BIN_EXE_tolv": windows_path(os.path.join(bin_dir, "tolv.exe")),
                      "FAULT_INJECT_FUNCTION": "CreateDirectoryW", "FAULT_INJECT_CALL": "1",
                      "FAULT_INJECT_ERROR": "5"},
                     "--exact", "emits_auto_pick_on_clean_startup")
        _, trip = read_counts(counts)
        if not trip.startswith("CreateDirectoryW 1 5"):
            failures.append("failing: the counts file names %r" % trip)
        if failed.returncode != 101 or b"os error 5" not in failed.stdout + failed.stderr:
            failures.append("failing: status %d, stdout %r, stderr %r"
                            % (failed.returncode, failed.stdout[-400:], failed.stderr[-400:]))

        # Set-ups the harness refuses.
        for label, variables in (
                ("an unknown function", {"FAULT_INJECT_COUNTS": windows_path(counts),
                                         "FAULT_INJECT_FUNCTION": "NoSuchFunction",
                                         "FAULT_INJECT_CALL": "1", "FAULT_INJECT_ERROR": "5"}),
                ("call 0", {"FAULT_INJECT_COUNTS": windows_path(counts),
                            "FAULT_INJECT_FUNCTION": "ReadFile", "FAULT_INJECT_CALL": "0",
                            "FAULT_INJECT_ERROR": "5"}),
                ("no error", {"FAULT_INJECT_COUNTS": windows_path(counts),
                              "FAULT_INJECT_FUNCTION": "ReadFile", "FAULT_INJECT_CALL": "1"}),
                ("no counts file", {"FAULT_INJECT_FUNCTION": "ReadFile",
                                    "FAULT_INJECT_CALL": "1", "FAULT_INJECT_ERROR": "5"}),
                ("a missing temporary directory",
                 {"FAULT_INJECT_TEMP": windows_path(os.path.join(work, "missing"))})):
            cases += 1
            refused = run(variables)
            if refused.returncode != 125 or not refused.stderr.startswith(b"fault_injection: ") \
                    or refused.stdout:
                failures.append("%s: status %d, stdout %r, stderr %r" % (
                    label, refused.returncode, refused.stdout[:200], refused.stderr[:200]))
        left = os.listdir(temp)
        if left:
            failures.append("left in the temporary directory: %s" % left)
    return verdict(failures, cases)


if __name__ == "__main__":
    sys.exit(main())
