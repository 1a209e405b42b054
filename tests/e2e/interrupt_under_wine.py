#!/usr/bin/env python3
"""Ctrl-C interrupts the Windows build under Wine, which turns SIGINT into a console Ctrl-C event.

Wine gives a Windows program the temporary directory of its prefix whatever TMP says on the Linux
side, so the test looks there, and it must run alone (CTest's RUN_SERIAL).

The run is interrupted while the wrapper-agent check's hook and its grandchild sleep for good and
the other workers wait their turn. Afterwards the program has ended with STATUS_CONTROL_C_EXIT
(whose low eight bits Linux sees: 0x3A), its scratch home is gone, and neither the hook nor the
grandchild runs any more.

usage: interrupt_under_wine.py WINE_RUN PREFIX BIN_DIR
"""
import os
import pathlib
import signal
import subprocess
import sys
import tempfile

from e2e_support import verdict, wait_for, windows_path

STATUS_CONTROL_C_EXIT_LOW_BYTE = 0xC000013A & 0xFF


def fixture_hooks():
    """Running processes of the fixture hook (the test runs alone, so any of them is ours)."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            command = (entry / "cmdline").read_bytes()
            state = (entry / "stat").read_text().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if b"fixture_hook.exe" in command and state != "Z":
            found.append(entry.name)
    return found


def scratch_homes(temp_dirs):
    return sorted(p.name for d in temp_dirs for p in d.iterdir()
                  if p.name.startswith(".tmp") and len(p.name) == 10)



def main():
    wine_run, prefix, bin_dir = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
    failures = []
    with tempfile.TemporaryDirectory(prefix="apic-interrupt-") as work_name:
        work = pathlib.Path(work_name)
        temp_dirs = list(pathlib.Path(prefix).glob("drive_c/users/*/Temp"))
        before = scratch_homes(temp_dirs)
        pids = work / "pids"
        environment = dict(
            os.environ,
            CHECK_BIN_EXE_tolv=windows_path(bin_dir / "fixture_hook.exe"),
            FIXTURE_WHEN="ondrel",
            FIXTURE_SLEEP="forever",
            FIXTURE_GRANDCHILD=windows_path(pids),
        )
        runner = subprocess.Popen(
            [wine_run, prefix, str(bin_dir / "auto_pick_integration.exe"), "--test-threads", "4"],
            env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE)
        try:
            started = wait_for(lambda: pids.exists() and len(pids.read_text().split()) == 2, 60)
            homes = [h for h in scratch_homes(temp_dirs) if h not in before]
            if not started or len(homes) != 1:
                failures.append(f"the hook did not start as expected: new homes {homes}")
            runner.send_signal(signal.SIGINT)
            out, err = runner.communicate(timeout=60)
        finally:
            if runner.poll() is None:
                runner.kill()
                runner.wait()
        if runner.returncode != STATUS_CONTROL_C_EXIT_LOW_BYTE:
            failures.append(f"exit status {runner.returncode}, expected "
                            f"{STATUS_CONTROL_C_EXIT_LOW_BYTE}; stdout {out!r}, stderr {err!r}")
        if err:
            failures.append(f"stderr {err!r}")
        left = [h for h in scratch_homes(temp_dirs) if h not in before]
        if left:
            failures.append(f"scratch homes left behind: {left}")
        if not wait_for(lambda: not fixture_hooks(), 10):
            failures.append(f"hook processes still running: {fixture_hooks()}")

    return verdict(failures, 1)


if __name__ == "__main__":
    sys.exit(main())
