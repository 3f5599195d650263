#!/usr/bin/env python3
"""Runs a command on a terminal of its own, as a person at a terminal would, answering the
password prompt of polkit's text agent with PASSWORD, and prints what the terminal showed; ends
with the command's status.

    terminal_driver.py PASSWORD COMMAND [ARG...]"""
import os
import pty
import select
import sys


def main():
    password, command = sys.argv[1].encode(), sys.argv[2:]
    pid, terminal = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    shown = b""
    answered = False
    while True:
        ready, _, _ = select.select([terminal], [], [], 60)
        if not ready:
            break
        try:
            chunk = os.read(terminal, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
        if not answered and shown.rstrip().endswith(b"Password:"):
            os.write(terminal, password + b"\n")
            answered = True
    _, status = os.waitpid(pid, 0)
    sys.stdout.write(shown.decode(errors="replace").replace("\r\n", "\n"))
    sys.exit(os.waitstatus_to_exitcode(status))


main()
