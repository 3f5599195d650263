"""What the X benches share: the X server as a client of its own sees it (Xlib, the test extension
that types and clicks as the server's own devices, the damage extension that tells when a window's
picture changed) and a few waits on its events. Imported by window_x_runs.py and typing_x_runs.py.
"""
import ctypes
import os
import select
import sys
import time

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
XK_RETURN, XK_END, XK_CONTROL_L = 0xFF0D, 0xFF57, 0xFFE3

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


def wait_gone(window, what, timeout=60.0):
    deadline = time.monotonic() + timeout
    while True:
        got = next_event(deadline)
        if got is None:
            sys.exit("error: %s stayed %d s" % (what, timeout))
        if got[0] in (UNMAP_NOTIFY, DESTROY_NOTIFY) and got[1] == window:
            return


def wait_for(what, predicate, timeout=60.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            sys.exit("error: timed out waiting for " + what)
        time.sleep(0.002)


def geometry(window):
    """(x, y, width, height) of the window on the screen."""
    place = [ctypes.c_int(), ctypes.c_int()]
    sizes = [ctypes.c_uint() for _ in range(4)]
    x11.XGetGeometry(display, window, ctypes.byref(ctypes.c_ulong()), *[ctypes.byref(v) for v in place + sizes])
    return place[0].value, place[1].value, sizes[0].value, sizes[1].value


def click(x, y):
    xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
    xtst.XTestFakeButtonEvent(display, 1, 1, 0)
    xtst.XTestFakeButtonEvent(display, 1, 0, 0)
    x11.XFlush(display)


def key(keysym, pressed):
    xtst.XTestFakeKeyEvent(display, x11.XKeysymToKeycode(display, keysym), pressed, 0)


def running(executable):
    """The process ids now running `executable` (a resolved path)."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % entry) == executable:
                    found.append(entry)
            except OSError:
                pass
    return found


xdamage = ctypes.CDLL("libXdamage.so.1")
xdamage.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
xdamage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
xdamage.XDamageCreate.restype = ctypes.c_ulong
xdamage.XDamageSubtract.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
DAMAGE_REPORT_NON_EMPTY = 3


class Damage:
    """Tells when the picture of a window changes: one event each time it goes from unchanged to
    changed, after which it counts as unchanged again."""

    def __init__(self, window):
        base, error = ctypes.c_int(), ctypes.c_int()
        if not xdamage.XDamageQueryExtension(display, ctypes.byref(base), ctypes.byref(error)):
            sys.exit("error: the X server has no damage extension")
        self.notify = base.value  # XDamageNotify is the extension's first event
        self.damage = xdamage.XDamageCreate(display, window, DAMAGE_REPORT_NON_EMPTY)
        x11.XSync(display, 0)

    def forget(self):
        """Counts the window as unchanged and drops every event the server has sent so far."""
        xdamage.XDamageSubtract(display, self.damage, 0, 0)
        x11.XSync(display, 0)
        while x11.XPending(display):
            next_event(time.monotonic())

    def wait(self, timeout=10.0):
        """The moment the next change is reported."""
        deadline = time.monotonic() + timeout
        while True:
            got = next_event(deadline)
            if got is None:
                sys.exit("error: the window did not change within %d s" % timeout)
            if got[0] == self.notify:
                return time.perf_counter()
