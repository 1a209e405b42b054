#!/usr/bin/env python3
"""Measures the check program against its baselines and prints a Markdown table.

Each figure starts the program and its baseline in alternating turns, several runs each, and
compares the medians, with the fastest and the slowest run beside each: wall-clock time from start
to reaped exit, and peak memory as the kernel accounts it (ru_maxrss of the reaped child, which
includes its hooks when they take more). The Windows figures run the Windows build under Wine;
they are skipped with a message when that build is missing.

A run that keeps much output starts right after this script has touched and freed as much memory
(see warm_memory); `--cold` leaves that out, and one reference row shows what it changes.

    python3 bench/run.py --runs 5      # the table
    python3 bench/run.py --smoke       # every figure at 1 MiB, with the fewest runs: fails only
                                       # when one cannot run

Needs the programs of the `bench` preset (and of `windows-bench` for the Windows figures):
cmake --preset bench && cmake --build --preset bench
"""

import argparse
import os
import pty
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MIB = 1 << 20
# Memory a run may take beyond what it must keep: the program, its threads and the allocator.
SLACK = 8 * MIB
# Figures of a few milliseconds vary more from run to run than their differences: they run this
# many times as often (Linux), and under Wine, where they take a few hundred milliseconds.
FAST_FIGURE_RUNS = 10
WINE_FAST_FIGURE_RUNS = 4


class FigureError(Exception):
    """A figure that could not be run."""


class Sample:
    def __init__(self, wall, max_rss, out_bytes):
        self.wall = wall  # seconds
        self.max_rss = max_rss  # bytes
        self.out_bytes = out_bytes  # standard output's length, when counted


class Command:
    """One program to measure: its words, environment, the status it must end with, how its
    standard streams are connected, and what comes before each run: `warm` bytes of memory
    touched (warm_memory), or a pause of `pause` seconds."""

    def __init__(self, label, argv, env, status=0, count_stdout=False, console=False, warm=0,
                 pause=0):
        self.label = label
        self.argv = [str(word) for word in argv]
        self.env = env
        self.status = status
        self.count_stdout = count_stdout
        self.console = console
        self.warm = warm
        self.pause = pause


# Long enough for the host to have taken back most of what the last run freed (see warm_memory).
COLD_PAUSE = 3


def warm_bytes(mib, cold):
    """What to touch before a run of a filler figure: twice what one check captures (both
    streams), or nothing with --cold."""
    return 0 if cold else 2 * (2 * mib * MIB)


def warm_memory(size):
    """Touches `size` bytes of fresh memory and frees them, so that the next process to ask for
    memory gets pages that are in use on the machine.

    A virtual machine may hand memory its guest has freed back to its host, and the host then
    gives it again on the guest's next touch, at many times the cost of a page fault: on the
    machine these figures were first measured on, touching 128 MiB took about 10 ms with memory
    freed a moment before and about 200 ms with memory freed some seconds before. Left alone, a
    run that keeps 128 MiB gets one or the other by chance, and the spread of a figure shows the
    host rather than the program. The baselines get the same warm-up as the program."""
    # In a process of its own: touched here, the pages would count in this script's peak memory,
    # which the children it starts report as theirs.
    subprocess.run([sys.executable, "-S", "-c", WARMING, str(size)], check=True,
                   stdin=subprocess.DEVNULL)


WARMING = """
import mmap, sys
size = int(sys.argv[1])
block = mmap.mmap(-1, size, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
if hasattr(mmap, "MADV_HUGEPAGE"):
    block.madvise(mmap.MADV_HUGEPAGE)  # as the capture's buffers ask
for offset in range(0, size, mmap.PAGESIZE):
    block[offset] = 1
"""


def drain_master(master):
    """Reads a pseudo-terminal's master side until every slave side has closed."""
    try:
        while os.read(master, 1 << 16):
            pass
    except OSError:
        pass  # EIO: the last slave side has gone


