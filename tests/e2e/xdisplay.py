"""A private X display for the end-to-end tests."""
import os
import subprocess


def start_xvfb(size):
    """Starts Xvfb with one screen of `size` (width, height) at 24 bits; returns the server and its
    display name. Xvfb picks a free display number itself and writes it to a pipe, so stale locks
    left by other servers never get in the way. -noreset: between two steps no client may be left,
    and a server resetting then would refuse the next program's connection."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % size,
                               "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number.isdigit():
        server.kill()
        server.wait()
        raise RuntimeError("Xvfb did not start")
    return server, ":" + number
