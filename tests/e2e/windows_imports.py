#!/usr/bin/env python3
"""The Windows programs start with no DLL loaded beyond the two every program needs: their import
tables name only KERNEL32 and msvcrt (functions of other system DLLs are loaded when first
needed), and their DWARF debug information lives in NAME.exe.debug beside them, named by a debug
link, not in the program. objdump, from the toolchain, reads the programs.

usage: windows_imports.py OBJDUMP PROGRAM...
"""
import re
import subprocess
import sys

from e2e_support import verdict

ALLOWED = {"kernel32.dll", "msvcrt.dll"}


def main():
    objdump, programs = sys.argv[1], sys.argv[2:]
    failures = []
    for program in programs:
        private = subprocess.run([objdump, "-p", program], capture_output=True, text=True,
                                 check=True).stdout
        dlls = re.findall(r"^\s*DLL Name: (\S+)", private, re.MULTILINE)
        if not dlls or {dll.lower() for dll in dlls} - ALLOWED:
            failures.append(f"{program} imports {dlls}")
        headers = subprocess.run([objdump, "-h", program], capture_output=True, text=True,
                                 check=True).stdout
        sections = re.findall(r"^\s*\d+\s+(\S+)", headers, re.MULTILINE)
        if any(name.startswith(".debug_") for name in sections):
            failures.append(f"{program} holds debug sections: {sections}")
        if ".gnu_debuglink" not in sections:
            failures.append(f"{program} has no debug link: {sections}")
    return verdict(failures, len(programs))


if __name__ == "__main__":
    sys.exit(main())