def run_once(command):
    if command.warm:
        warm_memory(command.warm)
    if command.pause:
        time.sleep(command.pause)
    with tempfile.TemporaryFile() as errors:
        reader = None
        master = None
        start = time.perf_counter()
        if command.console:
            # A terminal for the program: under Wine it becomes the program's console.
            master, slave = pty.openpty()
            process = subprocess.Popen(command.argv, env=command.env, stdin=slave, stdout=slave,
                                       stderr=slave, start_new_session=True)
            os.close(slave)
            reader = threading.Thread(target=drain_master, args=(master,), daemon=True)
            reader.start()
        else:
            process = subprocess.Popen(command.argv, env=command.env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE if command.count_stdout
                                       else subprocess.DEVNULL,
                                       stderr=errors)
        out_bytes = None
        if command.count_stdout:
            out_bytes = 0
            while True:
                chunk = process.stdout.read1(1 << 20)
                if not chunk:
                    break
                out_bytes += len(chunk)
            process.stdout.close()
        _, wait_status, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - start
        process.returncode = os.waitstatus_to_exitcode(wait_status)
        if reader is not None:
            reader.join(timeout=10)
            os.close(master)
        if process.returncode != command.status:
            errors.seek(0)
            tail = errors.read()[-2000:].decode("utf-8", "replace")
            raise FigureError(f"{command.label} ended with status {process.returncode}, "
                              f"expected {command.status}: {' '.join(command.argv)}\n{tail}")
        # Linux counts ru_maxrss in KiB.
        return Sample(wall, usage.ru_maxrss * 1024, out_bytes)


def measure(commands, runs):
    """Runs the commands in turns, `runs` times each; every other turn goes in reverse order, so
    that none of them always follows the same one. Returns the samples of each command."""
    samples = [[] for _ in commands]
    for turn in range(runs):
        order = list(range(len(commands)))
        if turn % 2:
            order.reverse()
        for index in order:
            samples[index].append(run_once(commands[index]))
    return samples


def median(samples, field):
    return statistics.median(getattr(sample, field) for sample in samples)


def seconds_text(value):
    return f"{value * 1000:.1f} ms" if value < 1 else f"{value:.2f} s"


def wall_text(samples):
    """The median wall time, and the fastest and slowest run beside it."""
    walls = [sample.wall for sample in samples]
    return (f"{seconds_text(statistics.median(walls))} "
            f"({seconds_text(min(walls))} – {seconds_text(max(walls))})")


def spread(samples):
    """The slowest run's wall time over the fastest's."""
    walls = [sample.wall for sample in samples]
    return max(walls) / min(walls)


def mib_text(value):
    return f"{value / MIB:.0f} MiB"


class Row:
    def __init__(self, figure, measured, reference, ratio, goal, met):
        self.cells = [figure, measured, reference, ratio, goal, met]


def wall_row(figure, program, baseline, goal):
    """The medians of two lists of samples, against a goal for their ratio."""
    ratio = median(program, "wall") / median(baseline, "wall")
    return Row(figure, wall_text(program), wall_text(baseline), f"{ratio:.2f}x",
               f"≤ {goal}x", "yes" if ratio <= goal else "no")


def reference_row(figure, measured, baseline):
    """A ratio shown to explain another one: no goal of its own."""
    return Row(figure, wall_text(measured), wall_text(baseline),
               f"{median(measured, 'wall') / median(baseline, 'wall'):.2f}x", "—", "—")


def spread_row(figure, program, baseline, goal):
    """How far apart the program's runs are, beside the baseline's, against a goal."""
    measured = spread(program)
    return Row(figure, f"{measured:.2f}", f"{spread(baseline):.2f}", "—", f"≤ {goal}",
               "yes" if measured <= goal else "no")


