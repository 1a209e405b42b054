#!/usr/bin/env python3
"""The Windows build killed outright under Wine, mid-check, takes its hook and the hook's
grandchild with it.

The program has no chance to end them itself: what ends them is the job object it puts each hook
in, whose processes the system ends when the job's last handle closes, as it does when the
program's process goes. Each case starts the program with the fixture hook as the hook, set to
start a grandchild and sleep for good in one check, waits until both have written their process
identifiers, kills the program, and then waits up to 30 s for the hook and the grandchild to be
gone, and names those that are not.

The ways of killing, each outright for a Windows process under Wine:

- SIGKILL to the program's own Wine process. wine-run.sh execs Wine's loader, which loads the
  Windows program into the same Linux process (its command line becomes the program's), so the
  pid that Popen gives is the program's process and no loader hands it over to another one; the
  script makes sure of that before it kills. No code of the process runs: Wine's server sees the
  process go, as Windows sees a process that crashed past every handler.
- TerminateProcess from another Windows program (end_task.exe, built beside the tests), with exit
  code 1 as the task manager's "End task" gives. Here Wine's server ends the process on a
  request and closes its handles itself. end_task finds the program as the parent of the hook,
  checks its name first, and reads back the exit code Windows then holds for it, which shows that
  TerminateProcess ended it: the Linux side sees status 0 from a Wine process ended that way,
  whatever the code.

The processes of a case are told by their name and their Linux environment: a Wine process starts
its children with its own, so every process of the run carries the case's FIXTURE_GRANDCHILD entry
(and so do Wine's services when the run is the one that starts them, hence the names too). The
killed program leaves its scratch home in the prefix's temporary directory, where Wine puts it
whatever TMP says; the case removes it without judging it, and tells it by its being new, so the
script runs alone (CTest's RUN_SERIAL). Anything of a case still running at its end is killed.

usage: killed_under_wine.py WINE_RUN PREFIX BIN_DIR
"""
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile

from e2e_support import verdict, wait_for, windows_path

PROGRAM = "auto_pick_integration.exe"
HOOK = "fixture_hook.exe"
# What the task manager's "End task" gives a process it ends.
END_TASK_CODE = 1
# Bounds that only stop a case that hangs. Wine's first start of a prefix's server and services
# takes long on a busy machine; what is killed goes at once, or not at all.
START_SECONDS = 120
GONE_SECONDS = 30


def processes_of(marker):
    """{Linux pid: command line words} of the running processes whose environment holds the
    environment entry `marker`."""
    found = {}
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            state = (entry / "stat").read_text().rsplit(")", 1)[1].split()[0]
            environment = (entry / "environ").read_bytes().split(b"\0")
            command = (entry / "cmdline").read_bytes()
        except OSError:
            continue
        if state != "Z" and marker in environment:
            found[int(entry.name)] = command.decode("utf-8", "replace").split("\0")
    return found


def describe(processes):
    return ", ".join(f"{pid} ({' '.join(words).strip()})"
                     for pid, words in sorted(processes.items()))


def named(processes, image):
    return {pid: words for pid, words in processes.items()
            if words[0].replace("\\", "/").endswith("/" + image)}


def hook_processes(processes):
    """Those of `processes` that are the fixture hook: the hook itself and its grandchild."""
    return named(processes, HOOK)


def scratch_homes(prefix):
    """The scratch homes in the temporary directories of the prefix's users."""
    return {home for temp in pathlib.Path(prefix).glob("drive_c/users/*/Temp")
            for home in temp.iterdir() if home.name.startswith(".tmp") and len(home.name) == 10}



def kill_with_signal(context):
    """SIGKILL to the program's Wine process; what went wrong, or None."""
    os.kill(context["runner"].pid, signal.SIGKILL)
    status = context["runner"].wait(timeout=GONE_SECONDS)
    if status != -signal.SIGKILL:
        return f"the program ended with status {status}, not by SIGKILL"
    return None


