#!/usr/bin/env python3
"""Fails the check program's calls of C library functions one at a time and judges every run.

The program is the dynamically linked build (auto_pick_integration_dynamic) with the interposing
library fault_injection.so loaded through LD_PRELOAD; both are built by the linux preset into
build/linux/bin. For each set-up and report format the sweep first runs the program without a
fault and counts its calls of every function, then fails each counted call in turn with each
error the table below gives for the function, and classifies every run:

  clean    the run ended as without the fault (an error retried, a fallback taken), or with
           status 101 and a line that names the error ("os error {n}"), or with the allocation-
           failure message; warnings as documented; nothing left behind
  defect   a hang (then SIGTERM, and SIGKILL a second later), an interrupt lost, a crash, a
           scratch home or a process left behind, status 0 or a passed check although output or
           input was lost, a failure that does not name its cause, an invalid JSON line or
           JUnit document, a leftover process named under another check

  tests/faults/sweep.py            a sample (the faults leg of scripts/test-all)
  tests/faults/sweep.py --all      every call of every function
  tests/faults/sweep.py --pins     the faults that once led to a defect (CTest fault_pins)
  tests/faults/sweep.py --all --setups stand-in --formats json --functions read,write

Exit status 1 when any run is a defect. Each run gets a TMPDIR of its own (under --work, by default
a temporary directory), so that a scratch home left behind is seen, and a marker variable that the
hooks and their descendants inherit, so that a process left running is found and ended.
"""

