"""What the set-up commands say and do when tools are missing (scripts/tools.sh, which
scripts/run-checks and scripts/test-all source), on a PATH of stand-ins: which packages are
installed and how, and every line, byte for byte.

    set_up_test.py    exit status 1 when a case fails

The list of packages is the test's own, in the form of scripts/packages. The stand-ins: `cmake`
(with a version of the case's), `ctest`, `ninja`, `g++` and `wine64` are there or not; `apt-get`
records its calls and, on install, makes what the case says it makes; `sudo` lets `-n` through or
asks for a password. The cases that are not root's run as the user 65534 when the test runs as
root."""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "e2e"))
from e2e_support import verdict  # noqa: E402

TOP = pathlib.Path(__file__).resolve().parent.parent.parent
SYSTEM_TOOLS = ["bash", "dirname", "grep", "sort", "head", "id", "env", "cp", "true"]
PROGRAM = "cmake ninja-build g++"
PACKAGES = """# package  legs  probes  why
cmake        program,linux,windows  cmd:cmake>=3.25&cmd:ctest                builds
ninja-build  program,linux,windows  cmd:ninja                                builds too
g++          program,linux          cmd:g++                                  compiles
wine64       windows                cmd:/nonexistent/wine64|cmd:wine64       runs
"""
NO_INSTALL = ("run-checks: {missing} not installed (needed to build the program), and installing "
              "is turned off (APIC_NO_INSTALL=1); install them with: {command}\n")


def make_tool(path, script):
    path.write_text("#!/bin/bash\n" + script)
    path.chmod(0o755)


def tool_script(name, cmake_version):
    if name == "cmake":
        return f'echo "cmake version {cmake_version}"\n'
    return "exit 0\n"


class Case:
    def __init__(self, name, present, *, cmake="3.25.1", no_install=False, apt=None,
                 installs="", as_root=True, sudo=None, legs=("program",), who="run-checks",
                 why="needed to build the program", out="", err="", status=0, calls=""):
        self.__dict__.update(locals())
        del self.__dict__["self"]


def run(case, scratch):
    bin_dir = scratch / "bin"
    bin_dir.mkdir()
    for tool in SYSTEM_TOOLS:
        (bin_dir / tool).symlink_to(shutil.which(tool))
    for tool in case.present.split():
        make_tool(bin_dir / tool, tool_script(tool, case.cmake))
    # The scripts are copied where the user 65534 may read them, wherever the clone is.
    scripts = scratch / "scripts"
    scripts.mkdir()
    shutil.copy(TOP / "scripts" / "tools.sh", scripts / "tools.sh")
    (scripts / "packages").write_text(PACKAGES)
    calls = scratch / "calls"
    if case.apt is not None:
        # What an install makes waits on a shelf.
        shelf = scratch / "shelf"
        shelf.mkdir()
        for tool in case.installs.split():
            make_tool(shelf / tool, tool_script(tool, "3.25.1"))
        make_tool(bin_dir / "apt-get", f'echo "DEBIAN_FRONTEND=$DEBIAN_FRONTEND $*" >>"{calls}"\n'
                  f'[ "$1" = install ] || exit 0\ncp -R "{shelf}/." "{bin_dir}/"\n'
                  f'exit {case.apt}\n')
    if case.sudo is not None:
        lets_through = 'exec "$@"\n'
        asks = 'echo "sudo: a password is required" >&2\nexit 1\n'
        make_tool(bin_dir / "sudo", '[ "$1" = -n ] || exit 1\nshift\n' +
                  (lets_through if case.sudo else asks))
    env = {"PATH": str(bin_dir)}
    if case.no_install:
        env["APIC_NO_INSTALL"] = "1"
    legs = " ".join(case.legs)
    command = [str(bin_dir / "bash"), "-c",
               f'source scripts/tools.sh && tools_ensure {case.who} "{case.why}" {legs}']
    if not case.as_root and os.geteuid() == 0:
        # The stand-in sudo lets the user's apt-get "install" into the PATH directory.
        os.chmod(scratch, 0o777)
        bin_dir.chmod(0o777)
        calls.touch()
        calls.chmod(0o666)
        command = [shutil.which("setpriv"), "--reuid=65534", "--regid=65534",
                   "--clear-groups"] + command
    result = subprocess.run(command, cwd=scratch, env=env, capture_output=True, text=True,
                            timeout=60)
    said_calls = calls.read_text() if calls.exists() else ""
    failures = []
    for what, got, expected in (("standard output", result.stdout, case.out),
                                ("standard error", result.stderr, case.err),
                                ("exit status", result.returncode, case.status),
                                ("apt-get calls", said_calls, case.calls)):
        if got != expected:
            failures.append(f"{case.name}: {what}:\n  got      {got!r}\n  expected {expected!r}")
    return failures


