"""What the end-to-end scripts share: Windows paths for the programs run under Wine, and the
verdict a script ends with."""


def windows_path(path):
    """A Linux path as a program under Wine sees it, on Wine's drive Z: (the Linux root)."""
    return "Z:" + str(path).replace("/", "\\")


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