import argparse
import concurrent.futures
import errno
import itertools
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import uuid
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The errors each function fails with: those the system gives it in earnest. EINTR (and EAGAIN
# of a write, a standard stream left non-blocking) must be recovered from without a trace.
ERRORS = {
    "read": ["EIO", "EINTR"],
    "write": ["EIO", "ENOSPC", "EINTR", "EAGAIN"],
    "open": ["EMFILE", "EACCES"],
    "openat": ["EMFILE", "EACCES", "ENOMEM"],
    "close": ["EIO", "EINTR"],
    "pipe2": ["EMFILE", "ENFILE"],
    "dup2": ["EMFILE", "EBUSY"],
    "fcntl": ["EMFILE", "EINVAL"],
    "poll": ["EINTR", "ENOMEM"],
    "posix_spawn": ["EAGAIN", "ENOMEM", "EACCES"],
    "waitpid": ["EINTR"],
    "waitid": ["EINTR"],
    "kill": ["EPERM", "ESRCH"],
    "opendir": ["EMFILE", "EACCES", "ENOMEM"],
    "fdopendir": ["EMFILE", "ENOMEM"],
    "readdir": ["EIO"],
    "lstat": ["EACCES", "EIO", "ENOMEM"],
    "stat": ["EACCES", "EIO", "ENOMEM"],
    "fstat": ["EIO", "ENOMEM"],
    "fstatat": ["EACCES", "EIO", "ENOMEM"],
    "statx": ["ENOSYS", "EACCES", "ENOMEM"],
    "unlinkat": ["EACCES", "EBUSY", "EIO", "EROFS"],
    "unlink": ["EACCES", "EIO"],
    "rmdir": ["EACCES", "EIO"],
    "mkdir": ["EACCES", "ENOSPC", "EEXIST"],
    "mkdirat": ["EACCES", "ENOSPC", "EEXIST"],
    "fchmod": ["EPERM", "EIO"],
    "fchmodat": ["EPERM", "EIO"],
    "readlink": ["EACCES", "ENOMEM"],
    "access": ["EACCES", "EIO"],
    "getpgid": ["ESRCH", "EPERM"],
    "sigaction": ["EINVAL"],
    "pthread_sigmask": ["EINVAL"],
    "sigaltstack": ["ENOMEM"],
    "pthread_create": ["EAGAIN"],
    "pthread_getattr_np": ["ENOMEM"],
    "prctl": ["EINVAL", "EPERM"],
    "getrandom": ["EINTR", "ENOSYS"],
    "sched_getaffinity": ["EINVAL"],
    "mmap": ["ENOMEM"],
    "mremap": ["ENOMEM"],
    "mprotect": ["ENOMEM"],
    "setenv": ["ENOMEM"],
    "nanosleep": ["EINTR"],
    "clock_nanosleep": ["EINTR"],
    "malloc": ["ENOMEM"],
    "calloc": ["ENOMEM"],
    "realloc": ["ENOMEM"],
    "aligned_alloc": ["ENOMEM"],
    "posix_memalign": ["ENOMEM"],
}
# EAGAIN of a write counts only for a stream: a regular file never gives it in earnest.
MUST_RECOVER = {("*", "EINTR"), ("write", "EAGAIN")}
ALLOCATORS = {"malloc", "calloc", "realloc", "aligned_alloc", "posix_memalign", "mmap"}

# The line of a SessionStart announcement: the fixture hook prints it for every check, so that
# the three rejection checks fail, and a rejection check that passes under a fault could not see
# what the hook printed.
TAG_LINE = ('{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":'
            '"<mox-live-auto-pick>on</mox-live-auto-pick>"}}')
CLEAR_SESSION = '"source":"clear"'

SETUPS = ["stand-in", "beside", "deep-tree", "own-session", "time-limit", "interrupt"]

# The pins (--pins, a test of the linux leg): faults that each once led to a defect, every call of
# the function up to the number given, in one set-up and format.
PINS = [
    # A thread variable with a destructor: the C library's registration aborted the process.
    ("stand-in", "json", "calloc", "ENOMEM", 20),
    # The capture buffer's memory: an uncaught std::bad_alloc that named no cause.
    ("stand-in", "pretty", "mmap", "ENOMEM", 12),
    ("stand-in", "junit", "mremap", "ENOMEM", 4),
    # The hook's directories: a parent that could not be looked at was "no such file".
    ("beside", "junit", "stat", "EACCES", 20),
    ("stand-in", "junit", "mkdir", "EEXIST", 20),
    # A signal that did not reach a hook at its time limit: the run waited for ever.
    ("time-limit", "pretty", "kill", "ESRCH", 3),
    # The interrupt handler's write, and the watcher's read: an interrupt lost.
    ("interrupt", "pretty", "write", "ENOSPC", 6),
    ("interrupt", "json", "write", "EAGAIN", 12),
    ("interrupt", "junit", "read", "EIO", 20),
    # No subreaper: a process in a session of its own outlived the run.
    ("own-session", "pretty", "prctl", "EINVAL", 1),
    # A stream that could not be read: the rejection checks passed.
    ("deep-tree", "json", "read", "EIO", 12),
    # The lookup of the hook beside the program: any error was "unset".
    ("beside", "pretty", "lstat", "EIO", 4),
    # The children's list: the hunt went blind.
    ("own-session", "junit", "opendir", "EMFILE", 8),
    # Out of descriptors deep in a scratch home: the removal must make room and try again.
    ("deep-tree", "pretty", "openat", "EMFILE", 60),
    # Memory that runs out ends the process: homes and hooks go first.
    ("stand-in", "pretty", "malloc", "ENOMEM", 12),
]
FORMATS = ["pretty", "json", "junit"]
MARKER = "FAULTS_SWEEP_RUN"
RECORD = 64
TRIP_BYTES = 256


def setup_env(setup, bin_dir, run_dir):
    fixture = os.path.join(bin_dir, "fixture_hook")
    pids = os.path.join(run_dir, "pids")
    misbehaving = {"CHECK_BIN_EXE_tolv": fixture, "FIXTURE_STDOUT": TAG_LINE + "\\n"}
    if setup == "stand-in":
        return {"CHECK_BIN_EXE_tolv": os.path.join(bin_dir, "tolv")}
    if setup == "beside":
        return {}
    if setup == "deep-tree":
        return dict(misbehaving, FIXTURE_DEEP_TREE="64", FIXTURE_GRANDCHILD=pids,
                    FIXTURE_GRANDCHILD_HOW="quiet")
    if setup == "own-session":
        return dict(misbehaving, FIXTURE_GRANDCHILD=pids, FIXTURE_GRANDCHILD_HOW="quiet,session")
    if setup == "time-limit":
        return dict(misbehaving, FIXTURE_WHEN=CLEAR_SESSION, FIXTURE_SLEEP="forever",
                    FIXTURE_GRANDCHILD=pids, CHECK_HOOK_TIMEOUT="0.5")
    if setup == "interrupt":
        # The hook of the clear check sleeps for good; once it has started, the sweep sends
        # SIGTERM and the run must end by it.
        return dict(misbehaving, FIXTURE_WHEN=CLEAR_SESSION, FIXTURE_SLEEP="forever",
                    FIXTURE_GRANDCHILD=pids, FIXTURE_GRANDCHILD_HOW="quiet")
    raise ValueError(setup)


def format_args(report_format):
    if report_format == "pretty":
        return []
    return ["-X", "experimental", "--format", report_format]


def read_counts(path):
    counts = {}
    trip = ""
    try:
        with open(path, "rb") as file:
            data = file.read()
    except OSError:
        return counts, trip
    body = data[:-TRIP_BYTES] if len(data) >= TRIP_BYTES else b""
    for offset in range(0, len(body) - RECORD + 1, RECORD):
        name = body[offset:offset + 56].split(b"\0", 1)[0].decode()
        (count,) = struct.unpack_from("<Q", body, offset + 56)
        if name:
            counts[name] = count
    trip = data[-TRIP_BYTES:].split(b"\0", 1)[0].decode(errors="replace").strip() if body else ""
    return counts, trip


def marked_processes(marker):
    """The processes whose environment holds the run's marker."""
    needle = ("%s=%s" % (MARKER, marker)).encode() + b"\0"
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as file:
                if needle in file.read() + b"\0":
                    found.append(int(entry))
        except OSError:
            pass
    return found


def parse_report(report_format, stdout):
    """The outcome of each check, whether the report is complete, and what is wrong with it."""
    outcomes = {}
    text = stdout.decode("utf-8", errors="replace")
    if report_format == "pretty":
        for match in re.finditer(r"^test (\S+) \.\.\. (ok|FAILED|ignored)", text, re.M):
            outcomes[match.group(1)] = "ok" if match.group(2) == "ok" else match.group(2).lower()
        return outcomes, "\ntest result: " in text, None
    if report_format == "json":
        complete = False
        for line in text.splitlines():
            try:
                event = json.loads(line)
            except ValueError:
                return outcomes, complete, "invalid JSON line %r" % line[:120]
            if event.get("type") == "test" and event.get("event") in ("ok", "failed", "ignored"):
                outcomes[event["name"]] = event["event"]
            if event.get("type") == "suite" and event.get("event") in ("ok", "failed"):
                complete = True
        return outcomes, complete, None
    declaration = '<?xml version="1.0" encoding="UTF-8"?>'
    if text in ("", declaration):
        return outcomes, False, None
    try:
        document = ET.fromstring(stdout)
    except ET.ParseError as error:
        return outcomes, False, "JUnit document not well-formed (%s)" % error
    for case in document.iter("testcase"):
        outcomes[case.get("name")] = "failed" if case.find("failure") is not None else "ok"
    return outcomes, True, None


class Run:
    pass


def run_program(options, setup, report_format, fault=None):
    """Runs the program once; returns what it did and what it left."""
    run = Run()
    run_dir = tempfile.mkdtemp(prefix="run-", dir=options.work)
    tmpdir = os.path.join(run_dir, "tmp")
    os.mkdir(tmpdir)
    counts_path = os.path.join(run_dir, "counts")
    marker = uuid.uuid4().hex
    env = {key: value for key, value in os.environ.items()
           if not key.startswith(("CHECK_", "FIXTURE_", "FAULT_INJECT_", "TOLV_", "MOX_"))}
    env.pop("LD_PRELOAD", None)
    env.update(setup_env(setup, options.bin, run_dir))
    env.update({"TMPDIR": tmpdir, MARKER: marker, "CHECK_THREADS": "2",
                "CHECK_ALLOW_EXPERIMENTAL": "1", "LD_PRELOAD": options.library,
                "FAULT_INJECT_COUNTS": counts_path})
    if fault:
        function, call, error = fault
        env.update({"FAULT_INJECT_FUNCTION": function, "FAULT_INJECT_CALL": str(call),
                    "FAULT_INJECT_ERRNO": str(getattr(errno, error))})
    stdout_path = os.path.join(run_dir, "stdout")
    stderr_path = os.path.join(run_dir, "stderr")
    run.hang = None
    run.interrupt = None
    with open(stdout_path, "wb") as out, open(stderr_path, "wb") as err:
        process = subprocess.Popen([options.program] + format_args(report_format),
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env,
                                   start_new_session=True)
        deadline = time.monotonic() + options.timeout
        pids = os.path.join(run_dir, "pids")
        status = None
        while status is None and time.monotonic() < deadline:
            status = process.poll()
            if status is not None:
                break
            if setup == "interrupt" and run.interrupt is None and os.path.exists(pids) \
                    and os.path.getsize(pids) > 0:
                process.send_signal(signal.SIGTERM)
                try:
                    status = process.wait(1)
                    run.interrupt = "ended"
                except subprocess.TimeoutExpired:
                    # An interrupt waits up to 10 seconds for a hook that cannot be ended.
                    try:
                        status = process.wait(11)
                        run.interrupt = "slow"
                    except subprocess.TimeoutExpired:
                        run.interrupt = "lost"
                        process.kill()
                        status = process.wait()
                break
            time.sleep(0.005)
        if status is None:
            process.send_signal(signal.SIGTERM)
            try:
                status = process.wait(1)
                run.hang = "ended by SIGTERM after %gs" % options.timeout
            except subprocess.TimeoutExpired:
                process.kill()
                status = process.wait()
                run.hang = "SIGTERM did not end it within 1s; SIGKILL did"
    # An interrupt whose signal cannot be raised again ends the process with 128 + the signal.
    run.status = -signal.SIGTERM if run.interrupt and status == 128 + signal.SIGTERM else status
    with open(stdout_path, "rb") as file:
        run.stdout = file.read()
    with open(stderr_path, "rb") as file:
        run.stderr = file.read()
    run.counts, run.trip = read_counts(counts_path)
    # A process in the middle of exec shows an empty environment for a moment: a second look.
    run.processes = marked_processes(marker)
    time.sleep(0.02)
    run.processes = sorted(set(run.processes) | set(marked_processes(marker)))
    for pid in run.processes:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    run.homes = sorted(os.listdir(tmpdir))
    for root, dirs, _ in os.walk(run_dir):
        for name in dirs:
            try:
                os.chmod(os.path.join(root, name), 0o700)
            except OSError:
                pass
    shutil.rmtree(run_dir, ignore_errors=True)
    run.outcomes, run.complete, run.report_error = parse_report(report_format, run.stdout)
    run.ended_lines = sorted(re.findall(rb"^warning: .* left running$", run.stderr, re.M))
    return run


def describe_status(status):
    if status is None:
        return "none"
    if status < 0:
        return "signal %s" % signal.Signals(-status).name
    return "status %d" % status


def failing_checks(setup):
    """The checks that fail by design in a set-up: the fixture hook prints the tag for all."""
    if setup in ("stand-in", "beside"):
        return set()
    return {"rejects_ondrel_wrapper_agent_type", "rejects_silently_when_handoff_child",
            "coexists_with_halcyra_reorientation_on_clear"}


def classify(baseline, run, setup, fault):
    """What is wrong with a run, a list of (kind, text); empty when it is clean."""
    function, _, error = fault
    code = getattr(errno, error)
    wrong = []
    text = run.stdout + run.stderr
    allocation = re.search(rb"memory allocation of \d+ bytes failed", run.stderr) is not None
    named = ("os error %d" % code).encode() in text or allocation
    if function in ALLOCATORS and b"os error %d" % errno.EAGAIN in text:
        named = True  # the C library says EAGAIN for a thread it had no memory to start
    if run.hang:
        wrong.append(("hang", run.hang))
    if run.interrupt == "lost":
        wrong.append(("interrupt lost", "SIGTERM while a hook ran did not end the run within 12s"))
    elif run.interrupt == "slow" and function != "kill":
        wrong.append(("interrupt lost", "SIGTERM while a hook ran ended the run only after more "
                      "than 1s"))
    if run.processes:
        wrong.append(("process left running", "%d process(es) of the run still running"
                      % len(run.processes)))
    unnamed = [home for home in run.homes if home.encode() not in run.stderr]
    if unnamed:
        wrong.append(("scratch home left", "%d scratch home(s) left in TMPDIR, not named on "
                      "stderr" % len(unnamed)))
    if run.report_error:
        wrong.append(("invalid report", run.report_error))
    expected_signal = -signal.SIGTERM if setup == "interrupt" else None
    if run.status is not None and run.status < 0 and not run.hang and run.interrupt != "lost":
        if run.status == -signal.SIGABRT and allocation:
            pass
        elif run.status == expected_signal and run.interrupt in ("ended", "slow"):
            pass
        else:
            wrong.append(("crash", "ended by %s" % describe_status(run.status)))
    if run.hang or run.interrupt == "lost":
        return wrong
    # Out of descriptors deep in a tree, the removal closes the directories it keeps open and
    # tries again; only near the top, with nothing to close, may it give up. (Only the calls that
    # take a descriptor run out of them.)
    if function in ("open", "openat", "fcntl") and error in ("EMFILE", "ENFILE") and re.search(
            rb"^warning: could not remove scratch home .*: removing .*(/d){3}.*os error %d"
            % code, run.stderr, re.M):
        wrong.append(("not recovered", "the removal gave up for want of descriptors, deep in a "
                      "tree where it could have closed directories it kept open"))
    new_lines = [line for line in run.ended_lines if line not in baseline.ended_lines]
    if new_lines:
        wrong.append(("leftover named under another check",
                      "; ".join(line.decode(errors="replace") for line in new_lines)))
    passed_wrongly = sorted(name for name, outcome in run.outcomes.items()
                            if outcome == "ok" and name in failing_checks(setup))
    if passed_wrongly:
        wrong.append(("failure reported as success", "passed although the hook prints the tag: "
                      "%s" % ", ".join(passed_wrongly)))
    # An interrupt comes while the clear check's hook runs: which checks ran before it depends on
    # the order the workers took them in.
    same = run.status == baseline.status and (setup == "interrupt" or (
        run.outcomes == baseline.outcomes and run.complete == baseline.complete))
    if not run.trip:
        return wrong
    to_a_file = re.search(r"fd=(?![12] )\d+ /", run.trip) is not None
    if ("*", error) in MUST_RECOVER or ((function, error) in MUST_RECOVER and not to_a_file):
        if not same and not named and not allocation:
            wrong.append(("not recovered", "%s ended with %s, without the fault %s"
                          % (error, describe_status(run.status),
                             describe_status(baseline.status))))
        elif not same:
            wrong.append(("not recovered", "%s is to be retried, but the run ended with %s "
                          "naming it" % (error, describe_status(run.status))))
        return wrong
    lost = lost_stream(run.trip, function, error)
    if run.status == 0 and lost and not re.search(
            rb"^warning: .*os error %d" % code, run.stderr, re.M):
        wrong.append(("failure reported as success", "status 0 although %s failed on %s" %
                      (function, lost)))
    elif run.status == 0 and not same:
        wrong.append(("failure reported as success", "status 0, but the report differs from "
                      "the run without the fault"))
    if not same and not named and run.status != 0:
        wrong.append(("wrong cause", "%s, and no line names the error (os error %d)"
                      % (describe_status(run.status), code)))
    return wrong


def lost_stream(trip, function, error):
    """The stream whose bytes a failed read or write lost, or None."""
    if function not in ("read", "write") or error in ("EINTR", "EAGAIN"):
        return None
    match = re.search(r"fd=(-?\d+) (\S*)", trip)
    if not match:
        return None
    fd, target = int(match.group(1)), match.group(2)
    if function == "write" and fd == 2:
        return None  # a warning that cannot be written is given up, as documented
    if function == "write" and fd == 1:
        return "standard output"
    if target.startswith("pipe:"):
        return "a pipe (descriptor %d)" % fd
    return None


def spread(count, limit):
    """Every call up to the limit; beyond it, that many spread evenly from the first to the
    last."""
    if count <= limit:
        return list(range(1, count + 1))
    return sorted({1 + round(i * (count - 1) / (limit - 1)) for i in range(limit)})


def sample_calls(function, count, setup_index, format_index):
    """The calls of the sample: the last, and one more that moves with the function, the set-up
    and the format, so that the leg runs the same runs every time and the set-ups between them
    reach many calls."""
    if count == 0:
        return []
    seed = sum(function.encode()) + 7 * setup_index + 3 * format_index
    return sorted({1 + seed % count, count})


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "linux"),
                        help="the linux preset's build directory (default: build/linux)")
    parser.add_argument("--all", action="store_true", help="every call, not the sample")
    parser.add_argument("--pins", action="store_true",
                        help="only the faults that once led to a defect (a test of the linux leg)")
    parser.add_argument("--setups", default=",".join(SETUPS))
    parser.add_argument("--formats", default=",".join(FORMATS))
    parser.add_argument("--functions", default=",".join(ERRORS))
    parser.add_argument("--max-calls", type=int, default=40,
                        help="with --all, the most calls of one function that are failed: "
                        "beyond it, that many spread from the first call to the last")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--timeout", type=float, default=10.0,
                        help="seconds before a run counts as hung")
    parser.add_argument("--work", help="where the runs' directories go")
    parser.add_argument("--dry-run", action="store_true",
                        help="count the calls, say how many runs are planned, and stop")
    parser.add_argument("--counts", action="store_true",
                        help="print the calls counted without a fault and stop")
    options = parser.parse_args()
    options.bin = os.path.join(os.path.abspath(options.build), "bin")
    options.program = os.path.join(options.bin, "auto_pick_integration_dynamic")
    options.library = os.path.join(options.bin, "fault_injection.so")
    for path in (options.program, options.library):
        if not os.path.exists(path):
            sys.exit("sweep: %s is missing; build the linux preset first" % path)
    if options.work:
        return sweep(options)
    options.work = tempfile.mkdtemp(prefix="faults-")
    try:
        return sweep(options)
    finally:
        shutil.rmtree(options.work, ignore_errors=True)


