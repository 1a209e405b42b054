#!/usr/bin/env python3
"""Fails the check program's calls of system functions one at a time and judges every run.

Linux: the program is the dynamically linked build (auto_pick_integration_dynamic) with the
interposing library fault_injection.so loaded through LD_PRELOAD; both are built by the linux
preset into build/linux/bin. Windows (--windows): the program is auto_pick_integration_faults.exe,
the check program with fault_injection_win32.cpp linked in, built by the windows preset into
build/windows/bin and run under Wine through cmake/wine-run.sh in the build's prefix. For each
set-up and report format the sweep first runs the program without a fault and counts its calls of
every function, then fails each counted call in turn with each error the tables below give for the
function, and classifies every run:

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
  tests/faults/sweep.py --windows  the sample of the windows-faults leg, under Wine

Exit status 1 when any run is a defect. Each run gets a temporary directory of its own (under
--work, by default a temporary directory; TMPDIR on Linux, TMP and TEMP inside the Windows
process), so that a scratch home left behind is seen, and a marker variable that the hooks and
their descendants inherit, so that a process left running is found and ended. Under Wine every
Windows process is a Linux process whose environment holds its Windows environment, so the marker
finds them the same way; a hung run is killed, and the sweep ends with `wineserver -k`.
"""

import argparse
import concurrent.futures
import errno
import fcntl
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

# ---- Linux: the C library functions of fault_injection.so ----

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

# ---- Windows: the KERNEL32, msvcrt and looked-up functions of fault_injection_win32.cpp ----

# The codes the Windows errors stand for: system error codes (set as the thread's last error),
# the C runtime's errno values, and the status values of functions that return an NTSTATUS or an
# HRESULT.
WINDOWS_CODES = {
    "ERROR_INVALID_FUNCTION": 1,
    "ERROR_ACCESS_DENIED": 5,
    "ERROR_INVALID_HANDLE": 6,
    "ERROR_NOT_ENOUGH_MEMORY": 8,
    "ERROR_SHARING_VIOLATION": 32,
    "ERROR_INVALID_PARAMETER": 87,
    "ERROR_DISK_FULL": 112,
    "ERROR_MOD_NOT_FOUND": 126,
    "ERROR_PROC_NOT_FOUND": 127,
    "ERROR_DIR_NOT_EMPTY": 145,
    "ERROR_ALREADY_EXISTS": 183,
    "ERROR_FILENAME_EXCED_RANGE": 206,
    "ERROR_NO_MORE_ITEMS": 259,
    "ERROR_TOO_MANY_POSTS": 298,
    "ERROR_MR_MID_NOT_FOUND": 317,
    "ERROR_IO_DEVICE": 1117,
    "ERROR_INTERNAL_ERROR": 1359,
    "ERROR_NO_SYSTEM_RESOURCES": 1450,
    "ERROR_COMMITMENT_LIMIT": 1455,
    "ERROR_NOT_ENOUGH_QUOTA": 1816,
    "EIO": 5,
    "EBADF": 9,
    "EAGAIN": 11,
    "ENOMEM": 12,
    "ENOSPC": 28,
    "STATUS_UNSUCCESSFUL": 0xC0000001,
    "STATUS_NO_MEMORY": 0xC0000017,
    "E_OUTOFMEMORY": 0x8007000E,
}
# The system error codes that name a status as well as its own value does (what
# RtlNtStatusToDosError and HRESULT_CODE give).
WINDOWS_CODE_EQUIVALENTS = {
    "STATUS_UNSUCCESSFUL": [31],
    "STATUS_NO_MEMORY": [8],
    "E_OUTOFMEMORY": [14, 8],
}

