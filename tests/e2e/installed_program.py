#!/usr/bin/env python3
"""The installed package as a user meets it: `cmake --install` of this build into a fresh
prefix, the installed program run against the stand-in, and an outside project that finds the
package, registers the checks in two lines and runs them with ctest. Everything it makes is in
one temporary directory, removed at the end.

usage: installed_program.py CMAKE CTEST BUILD_DIR STAND_IN GENERATOR MAKE_PROGRAM
Exits with 77 (skipped) when the generator's build tool cannot be found.
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

from e2e_support import INSTALLED_FILES, installed_names, verdict

SKIPPED = 77
CHECKS = [
    "coexists_with_halcyra_reorientation_on_clear",
    "emits_auto_pick_on_clean_startup",
    "rejects_ondrel_wrapper_agent_type",
    "rejects_silently_when_handoff_child",
]
OUTSIDE_PROJECT = """cmake_minimum_required(VERSION 3.25)
project(outside LANGUAGES NONE)
enable_testing()
find_package(auto_pick_integration ${WANTED} REQUIRED)
message(STATUS "found auto_pick_integration ${auto_pick_integration_VERSION}")
auto_pick_integration_discover_checks(auto_pick_integration::auto_pick_integration HOOK "${HOOK}")
"""

failures = []


def expect(condition, what, output=""):
    if not condition:
        failures.append(f"{what}\n{output}")


def run(command, **kwargs):
    # The variables of the runner are left out, so that the user's settings cannot change what
    # is seen here.
    env = {k: v for k, v in os.environ.items() if not k.startswith("CHECK_")}
    env.update(kwargs.pop("env", {}))
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          env=env, timeout=240, **kwargs)


def files_under(root):
    return installed_names(str(p.relative_to(root)) for p in root.rglob("*") if not p.is_dir())


def ctest_names(output):
    return sorted(re.findall(r"^\s*Test\s+#\d+: (\S+)$", output, re.MULTILINE))


def main():
    cmake, ctest, build_dir, stand_in, generator, make_program = sys.argv[1:7]
    if not shutil.which(make_program):
        print(f"skipped: the build tool {make_program} of {generator} is not there")
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix="apic-install-") as scratch:
        scratch = pathlib.Path(scratch)
        prefix = scratch / "prefix"
        done = run([cmake, "--install", build_dir, "--prefix", str(prefix)])
        if done.returncode != 0:
            print(f"cmake --install failed ({done.returncode}):\n{done.stdout}")
            return 1
        expect(files_under(prefix) == INSTALLED_FILES,
               f"installed files: {files_under(prefix)}, expected {INSTALLED_FILES}")

        program = prefix / "bin" / "auto_pick_integration"
        done = run([str(program)], env={"CHECK_BIN_EXE_tolv": stand_in})
        expect(done.returncode == 0 and "test result: ok. 4 passed;" in done.stdout,
               f"the installed program against the stand-in: status {done.returncode}",
               done.stdout)

        # A hook path with spaces, closing brackets and a dollar sign, so the quoting in the
        # generated CTest file is put to work.
        hook_dir = scratch / "hook ]] ]=] $dir"
        hook_dir.mkdir()
        hook = hook_dir / "tolv"
        shutil.copy2(stand_in, hook)
        outside = scratch / "outside"
        outside.mkdir()
        (outside / "CMakeLists.txt").write_text(OUTSIDE_PROJECT)
        outside_build = scratch / "outside-build"

        def configure(hook_path, wanted="1"):
            done = run([cmake, "-S", str(outside), "-B", str(outside_build), "-G", generator,
                        f"-DCMAKE_MAKE_PROGRAM={make_program}", f"-DCMAKE_PREFIX_PATH={prefix}",
                        f"-DHOOK={hook_path}", f"-DWANTED={wanted}"])
            expect(done.returncode == 0 and "found auto_pick_integration 1.0.0" in done.stdout,
                   f"configuring the outside project with {hook_path}, asking for {wanted}",
                   done.stdout)
            return done.returncode == 0

        # A version this package is not is refused, and the refusal names both versions.
        refused = run([cmake, "-S", str(outside), "-B", str(scratch / "refused-build"), "-G",
                       generator, f"-DCMAKE_MAKE_PROGRAM={make_program}",
                       f"-DCMAKE_PREFIX_PATH={prefix}", f"-DHOOK={hook}", "-DWANTED=99"])
        expect(refused.returncode != 0 and 'requested version "99"' in refused.stdout
               and "version: 1.0.0" in refused.stdout,
               "find_package of version 99 must be refused", refused.stdout)

        def outside_ctest(*args):
            return run([ctest, "--test-dir", str(outside_build), "--output-on-failure", *args])

        if configure(hook):
            listed = outside_ctest("-N")
            expect(ctest_names(listed.stdout) == CHECKS, "ctest -N of the outside project",
                   listed.stdout)
            labelled = outside_ctest("-N", "-L", "^checks$")
            expect(ctest_names(labelled.stdout) == CHECKS, "ctest -N -L checks", labelled.stdout)

            whole = outside_ctest()
            expect(whole.returncode == 0 and "100% tests passed, 0 tests failed out of 4"
                   in whole.stdout, "ctest of the outside project", whole.stdout)

            # One test runs one check: the program's own summary counts one passed check.
            one = outside_ctest("-V", "-R", "emits_auto_pick")
            expect(one.returncode == 0 and "0 tests failed out of 1\n" in one.stdout
                   and "test emits_auto_pick_on_clean_startup ... ok" in one.stdout
                   and "1 passed; 0 failed; 0 ignored; 0 measured; 3 filtered out" in one.stdout,
                   "ctest -R emits_auto_pick", one.stdout)

        # Against a hook that is not there every check fails, and ctest names each of them.
        if configure(scratch / "missing" / "tolv"):
            failed = outside_ctest()
            named = sorted(re.findall(r"^\s*\d+ - (\S+) \(Failed\)", failed.stdout, re.MULTILINE))
            expect(failed.returncode != 0 and named == CHECKS,
                   "ctest against a missing hook must name the four failed checks",
                   failed.stdout)
    return verdict(failures)


if __name__ == "__main__":
    sys.exit(main())