def sweep(options):
    setups = options.setups.split(",")
    if options.pins:
        setups = [setup for setup in SETUPS if any(pin[0] == setup for pin in PINS)]
    formats = options.formats.split(",")
    functions = [name for name in options.functions.split(",") if name]
    for name in functions:
        if name not in ERRORS:
            sys.exit("sweep: no errors are known for %s" % name)

    started = time.monotonic()
    plan = []
    baselines = {}
    for setup in setups:
        for report_format in formats:
            pins = [pin for pin in PINS if pin[:2] == (setup, report_format)]
            if options.pins and not pins:
                continue
            baseline = run_program(options, setup, report_format)
            baselines[(setup, report_format)] = baseline
            problems = []
            if baseline.hang or baseline.processes or baseline.homes or baseline.report_error:
                problems.append("it hung or left something behind")
            if setup == "interrupt" and baseline.interrupt != "ended":
                problems.append("it was not interrupted")
            if not baseline.counts:
                problems.append("no counts were written")
            if problems:
                sys.exit("sweep: the run without a fault in %s, %s is not usable: %s (%s)"
                         % (setup, report_format, "; ".join(problems),
                            describe_status(baseline.status)))
            if options.counts:
                counted = ", ".join("%s %d" % (name, baseline.counts.get(name, 0))
                                    for name in functions if baseline.counts.get(name))
                print("%s, %s (%s): %s" % (setup, report_format,
                                           describe_status(baseline.status), counted))
                continue
            for _, _, name, error, most in pins if options.pins else []:
                calls = spread(baseline.counts.get(name, 0), most)
                plan.extend((setup, report_format, (name, call, error)) for call in calls)
            for name in functions if not options.pins else []:
                count = baseline.counts.get(name, 0)
                calls = spread(count, options.max_calls) if options.all else sample_calls(
                    name, count, SETUPS.index(setup), FORMATS.index(report_format))
                for call in calls:
                    errors = ERRORS[name] if options.all else \
                        [ERRORS[name][(call + len(setup)) % len(ERRORS[name])]]
                    for error in errors:
                        plan.append((setup, report_format, (name, call, error)))
    if options.counts:
        return 0
    # Round the set-ups and formats, so that a sweep stopped early has met each of them alike.
    turns = {}
    for item in plan:
        turns.setdefault((item[0], item[1]), []).append(item)
    plan = [item for batch in itertools.zip_longest(*turns.values()) for item in batch if item]
    if options.dry_run:
        print("faults: %d runs planned" % len(plan))
        return 0
    print("faults: %d runs planned (%s)" % (
        len(plan), "pins" if options.pins else "every call" if options.all else "sample"),
          flush=True)

    defects = []
    clean = 0
    not_reached = 0
    done = 0

    def one(item):
        setup, report_format, fault = item
        run = run_program(options, setup, report_format, fault)
        return item, run, classify(baselines[(setup, report_format)], run, setup, fault)

    def stop(number, frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGTERM, stop)
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs)
    stopped = ""
    try:
        for item, run, wrong in pool.map(one, plan):
            done += 1
            if not run.trip:
                not_reached += 1
            if wrong:
                defects.append((item, run, wrong))
            else:
                clean += 1
            if done % 500 == 0:
                print("faults: %d of %d runs, %d defects so far" % (done, len(plan), len(defects)),
                      flush=True)
    except KeyboardInterrupt:
        # Ctrl-C or SIGTERM: the runs under way finish, the rest are dropped, and what was found
        # is told.
        stopped = "; stopped by an interrupt after %d of %d runs" % (done, len(plan))
    pool.shutdown(wait=True, cancel_futures=True)

    by_kind = {}
    for _, _, wrong in defects:
        for kind in sorted({kind for kind, _ in wrong}):
            by_kind[kind] = by_kind.get(kind, 0) + 1
    print("faults: %d runs, %d clean, %d defects (%d runs did not reach the call: fewer calls "
          "than counted%s)" % (done, clean, len(defects), not_reached, stopped))
    for kind, number in sorted(by_kind.items(), key=lambda pair: (-pair[1], pair[0])):
        print("  %s: %d" % (kind, number))
    for (setup, report_format, (function, call, error)), run, wrong in defects:
        print("DEFECT %s call %d %s, %s, %s: %s" % (
            function, call, error, setup, report_format,
            "; ".join("%s: %s" % pair for pair in wrong)))
        if run.trip:
            print("    failed call: %s" % run.trip)
        print("    %s; stderr: %s" % (describe_status(run.status),
                                      run.stderr.decode(errors="replace").strip()[:300]
                                      .replace("\n", " | ")))
    print("faults: finished in %.0f s" % (time.monotonic() - started))
    return 1 if defects or stopped else 0


if __name__ == "__main__":
    sys.exit(main())