def keeping_rows(figure, program, floor, keep, goal=None):
    """What keeping the output costs beside the floor, and the program beside that cost: against
    `goal`, or for reference without one."""
    yield reference_row(f"{figure}: floor --keep vs floor (reference: what keeping the output "
                        "costs)", keep, floor)
    if goal is None:
        yield reference_row(f"{figure}: wall vs floor --keep (reference)", program, keep)
    else:
        yield wall_row(f"{figure}: wall vs floor --keep", program, keep, goal)
        yield spread_row(f"{figure}: slowest run over fastest (floor --keep's beside it)",
                         program, keep, goal)


def memory_row(figure, peak, bound, bound_text):
    # A child started from here shows at least this process's own peak: Linux keeps the high-water
    # mark of the memory the child shared with its parent until its exec. Above that, the figure
    # is the child's own.
    own = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    measured = mib_text(peak) if peak > own else f"≤ {mib_text(peak)} (this script's own size)"
    return Row(figure, measured, f"{mib_text(bound)} bound", f"{peak / bound:.2f}x of bound",
               f"≤ {bound_text}", "yes" if peak <= bound else "no")


def clean_environment():
    """The caller's environment without anything that steers the runner or the hooks."""
    env = {name: value for name, value in os.environ.items()
           if not name.startswith(("CHECK_", "FILLER_", "TOLV_", "MOX_"))}
    env.pop("DADIVO_CODE_TEAM_NAME", None)
    return env


class Linux:
    def __init__(self, bin_dir):
        self.bin = bin_dir
        self.program = bin_dir / "auto_pick_integration"
        self.floor = bin_dir / "floor_driver"
        self.filler = bin_dir / "filler_hook"
        self.tolv = bin_dir / "tolv"

    def missing(self):
        return [path for path in (self.program, self.floor, self.filler, self.tolv)
                if not path.is_file()]


def linux_rows(build, mib, runs, cold):
    """The Linux figures, each row as soon as it is measured."""
    capture = 2 * mib * MIB  # one check's captured bytes: both streams
    warm = warm_bytes(mib, cold)
    env = clean_environment()
    filler_env = dict(env, FILLER_MIB=str(mib), CHECK_BIN_EXE_tolv=str(build.filler))

    program, floor, keep = measure([
        Command("check program", [build.program], filler_env, warm=warm),
        Command("floor driver", [build.floor, 4, build.filler], filler_env, warm=warm),
        Command("floor driver --keep", [build.floor, "--keep", 4, build.filler], filler_env,
                warm=warm),
    ], runs)
    figure = f"{mib} MiB per stream, 4 passing checks"
    yield wall_row(f"{figure}: wall vs floor", program, floor, 1.2)
    yield from keeping_rows(figure, program, floor, keep, goal=1.3)
    if warm:
        (after_pause,) = measure([
            Command("check program after a pause", [build.program], filler_env, pause=COLD_PAUSE),
        ], runs)
        yield reference_row(f"{figure}: started {COLD_PAUSE} s after the last run vs right after "
                            "the warm-up (reference: what memory the host has taken back costs)",
                            after_pause, program)
    yield (memory_row(f"{figure}: peak memory", median(program, "max_rss"),
                           1.3 * capture + SLACK,
                           f"1.3 × {mib_text(capture)} + 8 MiB "
                           f"(floor --keep: {mib_text(median(keep, 'max_rss'))})"))

    (failing,) = measure([
        Command("check program, 3 failing", [build.program],
                dict(filler_env, FILLER_ANNOUNCE="1"), status=101, count_stdout=True),
    ], runs)
    report = median(failing, "out_bytes")
    yield (memory_row(f"{mib} MiB per stream, 3 failing checks: peak memory",
                           median(failing, "max_rss"), 1.3 * (report + capture) + SLACK,
                           f"1.3 × ({mib_text(report)} report + {mib_text(capture)}) + 8 MiB"))

    stand_in_env = dict(env, CHECK_BIN_EXE_tolv=str(build.tolv))
    program, floor, homes = measure([
        Command("check program", [build.program], stand_in_env),
        Command("floor driver", [build.floor, 4, build.tolv], stand_in_env),
        Command("floor driver --home", [build.floor, "--home", 4, build.tolv], stand_in_env),
    ], runs * FAST_FIGURE_RUNS)
    yield wall_row("4 checks against the stand-in: wall vs floor", program, floor, 1.15)
    yield reference_row("4 checks against the stand-in: floor --home vs floor (reference: what a "
                        "scratch home for each run costs)", homes, floor)
    yield wall_row("4 checks against the stand-in: wall vs floor --home", program, homes, 1.1)

    true = shutil.which("true") or "/bin/true"
    program, baseline = measure([
        Command("check program --list", [build.program, "--list"], env),
        Command("/bin/true", [true], env),
    ], runs * FAST_FIGURE_RUNS)
    yield wall_row("`--list`: wall vs `/bin/true`", program, baseline, 1.3)