# The errors each function fails with: those the system gives it in earnest.
WINDOWS_ERRORS = {
    "AddVectoredExceptionHandler": ["ERROR_NOT_ENOUGH_MEMORY"],
    "AssignProcessToJobObject": ["ERROR_ACCESS_DENIED", "ERROR_NOT_ENOUGH_QUOTA"],
    "CloseHandle": ["ERROR_INVALID_HANDLE"],
    "CreateDirectoryW": ["ERROR_ACCESS_DENIED", "ERROR_DISK_FULL", "ERROR_ALREADY_EXISTS"],
    "CreateEventA": ["ERROR_NOT_ENOUGH_MEMORY", "ERROR_NO_SYSTEM_RESOURCES"],
    "CreateEventW": ["ERROR_NOT_ENOUGH_MEMORY", "ERROR_NO_SYSTEM_RESOURCES"],
    "CreateFileMappingW": ["ERROR_NOT_ENOUGH_MEMORY", "ERROR_ACCESS_DENIED"],
    "CreateFileW": ["ERROR_ACCESS_DENIED", "ERROR_SHARING_VIOLATION", "ERROR_DISK_FULL"],
    "CreateJobObjectW": ["ERROR_NOT_ENOUGH_MEMORY", "ERROR_NO_SYSTEM_RESOURCES"],
    "CreatePipe": ["ERROR_NO_SYSTEM_RESOURCES", "ERROR_NOT_ENOUGH_MEMORY"],
    "CreateProcessW": ["ERROR_NOT_ENOUGH_MEMORY", "ERROR_ACCESS_DENIED", "ERROR_INTERNAL_ERROR"],
    "CreateSemaphoreA": ["ERROR_NOT_ENOUGH_MEMORY"],
    "CreateThread": ["ERROR_NOT_ENOUGH_MEMORY"],
    "DeleteFileW": ["ERROR_ACCESS_DENIED", "ERROR_SHARING_VIOLATION"],
    "DuplicateHandle": ["ERROR_NOT_ENOUGH_MEMORY", "ERROR_ACCESS_DENIED"],
    "FindClose": ["ERROR_INVALID_HANDLE"],
    "FindFirstFileExW": ["ERROR_ACCESS_DENIED", "ERROR_NOT_ENOUGH_MEMORY"],
    "FindNextFileW": ["ERROR_NOT_ENOUGH_MEMORY", "ERROR_ACCESS_DENIED"],
    "FormatMessageA": ["ERROR_NOT_ENOUGH_MEMORY", "ERROR_MR_MID_NOT_FOUND"],
    "FormatMessageW": ["ERROR_NOT_ENOUGH_MEMORY", "ERROR_MR_MID_NOT_FOUND"],
    "GetConsoleCP": ["ERROR_INVALID_HANDLE"],
    "GetConsoleMode": ["ERROR_INVALID_HANDLE"],
    "GetConsoleScreenBufferInfo": ["ERROR_INVALID_HANDLE"],
    "GetEnvironmentStringsW": ["ERROR_NOT_ENOUGH_MEMORY"],
    "GetExitCodeProcess": ["ERROR_ACCESS_DENIED", "ERROR_INVALID_HANDLE"],
    "GetFileAttributesW": ["ERROR_ACCESS_DENIED", "ERROR_SHARING_VIOLATION"],
    "GetFileInformationByHandle": ["ERROR_ACCESS_DENIED", "ERROR_INVALID_FUNCTION"],
    "GetFileInformationByHandleEx": ["ERROR_ACCESS_DENIED", "ERROR_INVALID_PARAMETER"],
    "GetFileSizeEx": ["ERROR_ACCESS_DENIED"],
    "GetFileType": ["ERROR_INVALID_HANDLE"],
    "GetFullPathNameW": ["ERROR_NOT_ENOUGH_MEMORY", "ERROR_FILENAME_EXCED_RANGE"],
    "GetHandleInformation": ["ERROR_INVALID_HANDLE"],
    "GetModuleFileNameW": ["ERROR_NOT_ENOUGH_MEMORY"],
    "GetModuleHandleA": ["ERROR_MOD_NOT_FOUND"],
    "GetModuleHandleW": ["ERROR_MOD_NOT_FOUND"],
    "GetProcAddress": ["ERROR_PROC_NOT_FOUND"],
    "GetProcessAffinityMask": ["ERROR_ACCESS_DENIED"],
    "GetProcessId": ["ERROR_ACCESS_DENIED", "ERROR_INVALID_HANDLE"],
    "GetProcessTimes": ["ERROR_ACCESS_DENIED"],
    "GetStdHandle": ["ERROR_INVALID_HANDLE"],
    "GetTempPathW": ["ERROR_NOT_ENOUGH_MEMORY"],
    "GetThreadContext": ["ERROR_ACCESS_DENIED"],
    "GetThreadPriority": ["ERROR_INVALID_HANDLE"],
    "GetThreadTimes": ["ERROR_ACCESS_DENIED"],
    "LoadLibraryExW": ["ERROR_MOD_NOT_FOUND", "ERROR_NOT_ENOUGH_MEMORY"],
    "LoadLibraryW": ["ERROR_MOD_NOT_FOUND", "ERROR_NOT_ENOUGH_MEMORY"],
    "MapViewOfFile": ["ERROR_NOT_ENOUGH_MEMORY"],
    "OpenProcess": ["ERROR_ACCESS_DENIED", "ERROR_INVALID_PARAMETER"],
    "QueryInformationJobObject": ["ERROR_ACCESS_DENIED"],
    "ReadFile": ["ERROR_NO_SYSTEM_RESOURCES", "ERROR_IO_DEVICE"],
    "RemoveDirectoryW": ["ERROR_ACCESS_DENIED", "ERROR_SHARING_VIOLATION", "ERROR_DIR_NOT_EMPTY"],
    "ResumeThread": ["ERROR_ACCESS_DENIED"],
    "InitializeProcThreadAttributeList": ["ERROR_NOT_ENOUGH_MEMORY", "ERROR_INVALID_PARAMETER"],
    "UpdateProcThreadAttribute": ["ERROR_NOT_ENOUGH_MEMORY", "ERROR_INVALID_PARAMETER"],
    "SetEvent": ["ERROR_INVALID_HANDLE", "ERROR_ACCESS_DENIED"],
    "ReleaseSemaphore": ["ERROR_INVALID_HANDLE", "ERROR_TOO_MANY_POSTS"],
    "SetConsoleCtrlHandler": ["ERROR_NOT_ENOUGH_MEMORY"],
    "SetConsoleTextAttribute": ["ERROR_INVALID_HANDLE"],
    "SetEnvironmentVariableW": ["ERROR_NOT_ENOUGH_MEMORY"],
    "SetFileAttributesW": ["ERROR_ACCESS_DENIED", "ERROR_SHARING_VIOLATION"],
    "SetHandleInformation": ["ERROR_ACCESS_DENIED"],
    "SetInformationJobObject": ["ERROR_ACCESS_DENIED", "ERROR_NOT_ENOUGH_MEMORY"],
    "SetProcessAffinityMask": ["ERROR_ACCESS_DENIED"],
    "SetThreadContext": ["ERROR_ACCESS_DENIED"],
    "SetThreadPriority": ["ERROR_ACCESS_DENIED"],
    "SetThreadStackGuarantee": ["ERROR_NOT_ENOUGH_MEMORY"],
    "SuspendThread": ["ERROR_ACCESS_DENIED"],
    "TerminateJobObject": ["ERROR_ACCESS_DENIED"],
    "TerminateProcess": ["ERROR_ACCESS_DENIED"],
    "TerminateThread": ["ERROR_ACCESS_DENIED"],
    "TlsAlloc": ["ERROR_NO_MORE_ITEMS"],
    "TlsSetValue": ["ERROR_NOT_ENOUGH_MEMORY"],
    "VirtualAlloc": ["ERROR_NOT_ENOUGH_MEMORY", "ERROR_COMMITMENT_LIMIT"],
    "VirtualProtect": ["ERROR_NOT_ENOUGH_MEMORY"],
    "WaitForMultipleObjects": ["ERROR_NOT_ENOUGH_MEMORY"],
    "WaitForSingleObject": ["ERROR_NOT_ENOUGH_MEMORY"],
    "WriteConsoleW": ["ERROR_NOT_ENOUGH_MEMORY"],
    "WriteFile": ["ERROR_DISK_FULL", "ERROR_NO_SYSTEM_RESOURCES"],
    "malloc": ["ENOMEM"],
    "calloc": ["ENOMEM"],
    "realloc": ["ENOMEM"],
    "_strdup": ["ENOMEM"],
    "_beginthreadex": ["EAGAIN"],
    "_read": ["EIO"],
    "_close": ["EBADF"],
    "fwrite": ["ENOSPC"],
    "fputs": ["ENOSPC"],
    "fputc": ["ENOSPC"],
    "fprintf": ["ENOSPC"],
    "vfprintf": ["ENOSPC"],
    "fflush": ["ENOSPC"],
    "setlocale": ["ENOMEM"],
    "SetThreadDescription": ["E_OUTOFMEMORY"],
    "BCryptGenRandom": ["STATUS_NO_MEMORY", "STATUS_UNSUCCESSFUL"],
    "OpenProcessToken": ["ERROR_ACCESS_DENIED"],
    "GetUserProfileDirectoryW": ["ERROR_ACCESS_DENIED"],
    "GetTempPath2W": ["ERROR_NOT_ENOUGH_MEMORY"],
    "WerSetFlags": ["E_OUTOFMEMORY"],
}
# Wine answers ERROR_INTERNAL_ERROR now and then for a process that dies while it sets itself up;
# one such answer must be tried again without a trace.
WINDOWS_MUST_RECOVER = {("CreateProcessW", "ERROR_INTERNAL_ERROR")}
# Memory that runs out may also be named as the system's out-of-memory errors, or as the EAGAIN
# that winpthreads gives for a thread it had no memory to start.
WINDOWS_ALLOCATORS = {"malloc", "calloc", "realloc", "_strdup", "VirtualAlloc"}
WINDOWS_MEMORY_CODES = [8, 14, 11]
# The calls that no program of this toolchain survives: the statically linked runtime ends the
# process itself when they fail. The thread support duplicates a thread's handle and allocates a
# thread slot when it first meets a thread (the main thread, before main), and allocates in its
# pthread_once; the emulated thread variables allocate on a thread's first use of them. The
# program watches those ends: the line names the system's last error, the scratch homes go, the
# hooks end with their jobs. Such an end is clean when that line is there and names the cause.
WINDOWS_RUNTIME_ENDS = {"DuplicateHandle", "TlsAlloc", "malloc", "calloc", "realloc"}
WINDOWS_RUNTIME_END = (rb"^fatal runtime error: (the C runtime ended the process|the process "
                       rb"faulted): .* \(os error \d+\)$")