def end_task(context):
    """TerminateProcess on the program, by end_task.exe under Wine, with END_TASK_CODE; what went
    wrong, or None."""
    ended = subprocess.run(
        [context["wine_run"], context["prefix"], str(context["bin_dir"] / "end_task.exe"),
         context["hook_id"], PROGRAM, str(END_TASK_CODE)],
        stdin=subprocess.DEVNULL, capture_output=True, timeout=START_SECONDS)
    if ended.returncode != 0:
        return f"end_task failed with status {ended.returncode}: {ended.stderr!r}"
    code = ended.stdout.split()[1:2]
    if code != [str(END_TASK_CODE).encode()]:
        return f"the program ended with code {code}, not by TerminateProcess: {ended.stdout!r}"
    context["runner"].wait(timeout=GONE_SECONDS)
    return None


# (name, how the program is killed: a function that kills it, waits for it to end and says what
# went wrong, or None)
WAYS = [
    ("SIGKILL to the program's Wine process", kill_with_signal),
    ("TerminateProcess from another program, as End task", end_task),
]


def run_case(wine_run, prefix, bin_dir, kill):
    """Starts, kills and looks; the failures of the case."""
    with tempfile.TemporaryDirectory(prefix="apic-killed-") as work_name:
        work = pathlib.Path(work_name)
        pids = work / "pids"
        marker_value = windows_path(pids)
        marker = f"FIXTURE_GRANDCHILD={marker_value}".encode()
        environment = dict(
            os.environ,
            CHECK_BIN_EXE_tolv=windows_path(bin_dir / HOOK),
            FIXTURE_WHEN="ondrel",
            FIXTURE_SLEEP="forever",
            FIXTURE_GRANDCHILD=marker_value,
        )
        # Files, not pipes: nothing of the run that outlives it can hold the script up.
        out_path, err_path = work / "stdout", work / "stderr"
        homes_before = scratch_homes(prefix)
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            runner = subprocess.Popen(
                [wine_run, prefix, str(bin_dir / PROGRAM), "--test-threads", "4"],
                env=environment, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        try:
            def both_written():
                lines = pids.read_text().splitlines(keepends=True) if pids.exists() else []
                return (len(lines) == 2 and lines[1].endswith("\n")) or runner.poll() is not None

            # Wine starts each process before its Windows side runs, and the hook writes the file
            # once its grandchild has started: both should soon be fixture_hook.exe processes of
            # this case, or nothing would be seen to go.
            def both_seen():
                return len(hook_processes(processes_of(marker))) == 2 or runner.poll() is not None

            if not wait_for(both_written, START_SECONDS) or runner.poll() is not None:
                return [f"the hook and its grandchild did not start: status "
                                   f"{runner.poll()}, stdout {out_path.read_bytes()!r}, "
                                   f"stderr {err_path.read_bytes()!r}"]
            seen = wait_for(both_seen, GONE_SECONDS)
            running = processes_of(marker)
            if not seen or runner.poll() is not None:
                return [f"the hook and its grandchild are not seen running with the "
                                   f"program: status {runner.poll()}, seen {describe(running)}"]
            programs = list(named(running, PROGRAM))
            if programs != [runner.pid]:
                return [f"the program does not run as the process {runner.pid} that "
                                   f"was started, but as {programs}: {describe(running)}"]

            try:
                refused = kill({"runner": runner, "wine_run": wine_run, "prefix": prefix,
                                "bin_dir": bin_dir, "hook_id": pids.read_text().split()[0]})
            except subprocess.TimeoutExpired as timeout:
                refused = f"still running after {timeout.timeout} s: {timeout.cmd}"
            if refused:
                return [f"{refused}; stdout {out_path.read_bytes()!r}, "
                                   f"stderr {err_path.read_bytes()!r}"]
            if not wait_for(lambda: not hook_processes(processes_of(marker)), GONE_SECONDS):
                return [f"still running {GONE_SECONDS} s after the program was killed: "
                        f"{describe(hook_processes(processes_of(marker)))}"]
        finally:
            if runner.poll() is None:
                runner.kill()
                runner.wait()
            # What is left of the run, and the console host that Wine starts for a hook's hidden
            # console, which carries the case's entry too.
            running = processes_of(marker)
            for pid in {**hook_processes(running), **named(running, "conhost.exe")}:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            for home in scratch_homes(prefix) - homes_before:
                shutil.rmtree(home, ignore_errors=True)
    return []


def main():
    wine_run, prefix, bin_dir = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
    failures = []
    for name, kill in WAYS:
        failures += [f"{name}: {failure}" for failure in run_case(wine_run, prefix, bin_dir, kill)]
    return verdict(failures, len(WAYS))


if __name__ == "__main__":
    sys.exit(main())
