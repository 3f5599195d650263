#!/usr/bin/env python3
"""Asks the installed administrator helper, through pkexec, to delete paths, as the cleaner does,
and prints what came back as JSON: pkexec's status, its error output and each answer line.

    admin_driver.py HELPER PATH...

Each PATH is looked at (links on the way followed, the last not) before the request is written,
as the user's own run looks at it; "PATH=OTHER" looks at PATH, then moves OTHER over it, so the
helper finds another entry than the one seen. The helper's input stays open until it ends; with
DQ_DRIVER_PROGRESS set, each answer is also written to that file as it comes."""
import json
import os
import stat
import subprocess
import sys


def kind_of(mode):
    if stat.S_ISLNK(mode):
        return "l"
    return "d" if stat.S_ISDIR(mode) else "f"


def main():
    helper, lines = sys.argv[1], sys.argv[2:]
    request = ["delete-quorlen-admin 1"]
    swaps = []
    for line in lines:
        path, _, other = line.partition("=")
        seen = os.lstat(path)
        request.append(f"{kind_of(seen.st_mode)} {seen.st_dev} {seen.st_ino} {path}")
        if other:
            swaps.append((other, path))
    request.append("end")
    for other, path in swaps:
        os.rename(other, path)
    helper_run = subprocess.Popen(["pkexec", helper], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
    helper_run.stdin.write(("\n".join(request) + "\n").encode())
    helper_run.stdin.flush()
    answers = []
    progress = os.environ.get("DQ_DRIVER_PROGRESS")
    for raw in helper_run.stdout:
        answers.append(raw.decode(errors="replace").rstrip("\n"))
        if progress:
            with open(progress, "a") as out:
                out.write(answers[-1] + "\n")
    helper_run.stdin.close()
    errors = helper_run.stderr.read().decode(errors="replace").strip()
    print(json.dumps({"status": helper_run.wait(), "stderr": errors, "answers": answers}))


main()