WINDOWS_SETUPS = ["stand-in", "beside", "deep-tree", "grandchild", "time-limit", "interrupt"]
# The pins of the Windows sweep (--windows --pins, the first step of the windows-faults leg), in
# the form of PINS: faults that each once led to a defect.
WINDOWS_PINS = [
    # Helper threads that signalled their end with an event, and locks of the thread support
    # whose release sets one: a failed SetEvent hung the run for good.
    ("stand-in", "junit", "SetEvent", "ERROR_INVALID_HANDLE", 12),
    # The thread support's condition variables: a semaphore that could not be made hung the run.
    ("grandchild", "pretty", "CreateSemaphoreA", "ERROR_NOT_ENOUGH_MEMORY", 8),
    # The runtime's record of a thread, and its emulated thread variables: silent aborts and
    # writes through a null pointer, homes and hooks left.
    ("stand-in", "pretty", "DuplicateHandle", "ERROR_NOT_ENOUGH_MEMORY", 8),
    ("beside", "json", "calloc", "ENOMEM", 20),
    ("interrupt", "json", "calloc", "ENOMEM", 16),
    ("stand-in", "pretty", "realloc", "ENOMEM", 4),
    ("stand-in", "pretty", "TlsAlloc", "ERROR_NO_MORE_ITEMS", 10),
    # A thread variable that the runtime could not keep: a leftover named under no check.
    ("grandchild", "junit", "CreateEventA", "ERROR_NO_SYSTEM_RESOURCES", 6),
    # An environment that could not be read was an empty one: the rejection checks passed.
    ("time-limit", "junit", "GetEnvironmentStringsW", "ERROR_NOT_ENOUGH_MEMORY", 6),
    # Causes taken for others: a type that could not be read was "not a regular file", a size
    # query that failed was "Insufficient buffer", a wait that failed was "Invalid argument" or
    # output not read whole.
    ("stand-in", "pretty", "GetFileType", "ERROR_INVALID_HANDLE", 6),
    ("stand-in", "pretty", "InitializeProcThreadAttributeList", "ERROR_NOT_ENOUGH_MEMORY", 8),
    ("stand-in", "json", "WaitForSingleObject", "ERROR_INVALID_HANDLE", 12),
    ("stand-in", "pretty", "CreateDirectoryW", "ERROR_ALREADY_EXISTS", 6),
    # A random generator's status named no cause.
    ("beside", "junit", "BCryptGenRandom", "STATUS_NO_MEMORY", 4),
    # A failure while a failing body let go of MOX_HOME: the home stayed, the report broke.
    ("deep-tree", "junit", "SetEnvironmentVariableW", "ERROR_NOT_ENOUGH_MEMORY", 8),
]
# Wine's own services, started with the prefix's server: never a run's, whatever their environment
# holds (a server started by a run's wine-run.sh gives them that run's).
WINE_SERVICES = {"services.exe", "winedevice.exe", "plugplay.exe", "svchost.exe", "explorer.exe",
                 "rpcss.exe", "wineserver", "wineserver64"}
