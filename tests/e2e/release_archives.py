#!/usr/bin/env python3
"""The release archives as a user downloads them: cpack of this build into a scratch directory,
the names and file lists of the archives, their checksums, the .deb's control fields, and the
program of each archive unpacked and run against the stand-in, in an environment without HOME
(Linux), or under Wine (Windows). Everything it makes is in one temporary directory, removed at
the end.

usage: release_archives.py linux CPACK BUILD_DIR STAND_IN
       release_archives.py windows CPACK BUILD_DIR STAND_IN WINE_RUN PREFIX
Exits with 77 (skipped) when dpkg-deb, which reads the .deb, is not there.
"""
import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

from e2e_support import INSTALLED_FILES, installed_names, verdict, windows_path

SKIPPED = 77
VERSION = "1.0.0"
README = (pathlib.Path(__file__).resolve().parents[2] / "README.md").read_bytes()
TARBALL = f"auto_pick_integration-{VERSION}-linux-x86_64"
DEB = f"auto-pick-integration_{VERSION}_amd64.deb"
ZIP = f"auto_pick_integration-{VERSION}-windows-x86_64"
PASSED = "test result: ok. 4 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out"

failures = []


def expect(condition, what, output=""):
    if not condition:
        failures.append(f"{what}\n{output}")


def run(command, env=None, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          env=env, timeout=300, **kwargs)


def environment(stand_in, home=True):
    """The caller's environment without the runner's variables, with the stand-in as the hook;
    without HOME when `home` is false."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("CHECK_") and (home or k != "HOME")}
    env["CHECK_BIN_EXE_tolv"] = stand_in
    return env


def make_archives(cpack, build_dir, out):
    done = run([cpack, "--config", str(pathlib.Path(build_dir) / "CPackConfig.cmake"),
                "-B", str(out)])
    expect(done.returncode == 0, f"cpack failed ({done.returncode})", done.stdout)
    return done.returncode == 0


def expect_archives(out, names):
    """Exactly the archives `names` and a checksum file each, which holds the archive's sum."""
    made = sorted(p.name for p in out.iterdir() if p.is_file())
    expected = sorted(names + [f"{name}.sha256" for name in names])
    expect(made == expected, f"cpack made {made}, expected {expected}")
    for name in names:
        archive, sums = out / name, out / f"{name}.sha256"
        if archive.exists() and sums.exists():
            digest = hashlib.sha256(archive.read_bytes()).hexdigest()
            expect(sums.read_text() == f"{digest}  {name}\n", f"{name}.sha256", sums.read_text())


def expect_runs(program, env, what):
    done = run([str(program)], env=env)
    expect(done.returncode == 0 and PASSED in done.stdout,
           f"{what} against the stand-in: status {done.returncode}", done.stdout)


def linux(cpack, build_dir, stand_in, scratch):
    if not shutil.which("dpkg-deb"):
        print("skipped: dpkg-deb, which reads the .deb, is not there")
        return SKIPPED
    out = scratch / "out"
    if not make_archives(cpack, build_dir, out):
        return verdict(failures)
    expect_archives(out, [f"{TARBALL}.tar.gz", DEB])
    # Without HOME the program finds the user's home in the password file, which a static
    # program reads itself.
    env = environment(stand_in, home=False)

    # The tarball: everything under one directory named as the archive.
    with tarfile.open(out / f"{TARBALL}.tar.gz") as tarball:
        members = [m.name for m in tarball.getmembers() if not m.isdir()]
        expect(all(n.startswith(f"{TARBALL}/") for n in members), f"tarball members {members}")
        names = installed_names(n.removeprefix(f"{TARBALL}/") for n in members)
        expect(names == INSTALLED_FILES, f"tarball files {names}, expected {INSTALLED_FILES}")
        # Members are checked above; the filter, where this Python has it, keeps them in place.
        options = {"filter": "tar"} if hasattr(tarfile, "tar_filter") else {}
        tarball.extractall(scratch / "tarball", **options)
    unpacked = scratch / "tarball" / TARBALL
    expect((unpacked / "share/doc/auto_pick_integration/README.md").read_bytes() == README,
           "the tarball's README is not the project's")
    expect_runs(unpacked / "bin" / "auto_pick_integration", env, "the tarball's program")

    # The .deb: the same files under /usr, and no dependency, since the program is static.
    deb = out / DEB
    fields = run(["dpkg-deb", "--field", str(deb)]).stdout
    for field in ["Package: auto-pick-integration", f"Version: {VERSION}", "Architecture: amd64"]:
        expect(re.search(f"^{re.escape(field)}$", fields, re.MULTILINE), f"no {field}", fields)
    expect(not re.search(r"^(Pre-)?Depends:", fields, re.MULTILINE), "the .deb depends", fields)
    listing = run(["dpkg-deb", "--contents", str(deb)]).stdout
    names = installed_names(line.split()[-1].removeprefix("./usr/")
                       for line in listing.splitlines() if not line.startswith("d"))
    expect(names == INSTALLED_FILES, f".deb files {names}, expected {INSTALLED_FILES}", listing)
    root = scratch / "root"
    done = run(["dpkg-deb", "-x", str(deb), str(root)])
    expect(done.returncode == 0, "dpkg-deb -x", done.stdout)
    expect_runs(root / "usr" / "bin" / "auto_pick_integration", env, "the .deb's program")
    return verdict(failures)


def windows(cpack, build_dir, stand_in, wine_run, prefix, scratch):
    out = scratch / "out"
    if not make_archives(cpack, build_dir, out):
        return verdict(failures)
    expect_archives(out, [f"{ZIP}.zip", f"{ZIP}-debug.zip"])
    unpacked = scratch / "unpacked"
    # Both archives unpack into one directory: the debug information lands beside the program.
    for name, files in [(f"{ZIP}.zip", ["README.md", "bin/auto_pick_integration.exe"]),
                        (f"{ZIP}-debug.zip", ["bin/auto_pick_integration.exe.debug"])]:
        with zipfile.ZipFile(out / name) as archive:
            names = sorted(n for n in archive.namelist() if not n.endswith("/"))
            expect(names == files, f"{name} holds {names}, expected {files}")
            archive.extractall(unpacked)
    expect((unpacked / "README.md").read_bytes() == README, "the zip's README is not the project's")
    program = unpacked / "bin" / "auto_pick_integration.exe"
    program.chmod(0o755)
    done = run([wine_run, prefix, str(program)], env=environment(windows_path(stand_in)))
    expect(done.returncode == 0 and PASSED in done.stdout,
           f"the zip's program under Wine: status {done.returncode}", done.stdout)
    return verdict(failures)


def main():
    system, cpack, build_dir, stand_in = sys.argv[1:5]
    with tempfile.TemporaryDirectory(prefix="apic-archives-") as scratch:
        scratch = pathlib.Path(scratch)
        if system == "linux":
            return linux(cpack, build_dir, stand_in, scratch)
        return windows(cpack, build_dir, stand_in, *sys.argv[5:7], scratch)


if __name__ == "__main__":
    sys.exit(main())
