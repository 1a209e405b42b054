"""Running a program with its standard output on a pseudo-terminal, for the end-to-end tests."""
import os
import select
import subprocess
import termios
import time


def run_in_terminal(command, env, timeout=60):
    """Runs `command` to its end with standard output on a fresh pseudo-terminal and standard
    error on a pipe. The terminal passes bytes through unchanged (no carriage return is added
    before a line feed). Returns (output bytes, error bytes, exit status); a program still running
    at the timeout is killed and the test fails."""
    master, slave = os.openpty()
    try:
        attributes = termios.tcgetattr(slave)
        attributes[1] &= ~termios.OPOST
        termios.tcsetattr(slave, termios.TCSANOW, attributes)
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=slave,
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