# What Linux sees of an exit code: its low eight bits.
STATUS_CONTROL_C_EXIT = 0xC000013A & 0xFF
# The statuses the check program ends with by itself: passed, failed, bad usage; and abort_process
# (3), which the allocation-failure report ends with. Any other is a crash.
WINDOWS_OWN_STATUSES = {0, 101, 2}
WINDOWS_STATUS_NAMES = {1: "exit code 1, as a main thread's stack overflow gives",
                        3: "abort", 5: "access violation", 9: "fail-fast (0xC0000409)",
                        0x1D: "illegal instruction", 0x74: "heap corruption (0xC0000374)",
                        0xFD: "stack overflow", STATUS_CONTROL_C_EXIT: "Ctrl-C exit (0xC000013A)",
                        125: "refused by the harness"}

FORMATS = ["pretty", "json", "junit"]
MARKER = "FAULTS_SWEEP_RUN"
RECORD = 64
TRIP_BYTES = 256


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


def marked_processes(marker, ignored=()):
    """The processes whose environment holds the run's marker, but for those whose program's
    name is one of `ignored` and those that have ended and wait to be reaped."""
    needle = ("%s=%s" % (MARKER, marker)).encode() + b"\0"
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as file:
                if needle not in file.read() + b"\0":
                    continue
            if ignored:
                with open("/proc/%s/cmdline" % entry, "rb") as file:
                    program = file.read().split(b"\0", 1)[0].decode(errors="replace")
                if re.split(r"[\\/]", program)[-1].strip().lower() in ignored:
                    continue
            with open("/proc/%s/stat" % entry) as file:
                if file.read().rsplit(")", 1)[1].split()[0] == "Z":
                    continue
            found.append(int(entry))
        except (OSError, IndexError):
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


def failing_checks(setup):
    """The checks that fail by design in a set-up: the fixture hook prints the tag for all."""
    if setup in ("stand-in", "beside"):
        return set()
    return {"rejects_ondrel_wrapper_agent_type", "rejects_silently_when_handoff_child",
            "coexists_with_halcyra_reorientation_on_clear"}


def misbehaving_hook(fixture):
    """The fixture hook in place of tolv, printing the tag for every check."""
    return {"CHECK_BIN_EXE_tolv": fixture, "FIXTURE_STDOUT": TAG_LINE + "\\n"}


def allocation_failed(run):
    return re.search(rb"memory allocation of \d+ bytes failed", run.stderr) is not None


# The end of a failure while a failing body is abandoned: the process ends at once, as it must,
# with the report of the failure (whose cause the rest of the judging looks for).
NON_UNWINDING = b"thread caused non-unwinding panic. aborting.\n"


def ended_without_unwinding(run):
    return run.stderr.endswith(NON_UNWINDING)


