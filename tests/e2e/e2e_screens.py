#!/usr/bin/env python3
"""The cleaner's windows on a 1366x768 X server (Xvfb) at scale 1 and 2: runs the screenshot test
once per scale, each a table of colour schemes, font sizes and windows, and keeps the pictures.

Usage: e2e_screens.py TEST_PROGRAM SCREENSHOT_DIR
"""
import os
import subprocess
import sys
import tempfile

from xdisplay import start_xvfb

SCREEN = (1366, 768)


def main():
    program, shots = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(shots, exist_ok=True)
    server, display = start_xvfb(SCREEN)
    failed = False
    figures = []
    try:
        for scale in ("1", "2"):
            with tempfile.TemporaryDirectory() as runtime:
                os.chmod(runtime, 0o700)
                env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QT_SCALE_FACTOR=scale,
                           QT_AUTO_SCREEN_SCALE_FACTOR="0", QT_QPA_PLATFORMTHEME="", QT_STYLE_OVERRIDE="",
                           DQ_SCREENSHOT_DIR=shots, XDG_RUNTIME_DIR=runtime, LC_ALL="C.UTF-8",
                           LANG="C.UTF-8")
                env.pop("WAYLAND_DISPLAY", None)
                # A sanitizer build reports what the system's D-Bus library keeps on a real display.
                suppressions = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan-xcb.supp")
                env["LSAN_OPTIONS"] = ":".join(filter(None, [env.get("LSAN_OPTIONS"),
                                                             "suppressions=" + suppressions]))
                run = subprocess.run([program], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, timeout=600)
                print(run.stdout, flush=True)
                figures += [line.split("QINFO  : ", 1)[-1] for line in run.stdout.splitlines()
                            if "least text contrast" in line]
                failed = failed or run.returncode != 0
    finally:
        server.kill()
        server.wait()
    with open(os.path.join(shots, "contrast.txt"), "w", encoding="utf-8") as summary:
        summary.write("\n".join(figures) + "\n")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
