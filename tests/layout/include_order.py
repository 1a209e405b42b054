#!/usr/bin/env python3
"""Checks that the product's includes follow the documented order of its layers and rooms.

    include_order.py [SOURCE_DIR]

Dependencies point one way: checks/ -> runner/ -> platform/ -> text/; the stand-in (tolv/) and
the benchmarks (bench/) stand on platform/ and text/. Inside the runner, run/ is the top room; cli/,
report/, terminal/ and failure/ stand on the files every room shares (check.*, settings.h,
output.*), and of those four only cli/ reaches another, failure/. checks/ sees the runner through
one header, runner/check_body.h, which nothing in the runner includes.

Every include in quotes that names a file of the tree is judged; the first line of each one that
runs against the order is printed as "FILE:LINE: ..." and the status is 1.
"""

import pathlib
import re
import sys

# The files every room of the runner shares.
RUNNER_SHARED = 'runner/'
FACADE = 'runner/check_body.h'
ROOMS = ('run', 'cli', 'report', 'terminal', 'failure')

# Which places a place may include, beside itself.
ALLOWED = {
    'text': {'text'},
    'platform': {'platform', 'text'},
    RUNNER_SHARED: {RUNNER_SHARED, 'platform', 'text'},
    'runner/failure': {'runner/failure', RUNNER_SHARED, 'platform', 'text'},
    'runner/report': {'runner/report', RUNNER_SHARED, 'platform', 'text'},
    'runner/terminal': {'runner/terminal', RUNNER_SHARED, 'platform', 'text'},
    'runner/cli': {'runner/cli', 'runner/failure', RUNNER_SHARED, 'platform', 'text'},
    'runner/run': {'runner/run', 'runner/cli', 'runner/report', 'runner/terminal',
                   'runner/failure', RUNNER_SHARED, 'platform', 'text'},
    FACADE: {'runner/run', 'runner/cli', 'runner/report', 'runner/terminal', 'runner/failure',
             RUNNER_SHARED, 'platform', 'text'},
    'checks': {'checks', FACADE, 'platform', 'text'},
    'tolv': {'tolv', 'platform', 'text'},
    'bench': {'bench', 'tolv', 'platform', 'text'},
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def place(path):
    """The place of a file given relative to the source directory, or None outside the order."""
    if path == FACADE:
        return FACADE
    parts = path.split('/')
    if parts[0] == 'runner':
        if len(parts) > 2 and parts[1] in ROOMS:
            return 'runner/' + parts[1]
        return RUNNER_SHARED if len(parts) == 2 else None
    return parts[0] if parts[0] in ALLOWED else None


def describe(where):
    return {RUNNER_SHARED: "the runner's shared files", FACADE: FACADE}.get(where, where + '/')


def check(root):
    """The complaints about the tree at `root`, one line each."""
    complaints = []
    for source in sorted(root.rglob('*')):
        if source.suffix not in ('.h', '.cpp') or not source.is_file():
            continue
        relative = source.relative_to(root).as_posix()
        own = place(relative)
        if own is None:
            continue
        text = source.read_text(encoding='utf-8', errors='replace')
        for number, line in enumerate(text.splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            other = place(target)
            if other is None or not (root / target).is_file():
                continue
            if other != own and other not in ALLOWED[own]:
                allowed = ', '.join(describe(p) for p in sorted(ALLOWED[own]) if p != own)
                complaints.append(f'{relative}:{number}: includes "{target}": {describe(own)} '
                                  f'may include only {allowed}')
    return complaints


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                        pathlib.Path(__file__).resolve().parents[2])
    if not (root / 'runner').is_dir():
        print(f'include_order: {root} is not the source directory', file=sys.stderr)
        return 2
    complaints = check(root)
    for complaint in complaints:
        print(complaint)
    if complaints:
        print(f'{len(complaints)} include(s) against the order of layers and rooms '
              '(docs/architecture.md)')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