class Linux:
    """The Linux sweep: fault_injection.so preloaded into auto_pick_integration_dynamic."""
    name = "linux"
    errors = ERRORS
    setups = SETUPS
    pins = PINS
    max_calls = 40
    timeout = 10.0
    interrupt_signal = signal.SIGTERM
    # A signal that does not reach the hook leaves the interrupt to wait for it.
    slow_interrupt_ok = {"kill"}

    def __init__(self, options):
        options.build = options.build or os.path.join(ROOT, "build", "linux")
        self.bin = os.path.join(os.path.abspath(options.build), "bin")
        self.program = os.path.join(self.bin, "auto_pick_integration_dynamic")
        self.library = os.path.join(self.bin, "fault_injection.so")
        for path in (self.program, self.library):
            if not os.path.exists(path):
                sys.exit("sweep: %s is missing; build the linux preset first" % path)


    def code(self, error):
        return getattr(errno, error)

    def start(self):
        pass

    def finish(self):
        pass

    def setup_env(self, setup, run_dir):
        fixture = os.path.join(self.bin, "fixture_hook")
        pids = os.path.join(run_dir, "pids")
        misbehaving = misbehaving_hook(fixture)
        if setup == "stand-in":
            return {"CHECK_BIN_EXE_tolv": os.path.join(self.bin, "tolv")}
        if setup == "beside":
            return {}
        if setup == "deep-tree":
            return dict(misbehaving, FIXTURE_DEEP_TREE="64", FIXTURE_GRANDCHILD=pids,
                        FIXTURE_GRANDCHILD_HOW="quiet")
        if setup == "own-session":
            return dict(misbehaving, FIXTURE_GRANDCHILD=pids,
                        FIXTURE_GRANDCHILD_HOW="quiet,session")
        if setup == "time-limit":
            return dict(misbehaving, FIXTURE_WHEN=CLEAR_SESSION, FIXTURE_SLEEP="forever",
                        FIXTURE_GRANDCHILD=pids, CHECK_HOOK_TIMEOUT="0.5")
        if setup == "interrupt":
            # The hook of the clear check sleeps for good; once it has started, the sweep sends
            # SIGTERM and the run must end by it.
            return dict(misbehaving, FIXTURE_WHEN=CLEAR_SESSION, FIXTURE_SLEEP="forever",
                        FIXTURE_GRANDCHILD=pids, FIXTURE_GRANDCHILD_HOW="quiet")
        raise ValueError(setup)

    def run_env(self, tmpdir, counts_path, fault):
        env = {"TMPDIR": tmpdir, "LD_PRELOAD": self.library, "FAULT_INJECT_COUNTS": counts_path}
        if fault:
            function, call, error = fault
            env.update({"FAULT_INJECT_FUNCTION": function, "FAULT_INJECT_CALL": str(call),
                        "FAULT_INJECT_ERRNO": str(self.code(error))})
        return env

    def command(self, report_format):
        return [self.program] + format_args(report_format)

    def end_hung(self, process, timeout):
        process.send_signal(signal.SIGTERM)
        try:
            status = process.wait(1)
            return status, "ended by SIGTERM after %gs" % timeout
        except subprocess.TimeoutExpired:
            process.kill()
            return process.wait(), "SIGTERM did not end it within 1s; SIGKILL did"

    def interrupted_status(self, status):
        # An interrupt whose signal cannot be raised again ends the process with 128 + the
        # signal.
        return -signal.SIGTERM if status == 128 + signal.SIGTERM else status

    def processes(self, marker):
        # A process in the middle of exec shows an empty environment for a moment: a second look.
        found = marked_processes(marker)
        time.sleep(0.02)
        return sorted(set(found) | set(marked_processes(marker)))

    def describe_status(self, status):
        return describe_status(status)

    def crash(self, run, setup, allocation, function):
        expected_signal = -signal.SIGTERM if setup == "interrupt" else None
        if run.status is not None and run.status < 0 and not run.hang and run.interrupt != "lost":
            if run.status == -signal.SIGABRT and (allocation or ended_without_unwinding(run)):
                return None
            if run.status == expected_signal and run.interrupt in ("ended", "slow"):
                return None
            return "ended by %s" % describe_status(run.status)
        return None

    def names_cause(self, text, function, error):
        if ("os error %d" % self.code(error)).encode() in text:
            return True
        # The C library says EAGAIN for a thread it had no memory to start.
        return function in ALLOCATORS and b"os error %d" % errno.EAGAIN in text

    def cause_text(self, error):
        return "os error %d" % self.code(error)

    def must_recover(self, function, error, trip):
        to_a_file = re.search(r"fd=(?![12] )\d+ /", trip) is not None
        return ("*", error) in MUST_RECOVER or ((function, error) in MUST_RECOVER and not to_a_file)

    def other_defects(self, run, function, error):
        # Out of descriptors deep in a tree, the removal closes the directories it keeps open and
        # tries again; only near the top, with nothing to close, may it give up. (Only the calls
        # that take a descriptor run out of them.)
        if function in ("open", "openat", "fcntl") and error in ("EMFILE", "ENFILE") and re.search(
                rb"^warning: could not remove scratch home .*: removing .*(/d){3}.*os error %d"
                % self.code(error), run.stderr, re.M):
            return [("not recovered", "the removal gave up for want of descriptors, deep in a "
                     "tree where it could have closed directories it kept open")]
        return []

    def lost_stream(self, trip, function, error):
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

    def sample(self, function, counts_by_turn):
        """The sample's runs of a function: in every set-up and format, the last call and one
        more that moves with the function, the set-up and the format, so that the leg runs the
        same runs every time and the set-ups between them reach many calls."""
        runs = []
        for (setup, report_format), count in counts_by_turn:
            for call in sample_calls(function, count, SETUPS.index(setup),
                                     FORMATS.index(report_format)):
                runs.append((setup, report_format, call))
        return runs


