"""Running a program with its standard output on a pseudo-terminal, for the end-to-end tests."""
import fcntl
import os
import re
import select
import struct
import subprocess
import termios
import time


def run_in_terminal(command, env, timeout=60, stdin=subprocess.DEVNULL):
    """Runs `command` to its end with standard output on a fresh pseudo-terminal of 50 rows and
    200 columns and standard error on a pipe. The terminal passes bytes through unchanged (no
    carriage return is added before a line feed). Returns (output bytes, error bytes, exit
    status); a program still running at the timeout is killed and the test fails."""
    master, slave = os.openpty()
    try:
        attributes = termios.tcgetattr(slave)
        attributes[1] &= ~termios.OPOST
        termios.tcsetattr(slave, termios.TCSANOW, attributes)
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
        process = subprocess.Popen(command, env=env, stdin=stdin, stdout=slave,
                                   stderr=subprocess.PIPE)
    except BaseException:
        os.close(master)
        os.close(slave)
        raise
    os.close(slave)
    out = bytearray()
    deadline = time.monotonic() + timeout
    try:
        # The terminal's reading end reports an error once no process holds the other end.
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"{command} still runs after {timeout}s; output {bytes(out)!r}")
            ready, _, _ = select.select([master], [], [], left)
            if not ready:
                continue
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
        err = process.stderr.read()
        status = process.wait(timeout=max(deadline - time.monotonic(), 1))
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        process.stderr.close()
        os.close(master)
    return bytes(out), err, status


COLOUR_NAMES = {30: "black", 31: "red", 32: "green", 33: "yellow", 34: "blue", 35: "magenta",
                36: "cyan", 37: "white"}
_SEQUENCE = re.compile(rb"\x1b\[(\??)([0-9;]*)([A-Za-z])|\r|\n|[^\x1b\r\n]+|\x1b")


class UnknownSequence(Exception):
    pass


def screen_text(output):
    """What a terminal shows after `output` (UTF-8), with the foreground colour of the text
    marked: "<green>ok</>". Understands what Wine's console writes: carriage return, line feed
    (down one line), the select-graphic-rendition sequences of the eight foreground colours and
    the reset, cursor forward (ESC [n C), erase to the end of the line (ESC [K) and showing or
    hiding the cursor (ESC [?25h, ESC [?25l). Anything else raises UnknownSequence. Also returns
    the foreground in force at the end ("default" or a colour name)."""
    rows = [[]]
    row = column = 0
    colour = "default"
    for match in _SEQUENCE.finditer(output):
        token = match.group(0)
        if token == b"\r":
            column = 0
        elif token == b"\n":
            row += 1
            while len(rows) <= row:
                rows.append([])
        elif match.group(3) is not None:
            private, params, final = match.group(1), match.group(2).decode(), match.group(3)
            if private == b"?" and params == "25" and final in (b"h", b"l"):
                continue
            if private:
                raise UnknownSequence(token)
            if final == b"m":
                for code in (params.split(";") if params else ["0"]):
                    code = int(code or 0)
                    if code in (0, 39):
                        colour = "default"
                    elif code in COLOUR_NAMES:
                        colour = COLOUR_NAMES[code]
                    else:
                        raise UnknownSequence(token)
            elif final == b"C":
                column += int(params or 1)
            elif final == b"K" and params in ("", "0"):
                del rows[row][column:]
            else:
                raise UnknownSequence(token)
        elif token == b"\x1b":
            raise UnknownSequence(token)
        else:
            line = rows[row]
            for character in token.decode("utf-8", "replace"):
                while len(line) <= column:
                    line.append((" ", "default"))
                line[column] = (character, colour)
                column += 1
    lines = []
    for line in rows:
        text, current = "", "default"
        for character, cell_colour in line:
            if cell_colour != current:
                text += "</>" if cell_colour == "default" else \
                    ("</>" if current != "default" else "") + f"<{cell_colour}>"
                current = cell_colour
            text += character
        lines.append(text + ("</>" if current != "default" else ""))
    return "\n".join(lines), colour
