"""What the end-to-end scripts share: what an installation holds, Windows paths for the programs
run under Wine, a bounded wait, and the verdict a script ends with."""
import re
import time

_PACKAGE = "lib/cmake/auto_pick_integration"
# What `cmake --install` puts under a Linux prefix, the export file of the build type named
# -CONFIG (see installed_names).
INSTALLED_FILES = sorted(["bin/auto_pick_integration",
                          "share/doc/auto_pick_integration/README.md",
                          f"{_PACKAGE}/auto_pick_integration-config.cmake",
                          f"{_PACKAGE}/auto_pick_integration-config-version.cmake",
                          f"{_PACKAGE}/auto_pick_integration-targets.cmake",
                          f"{_PACKAGE}/auto_pick_integration-targets-CONFIG.cmake",
                          f"{_PACKAGE}/AutoPickIntegration.cmake",
                          f"{_PACKAGE}/AutoPickIntegrationAddChecks.cmake"])


def installed_names(names):
    """Installed files' names, sorted, in the form of INSTALLED_FILES: the export file of the
    build type (-relwithdebinfo, -release, -debug) becomes -CONFIG."""
    return sorted(re.sub(r"-targets-\w+\.cmake$", "-targets-CONFIG.cmake", n) for n in names)


def windows_path(path):
    """A Linux path as a program under Wine sees it, on Wine's drive Z: (the Linux root)."""
    return "Z:" + str(path).replace("/", "\\")


def wait_for(condition, seconds):
    """Whether the condition holds within the seconds given, asked every 50 ms and once at the
    end."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def verdict(failures, cases=None):
    """Prints each failure and the closing count (of `cases` when the script counts them); the
    script's exit status: 1 when anything failed, else 0."""
    for failure in failures:
        print("FAILED:", failure)
    if cases is None:
        print(f"{len(failures)} failures")
    else:
        print(f"{cases} cases, {len(failures)} failures")
    return 1 if failures else 0