def windows_path(path):
    """A Linux path as a program under Wine sees it, on Wine's drive Z: (the Linux root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Windows:
    """The Windows sweep: auto_pick_integration_faults.exe under Wine, in the build's prefix."""
    name = "windows"
    errors = WINDOWS_ERRORS
    setups = WINDOWS_SETUPS
    pins = WINDOWS_PINS
    max_calls = 12
    # A Wine process takes about a second to run the four checks.
    timeout = 15.0
    interrupt_signal = signal.SIGINT  # Wine turns it into a console Ctrl-C event
    # A job that cannot be ended leaves the interrupt to wait for its hook, as a signal that does
    # not reach it does on Linux.
    slow_interrupt_ok = {"TerminateJobObject"}
    # The sample's set-ups and formats a function: spread over those in which it is called.
    sample_turns = 2

    def __init__(self, options):
        options.build = options.build or os.path.join(ROOT, "build", "windows")
        build = os.path.abspath(options.build)
        self.bin = os.path.join(build, "bin")
        self.program = os.path.join(self.bin, "auto_pick_integration_faults.exe")
        self.prefix = os.path.join(build, "wineprefix")
        self.wine_run = os.path.join(ROOT, "cmake", "wine-run.sh")
        for path in (self.program, os.path.join(self.bin, "tolv.exe"),
                     os.path.join(self.bin, "fixture_hook.exe")):
            if not os.path.exists(path):
                sys.exit("sweep: %s is missing; build the windows preset's "
                         "auto_pick_integration_faults first" % path)

    def code(self, error):
        return WINDOWS_CODES[error]

    def clean_env(self):
        return {key: value for key, value in os.environ.items()
                if not key.startswith(("CHECK_", "FIXTURE_", "FAULT_INJECT_", "TOLV_", "MOX_"))
                and key not in (MARKER, "LD_PRELOAD")}

    def start(self):
        # One sweep at a time in a prefix: each ends with `wineserver -k`, which would end the
        # other's runs.
        self.lock = open(self.prefix + ".sweep.lock", "w")
        try:
            fcntl.flock(self.lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            sys.exit("sweep: another sweep is running in %s" % self.prefix)
        # The prefix's server and Wine's services are started here, by a program of no run, so
        # that they carry no run's marker and hold none of the sweep's pipes (wine-run.sh sends
        # their streams to /dev/null).
        subprocess.run([self.wine_run, self.prefix, "cmd.exe", "/c", "exit"],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, env=self.clean_env(), timeout=300, check=False)

    def finish(self):
        server = "/usr/lib/wine/wineserver64"
        if not os.access(server, os.X_OK):
            server = shutil.which("wineserver") or "wineserver"
        subprocess.run([server, "-k"], env=dict(self.clean_env(), WINEPREFIX=self.prefix),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)

    def setup_env(self, setup, run_dir):
        fixture = windows_path(os.path.join(self.bin, "fixture_hook.exe"))
        pids = windows_path(os.path.join(run_dir, "pids"))
        misbehaving = misbehaving_hook(fixture)
        if setup == "stand-in":
            return {"CHECK_BIN_EXE_tolv": windows_path(os.path.join(self.bin, "tolv.exe"))}
        if setup == "beside":
            return {}
        if setup == "deep-tree":
            # Read-only at the bottom: the removal must clear the attribute first.
            return dict(misbehaving, FIXTURE_DEEP_TREE="64", FIXTURE_DEEP_TREE_LOCKED="1")
        if setup == "grandchild":
            return dict(misbehaving, FIXTURE_GRANDCHILD=pids, FIXTURE_GRANDCHILD_HOW="quiet")
        if setup == "time-limit":
            # The limit covers every check's hook: well above a hook's start under Wine on a busy
            # machine, so that only the hook that sleeps meets it.
            return dict(misbehaving, FIXTURE_WHEN=CLEAR_SESSION, FIXTURE_SLEEP="forever",
                        FIXTURE_GRANDCHILD=pids, CHECK_HOOK_TIMEOUT="2.5")
        if setup == "interrupt":
            # The hook of the clear check sleeps for good; once it has started, the sweep sends
            # SIGINT, which the program sees as Ctrl-C, and the run must end by it.
            return dict(misbehaving, FIXTURE_WHEN=CLEAR_SESSION, FIXTURE_SLEEP="forever",
                        FIXTURE_GRANDCHILD=pids, FIXTURE_GRANDCHILD_HOW="quiet")
        raise ValueError(setup)

    def run_env(self, tmpdir, counts_path, fault):
        env = {"FAULT_INJECT_COUNTS": windows_path(counts_path),
               "FAULT_INJECT_TEMP": windows_path(tmpdir)}
        if fault:
            function, call, error = fault
            env.update({"FAULT_INJECT_FUNCTION": function, "FAULT_INJECT_CALL": str(call),
                        "FAULT_INJECT_ERROR": str(self.code(error))})
        return env

    def command(self, report_format):
        return [self.wine_run, self.prefix, self.program] + format_args(report_format)

    def end_hung(self, process, timeout):
        # What the run started is found by its marker and killed after it.
        process.kill()
        return process.wait(), "killed after %gs" % timeout

    def interrupted_status(self, status):
        return status

    def processes(self, marker):
        # The processes of a job end when the program's last handle of it closes, which the
        # server does a moment after the program has ended: what still runs after a few seconds
        # was left running.
        deadline = time.monotonic() + 3
        while True:
            found = marked_processes(marker, WINE_SERVICES)
            if not found or time.monotonic() > deadline:
                return found
            time.sleep(0.05)

    def describe_status(self, status):
        if status is None or status < 0:
            return describe_status(status)
        name = WINDOWS_STATUS_NAMES.get(status)
        return "status %d (%s)" % (status, name) if name else "status %d" % status

    def crash(self, run, setup, allocation, function):
        if run.status is None or run.hang or run.interrupt == "lost":
            return None
        if run.status in WINDOWS_OWN_STATUSES:
            return None
        if run.status == 3 and (allocation or ended_without_unwinding(run)):
            return None
        if run.status == 3 and function in WINDOWS_RUNTIME_ENDS and \
                re.search(WINDOWS_RUNTIME_END, run.stderr, re.M):
            return None
        if setup == "interrupt" and run.interrupt in ("ended", "slow") and \
                run.status == STATUS_CONTROL_C_EXIT:
            return None
        silent = ", nothing on stderr" if not run.stderr.strip() else ""
        return "ended with %s%s" % (self.describe_status(run.status), silent)

    def names_cause(self, text, function, error):
        codes = [self.code(error)] + WINDOWS_CODE_EQUIVALENTS.get(error, [])
        if function in WINDOWS_ALLOCATORS:
            codes += WINDOWS_MEMORY_CODES
        if any(b"os error %d" % code in text for code in codes):
            return True
        return error.startswith(("STATUS_", "E_")) and \
            ("0x%08x" % self.code(error)).encode() in text.lower()

    def cause_text(self, error):
        if error.startswith(("STATUS_", "E_")):
            return "0x%08X, or os error %s" % (self.code(error), " or ".join(
                str(code) for code in WINDOWS_CODE_EQUIVALENTS.get(error, [])))
        return "os error %d" % self.code(error)

    def must_recover(self, function, error, trip):
        return (function, error) in WINDOWS_MUST_RECOVER

    def other_defects(self, run, function, error):
        return []

    def lost_stream(self, trip, function, error):
        """The stream whose bytes a failed read or write lost, or None."""
        if function not in ("ReadFile", "WriteFile"):
            return None
        match = re.search(r"handle=(\S*)", trip)
        if not match:
            return None
        target = match.group(1)
        if function == "WriteFile" and target.startswith("stderr:"):
            return None  # a warning that cannot be written is given up, as documented
        if function == "WriteFile" and target.startswith("stdout:"):
            return "standard output"
        if target == "pipe":
            return "a pipe"
        return None

    def sample(self, function, counts_by_turn):
        """The sample's runs of a function: the last call and one more, in a few of the set-ups
        and formats that call it, chosen from the function's name so that the leg runs the same
        runs every time while the functions between them meet every set-up."""
        turns = [(turn, count) for turn, count in counts_by_turn if count]
        if not turns:
            return []
        seed = sum(function.encode())
        picked = sorted({(seed + i * len(turns) // self.sample_turns) % len(turns)
                         for i in range(self.sample_turns)})
        runs = []
        for index in picked:
            (setup, report_format), count = turns[index]
            for call in sample_calls(function, count, WINDOWS_SETUPS.index(setup),
                                     FORMATS.index(report_format)):
                runs.append((setup, report_format, call))
        return runs


class Run:
    pass


def run_program(options, setup, report_format, fault=None):
    """Runs the program once; returns what it did and what it left."""
    target = options.target
    run = Run()
    run_dir = tempfile.mkdtemp(prefix="run-", dir=options.work)
    tmpdir = os.path.join(run_dir, "tmp")
    os.mkdir(tmpdir)
    counts_path = os.path.join(run_dir, "counts")
    marker = uuid.uuid4().hex
    env = {key: value for key, value in os.environ.items()
           if not key.startswith(("CHECK_", "FIXTURE_", "FAULT_INJECT_", "TOLV_", "MOX_"))}
    env.pop("LD_PRELOAD", None)
    env.update(target.setup_env(setup, run_dir))
    env.update({MARKER: marker, "CHECK_THREADS": "2", "CHECK_ALLOW_EXPERIMENTAL": "1"})
    env.update(target.run_env(tmpdir, counts_path, fault))
    stdout_path = os.path.join(run_dir, "stdout")
    stderr_path = os.path.join(run_dir, "stderr")
    run.hang = None
    run.interrupt = None
    with open(stdout_path, "wb") as out, open(stderr_path, "wb") as err:
        process = subprocess.Popen(target.command(report_format),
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
                process.send_signal(target.interrupt_signal)
                sent = time.monotonic()
                try:
                    status = process.wait(1)
                    run.interrupt = "ended"
                except subprocess.TimeoutExpired:
                    # An interrupt waits up to 10 seconds for a hook that cannot be ended.
                    try:
                        status = process.wait(11)
                        run.interrupt = "slow"
                        run.interrupt_seconds = time.monotonic() - sent
                    except subprocess.TimeoutExpired:
                        run.interrupt = "lost"
                        process.kill()
                        status = process.wait()
                break
            time.sleep(0.005)
        if status is None:
            status, run.hang = target.end_hung(process, options.timeout)
    run.status = target.interrupted_status(status) if run.interrupt else status
    with open(stdout_path, "rb") as file:
        run.stdout = file.read()
    with open(stderr_path, "rb") as file:
        run.stderr = file.read()
    run.counts, run.trip = read_counts(counts_path)
    run.processes = target.processes(marker)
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


def classify(target, baseline, run, setup, fault):
    """What is wrong with a run, a list of (kind, text); empty when it is clean."""
    function, _, error = fault
    code = target.code(error)
    wrong = []
    text = run.stdout + run.stderr
    allocation = allocation_failed(run)
    named = target.names_cause(text, function, error) or allocation
    if run.hang:
        wrong.append(("hang", run.hang))
    if run.interrupt == "lost":
        wrong.append(("interrupt lost", "%s while a hook ran did not end the run within 12s"
                      % target.interrupt_signal.name))
    elif run.interrupt == "slow" and function not in target.slow_interrupt_ok:
        wrong.append(("interrupt lost", "%s while a hook ran ended the run only after %.1fs"
                      % (target.interrupt_signal.name, run.interrupt_seconds)))
    if run.processes:
        wrong.append(("process left running", "%d process(es) of the run still running"
                      % len(run.processes)))
    unnamed = [home for home in run.homes if home.encode() not in run.stderr]
    if unnamed:
        wrong.append(("scratch home left", "%d scratch home(s) left in the run's temporary "
                      "directory, not named on stderr" % len(unnamed)))
    if run.report_error:
        wrong.append(("invalid report", run.report_error))
    crash = target.crash(run, setup, allocation, function)
    if crash:
        wrong.append(("crash", crash))
    if run.hang or run.interrupt == "lost":
        return wrong
    wrong.extend(target.other_defects(run, function, error))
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
    status, baseline_status = target.describe_status(run.status), \
        target.describe_status(baseline.status)
    if target.must_recover(function, error, run.trip):
        if not same and not named and not allocation:
            wrong.append(("not recovered", "%s ended with %s, without the fault %s"
                          % (error, status, baseline_status)))
        elif not same:
            wrong.append(("not recovered", "%s is to be retried, but the run ended with %s "
                          "naming it" % (error, status)))
        return wrong
    lost = target.lost_stream(run.trip, function, error)
    if run.status == 0 and lost and not re.search(
            rb"^warning: .*os error %d" % code, run.stderr, re.M):
        wrong.append(("failure reported as success", "status 0 although %s failed on %s" %
                      (function, lost)))
    elif run.status == 0 and not same:
        wrong.append(("failure reported as success", "status 0, but the report differs from "
                      "the run without the fault"))
    if not same and not named and run.status != 0:
        wrong.append(("wrong cause", "%s, and no line names the error (%s)"
                      % (status, target.cause_text(error))))
    return wrong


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
    parser.add_argument("--windows", action="store_true",
                        help="the Windows build under Wine (the windows-faults leg)")
    parser.add_argument("--build",
                        help="the linux (or, with --windows, the windows) preset's build "
                        "directory (default: build/linux, build/windows)")
    parser.add_argument("--all", action="store_true", help="every call, not the sample")
    parser.add_argument("--pins", action="store_true",
                        help="only the faults that once led to a defect (a test of the linux leg)")
    parser.add_argument("--setups", help="comma-separated (default: all of the platform's)")
    parser.add_argument("--formats", default=",".join(FORMATS))
    parser.add_argument("--functions", help="comma-separated (default: all of the platform's)")
    parser.add_argument("--max-calls", type=int,
                        help="with --all, the most calls of one function that are failed: "
                        "beyond it, that many spread from the first call to the last (default: "
                        "40 on Linux, 12 under Wine)")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--timeout", type=float,
                        help="seconds before a run counts as hung (default: 10 on Linux, 15 "
                        "under Wine)")
    parser.add_argument("--work", help="where the runs' directories go")
    parser.add_argument("--dry-run", action="store_true",
                        help="count the calls, say how many runs are planned, and stop")
    parser.add_argument("--counts", action="store_true",
                        help="print the calls counted without a fault and stop")
    options = parser.parse_args()
    options.target = target = (Windows if options.windows else Linux)(options)
    options.setups = options.setups or ",".join(target.setups)
    options.functions = options.functions or ",".join(target.errors)
    options.max_calls = options.max_calls or target.max_calls
    options.timeout = options.timeout or target.timeout
    target.start()
    try:
        if options.work:
            return sweep(options)
        options.work = tempfile.mkdtemp(prefix="faults-")
        try:
            return sweep(options)
        finally:
            shutil.rmtree(options.work, ignore_errors=True)
    finally:
        target.finish()


def sweep(options):
    target = options.target
    setups = options.setups.split(",")
    for setup in setups:
        if setup not in target.setups:
            sys.exit("sweep: no set-up %s (%s)" % (setup, ", ".join(target.setups)))
    if options.pins:
        setups = [setup for setup in target.setups if any(pin[0] == setup for pin in target.pins)]
    formats = options.formats.split(",")
    functions = [name for name in options.functions.split(",") if name]
    for name in functions:
        if name not in target.errors:
            sys.exit("sweep: no errors are known for %s" % name)

    started = time.monotonic()
    baselines = {}
    for setup in setups:
        for report_format in formats:
            pins = [pin for pin in target.pins if pin[:2] == (setup, report_format)]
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
                sys.exit("sweep: the run without a fault in %s, %s is not usable: %s (%s; "
                         "stderr: %s)" % (setup, report_format, "; ".join(problems),
                                          target.describe_status(baseline.status),
                                          baseline.stderr.decode(errors="replace").strip()[:300]))
            if options.counts:
                counted = ", ".join("%s %d" % (name, baseline.counts.get(name, 0))
                                    for name in functions if baseline.counts.get(name))
                print("%s, %s (%s): %s" % (setup, report_format,
                                           target.describe_status(baseline.status), counted),
                      flush=True)
    if options.counts:
        return 0

    plan = []
    if options.pins:
        for setup, report_format, name, error, most in target.pins:
            if (setup, report_format) in baselines:
                calls = spread(baselines[(setup, report_format)].counts.get(name, 0), most)
                plan.extend((setup, report_format, (name, call, error)) for call in calls)
    elif options.all:
        for (setup, report_format), baseline in baselines.items():
            for name in functions:
                for call in spread(baseline.counts.get(name, 0), options.max_calls):
                    plan.extend((setup, report_format, (name, call, error))
                                for error in target.errors[name])
    else:
        for name in functions:
            counts_by_turn = [(turn, baseline.counts.get(name, 0))
                              for turn, baseline in baselines.items()]
            for setup, report_format, call in target.sample(name, counts_by_turn):
                errors = target.errors[name]
                plan.append((setup, report_format,
                             (name, call, errors[(call + len(setup)) % len(errors)])))
    # Round the set-ups and formats, so that a sweep stopped early has met each of them alike.
    turns = {}
    for item in plan:
        turns.setdefault((item[0], item[1]), []).append(item)
    plan = [item for batch in itertools.zip_longest(*turns.values()) for item in batch if item]
    if options.dry_run:
        print("faults: %d runs planned" % len(plan))
        return 0
    print("faults: %d runs planned (%s%s)" % (
        len(plan), "pins" if options.pins else "every call" if options.all else "sample",
        ", under Wine" if options.windows else ""), flush=True)

    defects = []
    clean = 0
    not_reached = 0
    done = 0

    def one(item):
        setup, report_format, fault = item
        run = run_program(options, setup, report_format, fault)
        return item, run, classify(target, baselines[(setup, report_format)], run, setup, fault)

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
        elif not any(run.counts.values()):
            print("    no call counted: the program did not reach the harness")
        print("    %s; stderr: %s" % (target.describe_status(run.status),
                                      run.stderr.decode(errors="replace").strip()[:300]
                                      .replace("\n", " | ")))
    print("faults: finished in %.0f s" % (time.monotonic() - started))
    return 1 if defects or stopped else 0


if __name__ == "__main__":
    sys.exit(main())
