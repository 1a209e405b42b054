#!/usr/bin/env python3
"""The include-order check fails on an include that runs against the order, naming its place.

Each case plants one include in a copy of the product's sources and expects the check to name
that file and line alone; the copy without a planted include passes.
"""

import pathlib
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parents[1]
CHECKER = HERE / 'include_order.py'
PRODUCT = ('text', 'platform', 'runner', 'checks', 'tolv', 'bench')

# (file that gets the include, the include): each one against the order.
PLANTED = [
    ('text/json.cpp', 'platform/error.h'),                # a layer reaching up
    ('platform/files.cpp', 'runner/check.h'),
    ('runner/check.cpp', 'runner/report/report.h'),      # a shared file reaching into a room
    ('runner/report/json.cpp', 'runner/run/entry.h'),     # a room reaching back into run/
    ('runner/failure/fail.cpp', 'runner/cli/variables.h'),  # failure/ reaching into cli/
    ('runner/terminal/terminal.cpp', 'runner/report/report.h'),  # a room into a sibling
    ('runner/run/entry.cpp', 'runner/check_body.h'),      # the runner including the checks' header
    ('checks/isolation.cpp', 'runner/failure/fail.h'),    # checks past their one header
    ('tolv/envelope.cpp', 'runner/check.h'),
]


def run_checker(root):
    return subprocess.run([sys.executable, '-B', str(CHECKER), str(root)], capture_output=True,
                          text=True, check=False)


def main():
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        root = pathlib.Path(scratch) / 'tree'
        for part in PRODUCT:
            shutil.copytree(SOURCE / part, root / part)
        clean = run_checker(root)
        if clean.returncode != 0:
            failures.append(f'the copy without a planted include fails:\n{clean.stdout}')
        for file, include in PLANTED:
            path = root / file
            original = path.read_text(encoding='utf-8')
            line = original.count('\n') + 1
            path.write_text(original + f'#include "{include}"\n', encoding='utf-8')
            result = run_checker(root)
            path.write_text(original, encoding='utf-8')
            lines = result.stdout.splitlines()
            expected_start = f'{file}:{line}: includes "{include}": '
            if result.returncode != 1 or len(lines) != 2 or not lines[0].startswith(
                    expected_start):
                failures.append(f'{file} including {include}: status {result.returncode}, '
                                f'output:\n{result.stdout}{result.stderr}')
    for failure in failures:
        print(failure)
    print(f'the clean copy and {len(PLANTED)} planted includes: {len(failures)} failed')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
