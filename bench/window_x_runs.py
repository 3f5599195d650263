"""Drives an installed DeleteQuorlen through a running X server: clicks "Eliminar todo" with the
server's test extension and times the click to the summary box's mapping, alternately with the same
program's command line on an identical fresh tree. Called by bench/compare-window-x.sh.

    window_x_runs.py APP_FOLDER SCRATCH RUNS UPDATER_MARK

The list holds one line, SCRATCH/run. Every run copies SCRATCH/template there; the harness runs use
an empty folder at the same place. APP_FOLDER/DeleteQuorlenUpdate is the updater the window starts;
UPDATER_MARK, when not empty, is a file a stand-in updater creates when it is started.
Prints one line per measure: "window|engine|window-empty|engine-empty SECONDS".
"""
import os
import shutil
import subprocess
import sys
import time

from xserver import XK_RETURN, click, display, geometry, key, running, wait_for, wait_gone, wait_mapped, x11

app, scratch, runs, mark = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
tree = os.path.join(scratch, "run")
cleaner = os.path.join(app, "DeleteQuorlen")
updater = os.path.realpath(os.path.join(app, "DeleteQuorlenUpdate"))


def updaters():
    return running(updater)


def fresh(kind):
    if os.path.lexists(tree):
        sys.exit("error: %s is still there before a run" % tree)
    if kind == "tree":
        subprocess.run(["cp", "-a", os.path.join(scratch, "template"), tree], check=True)
    else:
        os.mkdir(tree)
    os.sync()


def gone(what):
    if os.path.lexists(tree):
        sys.exit("error: the %s run left %s behind" % (what, tree))


def engine_run(kind):
    fresh(kind)
    start = time.perf_counter()
    result = subprocess.run([cleaner, "--delete", "--list", os.path.join(scratch, "list.ini")],
                            stdout=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit("error: the command line ended with %d" % result.returncode)
    gone("engine")
    return seconds


def updater_started():
    if mark:
        return os.path.exists(mark)
    return bool(updaters())


def window_run(kind, main, button):
    fresh(kind)
    wait_for("the updaters to end", lambda: not updaters())
    if mark and os.path.exists(mark):
        os.unlink(mark)
    # The main window loses the input for longer than the X platform waits for a focus to come back,
    # so its coming back is an activation, which starts an updater, as when a person returns to it.
    x11.XSetInputFocus(display, 0, 0, 0)  # None
    x11.XSync(display, 0)
    time.sleep(0.6)
    x11.XSetInputFocus(display, main, 2, 0)  # RevertToParent
    x11.XSync(display, 0)
    wait_for("the activation's updater", updater_started, 10)
    click(*button)
    start = time.perf_counter()
    box, shown = wait_mapped(lambda name: name == "Delete Quorlen", "summary box")
    seconds = shown - start
    x11.XSetInputFocus(display, box, 2, 0)
    key(XK_RETURN, 1)
    key(XK_RETURN, 0)
    x11.XFlush(display)
    wait_gone(box, "the summary box, after its answer,")
    gone("window")
    return seconds


with open(os.path.join(app, "Delete Quorlen.ini"), "wb") as f:
    f.write(("[MemoSection]\r\nLine0=%s\r\n" % tree).encode())
shutil.copy(os.path.join(app, "Delete Quorlen.ini"), os.path.join(scratch, "list.ini"))
log = open(os.path.join(scratch, "cleaner.log"), "wb")
process = subprocess.Popen([cleaner], cwd=app, stdout=subprocess.DEVNULL, stderr=log)
main, _ = wait_mapped(lambda name: name.startswith("Delete Quorlen v"), "main window")
left, top, _, height = geometry(main)
# "Eliminar todo" sits at (443, 470) of the client area, which begins below the menu bar.
menu_height = height - 495
button = (left + 443, top + 470 + menu_height)
# The start-up's own updater and splash are out of the way before the first run.
time.sleep(1.0)
wait_for("the start-up's updater to end", lambda: not updaters())

try:
    for i in range(runs):
        # Each takes the first place in turn: a run just after another one is slowed by the kernel
        # still freeing what the other one deleted.
        order = ["window", "engine"] if i % 2 == 0 else ["engine", "window"]
        for kind in ("empty", "tree"):
            for mode in order:
                if mode == "window":
                    seconds = window_run(kind, main, button)
                else:
                    seconds = engine_run(kind)
                label = mode if kind == "tree" else mode + "-empty"
                print("%s %.4f" % (label, seconds), flush=True)
finally:
    process.kill()
    process.wait()
