"""Drives an installed DeleteQuorlen through a running X server: clicks "Eliminar todo" with the
server's test extension and times the click to the summary box's mapping, alternately with the same
program's command line on an identical fresh tree. Called by bench/compare-window-x.sh.

    window_x_runs.py APP_FOLDER SCRATCH RUNS UPDATER_MARK

The list holds one line, SCRATCH/run. Every run copies SCRATCH/template there; the harness runs use
an empty folder at the same place. APP_FOLDER/DeleteQuorlenUpdate is the updater the window starts;
UPDATER_MARK, when not empty, is a file a stand-in updater creates when it is started.
Prints one line per measure: "window|engine|window-empty|engine-empty SECONDS".
"""
import ctypes
import os
import select
import shutil
import subprocess
import sys
import time

app, scratch, runs, mark = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
tree = os.path.join(scratch, "run")
cleaner = os.path.join(app, "DeleteQuorlen")
updater = os.path.realpath(os.path.join(app, "DeleteQuorlenUpdate"))

x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
x11.XPending.argtypes = [ctypes.c_void_p]
x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
x11.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)] + \
    [ctypes.POINTER(ctypes.c_int)] * 2 + [ctypes.POINTER(ctypes.c_uint)] * 4
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

SUBSTRUCTURE_NOTIFY = 1 << 19
DESTROY_NOTIFY, UNMAP_NOTIFY, MAP_NOTIFY = 17, 18, 19
XK_RETURN = 0xFF0D
# Without a window manager every top-level window is a child of the root, so the root's substructure
# events tell each one's mapping the moment the server does it.
display = x11.XOpenDisplay(None)
if not display:
    sys.exit("error: no X display")
root = x11.XDefaultRootWindow(display)
x11.XSelectInput(display, root, SUBSTRUCTURE_NOTIFY)
x11.XSync(display, 0)
connection = x11.XConnectionNumber(display)


def window_name(window):
    name = ctypes.c_char_p()
    if not x11.XFetchName(display, window, ctypes.byref(name)) or not name.value:
        return ""
    text = name.value.decode(errors="replace")
    x11.XFree(name)
    return text


def next_event(deadline):
    """The next (type, window) from the server, or None once the deadline has passed."""
    event = (ctypes.c_ulong * 24)()
    while not x11.XPending(display):
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        select.select([connection], [], [], left)
    x11.XNextEvent(display, event)
    # type is the first int; every event looked at here names its window in the sixth word.
    return event[0] & 0xFFFFFFFF, event[5]


def wait_mapped(accept, what, timeout=60.0):
    deadline = time.monotonic() + timeout
    while True:
        got = next_event(deadline)
        if got is None:
            sys.exit("error: no %s was mapped within %d s" % (what, timeout))
        if got[0] == MAP_NOTIFY and accept(window_name(got[1])):
            return got[1], time.perf_counter()


def wait_gone(window, timeout=60.0):
    deadline = time.monotonic() + timeout
    while True:
        got = next_event(deadline)
        if got is None:
            sys.exit("error: the summary box stayed %d s after its answer" % timeout)
        if got[0] in (UNMAP_NOTIFY, DESTROY_NOTIFY) and got[1] == window:
            return


def wait_for(what, predicate, timeout=60.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            sys.exit("error: timed out waiting for " + what)
        time.sleep(0.002)


def updaters():
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % entry) == updater:
                    found.append(entry)
            except OSError:
                pass
    return found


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
    xtst.XTestFakeMotionEvent(display, -1, button[0], button[1], 0)
    xtst.XTestFakeButtonEvent(display, 1, 1, 0)
    xtst.XTestFakeButtonEvent(display, 1, 0, 0)
    x11.XFlush(display)
    start = time.perf_counter()
    box, shown = wait_mapped(lambda name: name == "Delete Quorlen", "summary box")
    seconds = shown - start
    x11.XSetInputFocus(display, box, 2, 0)
    code = x11.XKeysymToKeycode(display, XK_RETURN)
    xtst.XTestFakeKeyEvent(display, code, 1, 0)
    xtst.XTestFakeKeyEvent(display, code, 0, 0)
    x11.XFlush(display)
    wait_gone(box)
    gone("window")
    return seconds


with open(os.path.join(app, "Delete Quorlen.ini"), "wb") as f:
    f.write(("[MemoSection]\r\nLine0=%s\r\n" % tree).encode())
shutil.copy(os.path.join(app, "Delete Quorlen.ini"), os.path.join(scratch, "list.ini"))
log = open(os.path.join(scratch, "cleaner.log"), "wb")
process = subprocess.Popen([cleaner], cwd=app, stdout=subprocess.DEVNULL, stderr=log)
main, _ = wait_mapped(lambda name: name.startswith("Delete Quorlen v"), "main window")
geometry = [ctypes.c_int(), ctypes.c_int()]
sizes = [ctypes.c_uint() for _ in range(4)]
x11.XGetGeometry(display, main, ctypes.byref(ctypes.c_ulong()), *[ctypes.byref(v) for v in geometry + sizes])
# "Eliminar todo" sits at (443, 470) of the client area, which begins below the menu bar.
menu_height = sizes[1].value - 495
button = (geometry[0].value + 443, geometry[1].value + 470 + menu_height)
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