class Wine:
    """The Windows build under Wine, with a prefix of its own in the build directory."""

    def __init__(self, build_dir):
        self.build_dir = build_dir
        self.bin = build_dir / "bin"
        self.prefix = build_dir / "wineprefix"
        self.program = self.bin / "auto_pick_integration.exe"
        self.floor = self.bin / "floor_driver.exe"
        self.filler = self.bin / "filler_hook.exe"
        self.tolv = self.bin / "tolv.exe"
        self.bare = self.bin / "bare.exe"
        self.loader = "/usr/lib/wine/wine64"
        if not os.access(self.loader, os.X_OK):
            self.loader = shutil.which("wine64")
        self.server = "/usr/lib/wine/wineserver64"
        if not os.access(self.server, os.X_OK):
            self.server = shutil.which("wineserver")

    def missing(self):
        missing = [str(path) for path in (self.program, self.floor, self.filler, self.tolv,
                                          self.bare) if not path.is_file()]
        if not self.loader:
            missing.append("wine64")
        return missing

    def environment(self, **extra):
        env = clean_environment()
        env.update(WINEPREFIX=str(self.prefix), WINEDEBUG="-all",
                   WINEDLLOVERRIDES="winedbg.exe=d;winemenubuilder.exe=d;mscoree=d;mshtml=d")
        env.setdefault("HOME", str(self.build_dir))
        env.update(extra)
        return env

    @staticmethod
    def path(path):
        """The Windows form of a path: Wine shows the root of the file system as drive Z."""
        return "Z:" + str(path).replace("/", "\\")

    def command(self, label, program, args, env, console=False, status=0, warm=0):
        return Command(label, [self.loader, self.path(program), *args], env, status=status,
                       console=console, warm=warm)

    def start(self):
        # Makes the prefix when it is missing and starts a server that stays up between the runs,
        # with its streams away from ours.
        subprocess.run([ROOT / "cmake" / "wine-run.sh", self.prefix, "cmd.exe", "/c", "exit"],
                       env=self.environment(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)

    def stop(self):
        if self.server:
            subprocess.run([self.server, "-k"], env=self.environment(), stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)


def windows_rows(wine, mib, runs, cold):
    """The Windows figures under Wine, each row as soon as it is measured."""
    env = wine.environment()
    tolv = wine.path(wine.tolv)
    program, floor = measure([
        wine.command("check program", wine.program, [], env),
        wine.command("floor driver", wine.floor, ["4", tolv], env),
    ], runs * WINE_FAST_FIGURE_RUNS)
    yield wall_row("Windows under Wine, runner without a console: 4 checks vs floor "
                   "(hooks in hidden consoles)", program, floor, 1.15)

    program, floor = measure([
        wine.command("check program in a console", wine.program, [], env, console=True),
        wine.command("floor driver in a console", wine.floor, ["4", tolv],
                     env, console=True),
    ], runs * WINE_FAST_FIGURE_RUNS)
    yield wall_row("Windows under Wine, runner in a console: 4 checks vs floor "
                   "(hooks share the console)", program, floor, 1.15)

    filler_env = wine.environment(FILLER_MIB=str(mib), FILLER_WRITE_KIB="64",
                                  CHECK_BIN_EXE_tolv=wine.path(wine.filler))
    warm = warm_bytes(mib, cold)
    program, floor, keep = measure([
        wine.command("check program", wine.program, [], filler_env, warm=warm),
        wine.command("floor driver", wine.floor, ["4", wine.path(wine.filler)], filler_env,
                     warm=warm),
        wine.command("floor driver --keep", wine.floor, ["--keep", "4", wine.path(wine.filler)],
                     filler_env, warm=warm),
    ], runs)
    figure = f"Windows under Wine: {mib} MiB per stream in 64 KiB writes"
    yield wall_row(f"{figure} vs floor", program, floor, 1.2)
    yield from keeping_rows(figure, program, floor, keep)

    program, bare = measure([
        wine.command("check program --list", wine.program, ["--list"], env),
        wine.command("bare program", wine.bare, [], env),
    ], runs * WINE_FAST_FIGURE_RUNS)
    yield wall_row("Windows under Wine: `--list` vs a bare program start", program, bare, 1.3)


class Table:
    """Prints the table a row at a time, as each figure is measured."""

    def __init__(self):
        header = ["figure", "measured: median (fastest – slowest)", "baseline", "ratio of medians",
                  "goal", "met"]
        print("| " + " | ".join(header) + " |")
        print("|" + "|".join("---" for _ in header) + "|", flush=True)

    def __iadd__(self, rows):
        for row in rows:
            print("| " + " | ".join(row.cells) + " |", flush=True)
        return self


def load_average():
    return ", ".join(f"{value:.1f}" for value in os.getloadavg())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5, help="runs of each program (default 5)")
    parser.add_argument("--smoke", action="store_true",
                        help="run each figure once at 1 MiB; fail only on a figure that cannot run")
    parser.add_argument("--mib", type=int, default=64, help="MiB per stream (default 64)")
    parser.add_argument("--cold", action="store_true",
                        help="no warm-up of memory before the runs that keep much output")
    parser.add_argument("--linux-build", type=Path, default=ROOT / "build" / "bench")
    parser.add_argument("--windows-build", type=Path, default=ROOT / "build" / "windows-bench")
    options = parser.parse_args()
    runs, mib = (1, 1) if options.smoke else (options.runs, options.mib)
    if runs < 1 or mib < 1:
        parser.error("--runs and --mib must be positive")

    warm_up = ("no warm-up (--cold)" if options.cold
               else "memory warmed before each run that keeps much output")
    print(f"{runs} run(s) each, {mib} MiB per stream, {warm_up}; {os.cpu_count()} logical "
          f"processors, load average {load_average()} at the start\n", flush=True)
    rows = Table()
    failures = []
    linux = Linux(options.linux_build / "bin")
    if linux.missing():
        failures.append("the Linux benchmark build is missing "
                        f"({', '.join(map(str, linux.missing()))}): "
                        "cmake --preset bench && cmake --build --preset bench")
    else:
        try:
            rows += linux_rows(linux, mib, runs, options.cold)
        except FigureError as error:
            failures.append(str(error))

    wine = Wine(options.windows_build)
    if wine.missing():
        print(f"Windows figures skipped: {', '.join(wine.missing())} missing "
              "(cmake --preset windows-bench && cmake --build --preset windows-bench)",
              file=sys.stderr)
    else:
        try:
            wine.start()
            rows += windows_rows(wine, mib, runs, options.cold)
        except FigureError as error:
            failures.append(str(error))
        finally:
            wine.stop()

    print(f"\nload average {load_average()} at the end")
    for failure in failures:
        print(f"error: a figure could not be run: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