def cases():
    root = os.geteuid() == 0
    updated = "DEBIAN_FRONTEND=noninteractive update -q\n"
    return [
        Case("everything there: nothing said, nothing installed", "cmake ctest ninja g++"),
        Case("everything there, installing turned off", "cmake ctest ninja g++", no_install=True),
        Case("nothing there, installing turned off", "", no_install=True, status=1,
             err=NO_INSTALL.format(missing=PROGRAM, command=f"apt-get install {PROGRAM}")),
        Case("a CMake older than 3.25 does not count", "cmake ctest ninja g++", cmake="3.24.2",
             no_install=True, status=1,
             err=NO_INSTALL.format(missing="cmake", command="apt-get install cmake")),
        Case("no apt-get", "cmake ctest", status=1,
             err="run-checks: ninja-build g++ not installed (needed to build the program), and "
                 "there is no apt-get here to install them with (the names are Debian's); install "
                 "them with: apt-get install ninja-build g++\n"),
        Case("installed as root: one line, one update, one install", "ctest ninja", apt=0,
             installs="cmake g++", as_root=True,
             out="run-checks: installing cmake g++: needed to build the program\n",
             calls=updated + "DEBIAN_FRONTEND=noninteractive install -y -q cmake g++\n"),
        Case("the legs that need what is missing are named", "", apt=0,
             installs="cmake ctest ninja g++ wine64", legs=("linux", "windows"), who="test-all",
             why="", out=f"test-all: installing {PROGRAM} wine64: needed by the linux and windows "
                         "legs\n",
             calls=updated + f"DEBIAN_FRONTEND=noninteractive install -y -q {PROGRAM} wine64\n"),
        Case("one leg of three", "cmake ctest ninja g++", apt=0, installs="wine64",
             legs=("program", "linux", "windows"), who="test-all", why="",
             out="test-all: installing wine64: needed by the windows leg\n",
             calls=updated + "DEBIAN_FRONTEND=noninteractive install -y -q wine64\n"),
        Case("three legs of three", "", apt=0, installs="cmake ctest ninja g++ wine64",
             legs=("program", "linux", "windows"), who="test-all", why="",
             out=f"test-all: installing {PROGRAM} wine64: needed by the program, linux and "
                 "windows legs\n",
             calls=updated + f"DEBIAN_FRONTEND=noninteractive install -y -q {PROGRAM} wine64\n"),
        Case("apt-get fails", "cmake ctest ninja", apt=100, status=1,
             out="run-checks: installing g++: needed to build the program\n",
             err="run-checks: installing g++ failed (apt-get says why above); install them with: "
                 "apt-get install g++\n",
             calls=updated + "DEBIAN_FRONTEND=noninteractive install -y -q g++\n"),
        Case("installed, but still not found", "cmake ctest ninja g++", cmake="3.10.0", apt=0,
             status=1,
             out="run-checks: installing cmake: needed to build the program\n",
             err="run-checks: cmake installed, but still not found as scripts/packages looks for "
                 "them (an older tool first on PATH?)\n",
             calls=updated + "DEBIAN_FRONTEND=noninteractive install -y -q cmake\n"),
    ] + ([] if not root else [
        Case("not root, sudo without a password", "cmake ctest ninja", apt=0, installs="g++",
             as_root=False, sudo=True,
             out="run-checks: installing g++: needed to build the program\n",
             calls=updated + "DEBIAN_FRONTEND=noninteractive install -y -q g++\n"),
        Case("not root, sudo asks for a password", "cmake ctest ninja", apt=0, as_root=False,
             sudo=False, status=1,
             err="run-checks: g++ not installed (needed to build the program), and only root may "
                 "install them, and sudo asks for a password; install them with: sudo apt-get "
                 "install g++\n"),
        Case("not root, no sudo", "cmake ctest ninja", apt=0, as_root=False, status=1,
             err="run-checks: g++ not installed (needed to build the program), and only root may "
                 "install them, and there is no sudo; install them with: sudo apt-get install "
                 "g++\n"),
    ])


def main():
    failures = []
    all_cases = cases()
    for case in all_cases:
        with tempfile.TemporaryDirectory() as scratch:
            failures += run(case, pathlib.Path(scratch))
    return verdict(failures, len(all_cases))


if __name__ == "__main__":
    sys.exit(main())
