#!/usr/bin/env python3
"""End-to-end test of the installed programs: a real X display (Xvfb), real processes, real keys
and clicks (xdotool), a version feed and a network probe served on loopback. A second pass starts the
cleaner as a native Wayland client of a headless weston and follows it through the compositor's
protocol log and screenshots. A third starts it under a weston whose output is a window of the X
display, so that xdotool's keys reach the native Wayland client through the compositor.

Usage: e2e_programs.py BUILD_DIR SITE_URL PROBE_ADDRESS SCREENSHOT_DIR SLOW_UNLINK_MODULE VERSION

SLOW_UNLINK_MODULE is preloaded into one cleaner so that its run lasts: removing "slow-..." files
takes a while in it. VERSION is the one the build gave the programs.
Exit code 77 means the test cannot run here (it says why); ctest reports it as skipped.
"""
import array
import ctypes
import datetime
import http.server
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from xdisplay import start_xvfb

SKIP = 77
BOX_TITLE = "Delete Quorlen"
# The splash calls itself by the program's name, as the boxes do: it is found by when it comes.
SPLASH_TITLE = "Delete Quorlen"
# The portable folder's desktop entry, DeleteQuorlen.desktop, whose name the windows give as their app id.
DESKTOP_ID = "DeleteQuorlen"
UPDATER = "DeleteQuorlenUpdate"


SCREEN_SIZE = (1280, 800)
SPLASH_SIZE = (480, 256)
SPLASH_BLUE = (0x39, 0x97, 0xD3)
# The splash is up for the main window's pause of a second; a splash that only flashes past is not seen.
LEAST_SPLASH_TIME = 0.5


class Failure(Exception):
    pass


def log(message):
    print(message, flush=True)


def wait_for(what, predicate, timeout=20.0, interval=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise Failure("timed out waiting for " + what)


def unescape(text, escapable):
    """Drops the backslash before each character of `escapable`."""
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text) and text[i + 1] in escapable:
            i += 1
        out.append(text[i])
        i += 1
    return "".join(out)


class Feed(http.server.BaseHTTPRequestHandler):
    """Serves the version feed; the text (or a hang) is chosen by the test as it goes."""

    mode = "same"
    requests = 0
    texts = {}  # what each mode but "hang" serves, set from the programs' version

    def do_GET(self):
        Feed.requests += 1
        if Feed.mode == "hang":
            time.sleep(120)
            return
        # Written out rather than taken from the build: this is the address the maker's site serves, so
        # a program asking anywhere else fails here.
        if self.path != "/Software/Actualizadores/AutoUpdateDeleteQuorlen.txt":
            self.send_error(404)
            return
        body = Feed.texts[Feed.mode].encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte))]


class ScreenPixel:
    """Reads one pixel of an X screen as it is shown, often and cheaply enough to time a window by."""

    def __init__(self, display):
        self.xlib = ctypes.CDLL("libX11.so.6")
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.xlib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.xlib.XGetImage.restype = ctypes.POINTER(XImage)
        self.xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                        ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.xlib.XFree.argtypes = [ctypes.c_void_p]
        self.xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.xlib.XOpenDisplay(display.encode())
        if not self.display:
            raise Failure("cannot open the display " + display)
        self.root = self.xlib.XDefaultRootWindow(self.display)

    def rgb(self, x, y):
        z_pixmap = 2
        image = self.xlib.XGetImage(self.display, self.root, x, y, 1, 1, 0xFFFFFFFF, z_pixmap)
        if not image:
            raise Failure("cannot read the screen")
        blue, green, red = image.contents.data[0], image.contents.data[1], image.contents.data[2]
        self.xlib.XFree(ctypes.cast(image.contents.data, ctypes.c_void_p))
        self.xlib.XFree(ctypes.cast(image, ctypes.c_void_p))
        return red, green, blue

    def close(self):
        self.xlib.XCloseDisplay(self.display)


class SplashTiming(threading.Thread):
    """Watches one point of the splash from the program's start: when it is first drawn and how long
    it stays. The splash is centred on a screen that no window manager shares."""

    def __init__(self, display, screen_size, started):
        super().__init__(daemon=True)
        self.pixel = ScreenPixel(display)
        self.point = ((screen_size[0] - SPLASH_SIZE[0]) // 2 + 10, (screen_size[1] - SPLASH_SIZE[1]) // 2 + 10)
        self.started = started
        self.first = None
        self.last = None
        self.finished = threading.Event()

    def run(self):
        deadline = self.started + 20
        try:
            while time.monotonic() < deadline:
                now = time.monotonic()
                drawn = self.pixel.rgb(*self.point) == SPLASH_BLUE
                if drawn and self.first is None:
                    self.first = now - self.started
                if not drawn and self.first is not None:
                    self.last = now - self.started
                    return
                time.sleep(0.005)
        finally:
            self.pixel.close()
            self.finished.set()


class Toplevel:
    """A window as the compositor saw it: its title and app id, when it got its first picture and when
    it went."""

    def __init__(self, client, created):
        self.client = client
        self.title = ""
        self.app_id = None
        self.surface = None  # its wl_surface id
        self.created = created
        self.first_picture = None
        self.gone = None


class ProtocolLog:
    """weston's dump of every client's requests: which windows came, when each was first drawn, when
    each went. Times are the compositor's, in seconds since the epoch."""

    LINE = re.compile(r"^\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})\]\[proto\] client (\S+) rq "
                      r"(\w+)@(\d+)\.(\w+)\((.*)\)$")

    def __init__(self, path):
        self.path = path

    def toplevels(self):
        surface_of = {}  # (client, xdg_surface id) -> wl_surface id
        window_of = {}  # (client, xdg_toplevel id) -> Toplevel
        on_surface = {}  # (client, wl_surface id) -> Toplevel
        attached = set()  # surfaces with a buffer attached since their last commit
        windows = []
        with open(self.path, errors="replace") as log_file:
            lines = log_file.read().splitlines()
        for line in lines:
            match = self.LINE.match(line)
            if not match:
                continue
            stamp, client, interface, number, request, arguments = match.groups()
            when = datetime.datetime.strptime(stamp, "%Y-%m-%d %H:%M:%S.%f").timestamp()
            key = (client, number)
            if interface == "xdg_wm_base" and request == "get_xdg_surface":
                ids = re.findall(r"@(\d+)", arguments)
                surface_of[(client, ids[0])] = ids[1]
            elif interface == "xdg_surface" and request == "get_toplevel":
                window = Toplevel(client, when)
                window.surface = surface_of.get(key)
                window_of[(client, re.findall(r"@(\d+)", arguments)[0])] = window
                on_surface[(client, surface_of.get(key))] = window
                windows.append(window)
            elif interface == "xdg_toplevel" and key in window_of:
                window = window_of[key]
                if request == "set_title":
                    window.title = arguments.strip('"')
                elif request == "set_app_id":
                    window.app_id = arguments.strip('"')
                elif request == "destroy":
                    window.gone = window.gone or when
                    del window_of[key]
            elif interface == "wl_surface" and request == "attach":
                if arguments.startswith("nil"):
                    attached.discard(key)
                    if key in on_surface and on_surface[key].first_picture is not None:
                        on_surface[key].gone = on_surface[key].gone or when
                else:
                    attached.add(key)
            elif interface == "wl_surface" and request == "commit" and key in attached:
                attached.discard(key)
                window = on_surface.get(key)
                if window and window.first_picture is None and window.gone is None:
                    window.first_picture = when
            elif interface == "wl_surface" and request == "destroy":
                on_surface.pop(key, None)
        return windows

    def titled(self, title):
        return [w for w in self.toplevels() if w.title == title]

    KEYBOARD = re.compile(r"^\[[^]]*\]\[proto\] client (\S+) ev wl_keyboard@\d+\.(enter|leave)\(\d+, wl_surface@(\d+)")

    def keyboard_surface(self, client):
        """The wl_surface id of the client that holds the keyboard now, or None."""
        holder = None
        with open(self.path, errors="replace") as log_file:
            for line in log_file:
                match = self.KEYBOARD.match(line)
                if match and match.group(1) == client:
                    holder = match.group(3) if match.group(2) == "enter" else None
        return holder


def colour_counts(path, colours):
    """How many pixels of a picture have each of the exact colours given as (r, g, b)."""
    raw = subprocess.run(["convert", path, "-alpha", "off", "-depth", "8", "RGBA:-"], check=True,
                         capture_output=True).stdout
    pixels = array.array("I")
    pixels.frombytes(raw)
    return [pixels.count(0xFF000000 | b << 16 | g << 8 | r) for r, g, b in colours]


class Session:
    def __init__(self, build_dir, site, probe, shots, slow_unlink, version):
        self.build_dir = build_dir
        self.version = version
        self.main_title = "Delete Quorlen v" + version
        later = version.split(".")
        later[-1] = str(int(later[-1]) + 1)
        Feed.texts = {"same": version + "\n", "newer": ".".join(later) + "\n"}
        self.slow_unlink = slow_unlink
        self.site = urllib.parse.urlparse(site)
        self.probe = probe
        self.shots = shots
        self.tmp = tempfile.mkdtemp(prefix="dq-e2e-")
        self.app = os.path.join(self.tmp, "portable folder")
        self.work = os.path.join(self.tmp, "work")
        self.processes = []
        self.probe_connections = 0  # accepted by the listener standing in for the probe's address
        self.xvfb = None
        self.weston = None

    # --- set-up -----------------------------------------------------------------------------
    def install(self):
        subprocess.run(["cmake", "--install", self.build_dir, "--prefix", self.app], check=True,
                       stdout=subprocess.DEVNULL)
        os.makedirs(self.work)
        for name in ("DeleteQuorlen", "libDeleteQuorlenWindows.so", UPDATER, "Cooper-Black.ttf",
                     "DeleteQuorlen.desktop"):
            if not os.path.exists(os.path.join(self.app, name)):
                raise Failure("the installed folder lacks " + name)

    def start_display(self):
        try:
            self.xvfb, self.display = start_xvfb(SCREEN_SIZE)
        except RuntimeError as error:
            raise Failure(str(error))

    def start_servers(self):
        server = http.server.ThreadingHTTPServer((self.site.hostname, self.site.port or 80), Feed)
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.probe_listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.probe_listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.probe_listener.bind((self.probe, 53))
        self.probe_listener.listen(64)

        def accept():
            while True:
                connection, _ = self.probe_listener.accept()
                self.probe_connections += 1
                connection.close()

        threading.Thread(target=accept, daemon=True).start()

    def env(self):
        env = dict(os.environ)
        env.pop("QT_QPA_PLATFORM", None)
        runtime = os.path.join(self.tmp, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env.update({"DISPLAY": self.display, "XDG_RUNTIME_DIR": runtime, "LC_ALL": "C.UTF-8",
                    "HOME": os.path.join(self.tmp, "home")})
        return env

    # --- X helpers ----------------------------------------------------------------------------
    def xdo(self, *args, check=True):
        result = subprocess.run(["xdotool", *args], env=self.env(), capture_output=True, text=True)
        if check and result.returncode != 0:
            raise Failure("xdotool %s failed: %s" % (" ".join(args), result.stderr.strip()))
        return result.stdout.strip()

    def windows(self, title, pid=None):
        args = ["search", "--onlyvisible", "--name", "^%s$" % title.replace(".", "\\.")]
        found = self.xdo(*args, check=False).split()
        if pid is not None:
            found = [w for w in found if self.xdo("getwindowpid", w, check=False) == str(pid)]
        return found

    def window_pid(self, window):
        return int(self.xdo("getwindowpid", window))

    # No pause after a key or a click: the X server hands the program its events in the order they
    # were sent, and each caller waits for what its key or click should cause. Focusing is the
    # exception: the cleaner starts an updater when its window becomes active unless one runs, which
    # nothing outside shows when it does not happen, and a step that counts updaters must not begin
    # before that has played out.
    def focus(self, window):
        self.xdo("windowfocus", "--sync", window)
        time.sleep(0.2)

    def key(self, window, *keys):
        self.focus(window)
        self.xdo("key", "--clearmodifiers", *keys)

    def click_client(self, window, x, y):
        """Clicks at a point of the main window's client area (below its menu bar)."""
        geometry = dict(line.split("=") for line in self.xdo("getwindowgeometry", "--shell", window).split())
        menu_height = int(geometry["HEIGHT"]) - 495
        self.focus(window)
        self.xdo("mousemove", "--window", window, str(x), str(y + menu_height))
        self.xdo("click", "1")

    def screenshot(self, window, name):
        path = os.path.join(self.shots, name)
        subprocess.run(["import", "-window", window, path], env=self.env(), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        log("  screenshot " + path)

    # --- processes ----------------------------------------------------------------------------
    def start_cleaner(self, cwd=None, env=None):
        # What it says on standard error is kept, to be shown if it does not come up.
        log_file = open(os.path.join(self.tmp, "cleaner-%d.log" % len(self.processes)), "wb")
        process = subprocess.Popen([os.path.join(self.app, "DeleteQuorlen")], cwd=cwd or self.work, env=env or self.env(),
                                   stdout=subprocess.DEVNULL, stderr=log_file)
        process.log_path = log_file.name
        log_file.close()
        self.processes.append(process)
        return process

    def main_window(self, process):
        try:
            return wait_for("the main window", lambda: self.windows(self.main_title, process.pid), 20)[0]
        except Failure:
            # What is on the display instead tells why.
            for window in self.xdo("search", "--name", ".", check=False).split():
                log("  window %s %r of process %s" % (window, self.xdo("getwindowname", window, check=False),
                                                     self.xdo("getwindowpid", window, check=False)))
            log("  the cleaner %s" % ("runs" if process.poll() is None else "ended with %s" % process.returncode))
            sockets = subprocess.run(["ss", "-xp"], capture_output=True, text=True).stdout
            log("  X connections: %d; the X server %s" % (
                sum(1 for line in sockets.splitlines() if "X11-unix" in line),
                "runs" if self.xvfb.poll() is None else "ended with %s" % self.xvfb.returncode))
            if hasattr(process, "log_path"):
                with open(process.log_path, errors="replace") as said:
                    for line in said.read().splitlines()[-15:]:
                        log("  | " + line)
            raise

    def updater_pids(self):
        target = os.path.realpath(os.path.join(self.app, UPDATER))
        pids = set()
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    if os.path.realpath("/proc/%s/exe" % entry) == target:
                        pids.add(int(entry))
                except OSError:
                    pass
        return pids

    def updaters_left(self):
        """The updaters not yet gone, those still ending and those not yet reaped included: an
        updater's program file stops showing as soon as its memory is released, a while before its
        parent learns that it ended, and the cleaner starts no second check until then. Only this
        test's count: other tests on the machine run updaters too, each in a network namespace of
        its own (one that has ended keeps none it could be told by, and counts)."""
        left = set()
        here = os.readlink("/proc/self/ns/net")
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open("/proc/%s/stat" % entry, "rb") as stat:
                        if stat.read(64).split(b" ", 2)[1] != b"(" + UPDATER[:15].encode() + b")":
                            continue
                except OSError:
                    continue
                try:
                    if os.readlink("/proc/%s/ns/net" % entry) != here:
                        continue
                except OSError:
                    pass
                left.add(int(entry))
        return left

    def stop_updaters(self):
        for pid in self.updater_pids():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        wait_for("the updaters to end", lambda: not self.updaters_left(), 10)

    def check_fixed_size_hints(self, window, what):
        """A window of one size asks the window manager for neither resizing nor maximising: its
        minimum and maximum sizes agree, and its Motif hints offer no maximise or minimise function or
        button. (Qt always adds the Motif resize bits; window managers take a window whose minimum and
        maximum sizes agree as one that cannot be resized.)"""
        said = subprocess.run(["xprop", "-id", window, "_MOTIF_WM_HINTS", "WM_NORMAL_HINTS"], env=self.env(),
                              capture_output=True, text=True, check=True).stdout
        sizes = dict(re.findall(r"program specified (minimum|maximum) size: (\d+ by \d+)", said))
        if len(sizes) != 2 or sizes["minimum"] != sizes["maximum"]:
            raise Failure("%s can be resized: %r" % (what, said))
        motif = re.search(r"_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = (\S+), (\S+), (\S+)", said)
        if not motif:
            raise Failure("%s has no Motif hints: %r" % (what, said))
        flags, functions, decorations = (int(value.rstrip(","), 16) for value in motif.groups())
        every, minimise_function, maximise_function = 0x1, 0x8, 0x10
        minimise_button, maximise_button = 0x20, 0x40
        if not flags & 0x1 or functions & (every | minimise_function | maximise_function):
            raise Failure("%s offers to be maximised or minimised: %r" % (what, said))
        if flags & 0x2 and decorations & (every | minimise_button | maximise_button):
            raise Failure("%s has maximise or minimise buttons: %r" % (what, said))

    def answer_box(self, pid, keys, screenshot=None):
        box = wait_for("a message box of process %d" % pid, lambda: self.windows(BOX_TITLE, pid), 20)[0]
        if screenshot:
            self.screenshot(box, screenshot)
        self.key(box, *keys)
        wait_for("the box to close", lambda: box not in self.windows(BOX_TITLE, pid), 10)

    def teardown(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
        for pid in self.updater_pids():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self.weston and self.weston.poll() is None:
            self.weston.kill()
        if self.xvfb:
            self.xvfb.terminate()  # lets it remove its lock file
            try:
                self.xvfb.wait(10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)

    # --- the story ----------------------------------------------------------------------------
    def run(self):
        self.install()
        self.start_display()
        self.start_servers()
        Feed.mode = "same"

        log("start-up: splash, then the main window, then the splash goes away")
        timing = SplashTiming(self.display, SCREEN_SIZE, time.monotonic())
        cleaner = self.start_cleaner()
        timing.start()
        splash = wait_for("the splash window", lambda: self.windows(SPLASH_TITLE, cleaner.pid), 20, 0.02)[0]
        self.screenshot(splash, "splash.png")
        main = self.main_window(cleaner)
        wait_for("the splash to go away", lambda: not self.windows(SPLASH_TITLE, cleaner.pid), 10)
        timing.finished.wait(20)
        self.check_splash_time("X11", timing.first, timing.last)
        self.screenshot(main, "main-window.png")

        log("a second start shows no second main window")
        second = self.start_cleaner()
        self.answer_box(cleaner.pid, ["Return"])  # "Solo se permite una instancia de la aplicación."
        if second.wait(15) is None:
            raise Failure("the second instance did not end")
        if self.windows(self.main_title, second.pid):
            raise Failure("the second instance showed a main window")
        if len(self.windows(self.main_title)) != 1:
            raise Failure("expected exactly one main window")

        log("Configuración, typing, Guardar: the list is on disk in the working folder")
        victim = os.path.join(self.tmp, "victim")
        os.makedirs(os.path.join(victim, "a", "b"))
        for name in ("a/b/c.txt", "d.txt", ".hidden"):
            with open(os.path.join(victim, name), "w") as f:
                f.write("x")
        lone = os.path.join(self.tmp, "lone file.txt")
        with open(lone, "w") as f:
            f.write("y")
        self.click_client(main, 599, 470)  # Configuración
        self.xdo("type", "--delay", "5", victim)
        self.xdo("key", "Return")
        self.xdo("type", "--delay", "5", lone)
        self.click_client(main, 599, 470)  # Guardar, in the same place
        ini = os.path.join(self.work, "Delete Quorlen.ini")
        wait_for("the list file", lambda: os.path.exists(ini), 5)
        with open(ini, "rb") as f:
            saved = f.read()
        expected = ("[MemoSection]\r\nLine0=%s\r\nLine1=%s\r\n" % (victim, lone)).encode()
        if saved != expected:
            raise Failure("list file holds %r, expected %r" % (saved, expected))

        log("Eliminar todo deletes the tree and shows the summary")
        self.click_client(main, 443, 470)
        self.answer_box(cleaner.pid, ["Return"], screenshot="summary.png")
        if os.path.exists(victim) or os.path.exists(lone):
            raise Failure("the listed paths are still there")

        log("About window (F1)")
        self.key(main, "F1")
        about = wait_for("the About window", lambda: self.windows("Acerca de Delete Quorlen", cleaner.pid), 10)[0]
        self.screenshot(about, "about.png")
        self.check_fixed_size_hints(about, "the About window")
        self.key(about, "Escape")
        wait_for("the About window to close", lambda: not self.windows("Acerca de Delete Quorlen"), 10)

        if os.geteuid() == 0:
            self.root_starts_no_updater(cleaner, main)
        else:
            self.updater_story(cleaner, main)

        log("started from its desktop entry, the cleaner keeps its list in the portable folder")
        self.stop_updaters()
        Feed.mode = "same"
        command, folder = self.desktop_entry_command()
        launched = subprocess.Popen(command, cwd=folder, env=self.env(), stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        self.processes.append(launched)
        main = self.main_window(launched)
        self.click_client(main, 599, 470)  # Configuración
        self.xdo("type", "--delay", "5", "/nothing/here")
        self.click_client(main, 599, 470)  # Guardar
        wait_for("the list file in the portable folder",
                 lambda: os.path.exists(os.path.join(self.app, "Delete Quorlen.ini")), 5)
        self.key(main, "Escape")
        self.answer_box(launched.pid, ["Return"])
        if launched.wait(20) is None:
            raise Failure("the cleaner started from its entry did not end")
        self.ended_by_signals()
        self.long_run()
        self.many_failures()
        self.command_line()
        self.wayland()
        self.wayland_keys()
        log("all end-to-end steps passed")

    def root_starts_no_updater(self, cleaner, main):
        log("as root, neither an activation nor F2 starts an updater; the cleaner still closes")
        self.stop_updaters()
        Feed.mode = "newer"
        self.focus(main)
        self.xdo("key", "F2")
        time.sleep(1)
        if self.updater_pids():
            raise Failure("an updater started under root")
        self.key(main, "Escape")
        self.answer_box(cleaner.pid, ["Return"])
        if cleaner.wait(20) is None:
            raise Failure("the cleaner did not end")
        if os.path.exists(os.path.join(self.app, "CustomCacheUpdate")):
            raise Failure("CustomCacheUpdate is there")

    def updater_story(self, cleaner, main):
        log("F2 starts an updater; with a newer feed it asks")
        self.stop_updaters()
        # The activation starts an updater of its own; with the same version it ends without a word,
        # so no question can take the focus from the main window before F2 is pressed.
        Feed.mode = "same"
        self.focus(main)
        wait_for("the activation's updater to end", lambda: not self.updaters_left(), 40, 0.2)
        Feed.mode = "newer"
        before = self.updater_pids()
        self.xdo("key", "F2")
        wait_for("a new updater process after F2", lambda: self.updater_pids() - before, 10)
        questions = lambda: [w for pid in self.updater_pids() for w in self.windows(BOX_TITLE, pid)]
        self.screenshot(wait_for("the update question", questions, 60)[0], "update-question.png")

        def answer_all():
            for box in questions():
                self.key(box, "Escape")  # "No": nothing is opened
            return not self.updaters_left()

        wait_for("every asking updater to end", answer_all, 60, 0.5)

        # Answered once, the question starts no check at an activation, so this F2's is the only one.
        log("F2 with the same version served says the program is up to date")
        Feed.mode = "same"
        self.key(main, "F2")
        self.answer_box(cleaner.pid, ["Return"], "f2-up-to-date.png")
        wait_for("F2's updater to end", lambda: not self.updaters_left(), 40, 0.2)

        log("Escape then Si closes the cleaner, a running updater ends, the browser folder is gone")
        self.stop_updaters()
        Feed.mode = "hang"
        # The question has been answered: activations start no check in this session, F2 does.
        self.key(main, "F2")
        running = wait_for("an updater started by F2", self.updater_pids, 10)
        runtime = self.env()["XDG_RUNTIME_DIR"]
        wait_for("the updater's close channel",
                 lambda: any(n.startswith("Delete Quorlen Update.") for n in os.listdir(runtime)), 30)
        self.key(main, "Escape")
        self.answer_box(cleaner.pid, ["Return"])
        if cleaner.wait(20) is None:
            raise Failure("the cleaner did not end")
        wait_for("the running updater to end", lambda: not (running & self.updater_pids()), 15)
        if os.path.exists(os.path.join(self.app, "CustomCacheUpdate")):
            raise Failure("CustomCacheUpdate is still there")


    def check_splash_time(self, where, first, gone):
        """first and gone: seconds from the program's start to the splash's first picture and to its
        removal."""
        if first is None or gone is None:
            raise Failure("under %s the splash was %s" % (where, "never drawn" if first is None else "never removed"))
        log("  under %s the splash is drawn at +%.2f s and stays %.2f s" % (where, first, gone - first))
        if gone - first < LEAST_SPLASH_TIME:
            raise Failure("under %s the splash was on screen only %.2f s" % (where, gone - first))

    # --- Wayland --------------------------------------------------------------------------------
    def start_weston(self, name, backend, display=None):
        """Starts a weston on its own socket and runtime folder, and returns the environment of a native
        Wayland client of it (no X display in it) and the compositor's protocol log."""
        runtime = os.path.join(self.tmp, name + " runtime")
        os.makedirs(runtime, mode=0o700)
        weston_log = os.path.join(self.tmp, name + ".log")
        env = dict(os.environ)
        for variable in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            env.pop(variable, None)
        env.update({"XDG_RUNTIME_DIR": runtime, "LC_ALL": "C.UTF-8", "HOME": os.path.join(self.tmp, "home")})
        # Windows come and go without animations, so a screenshot shows each in its own colours.
        config = os.path.join(self.tmp, "weston.ini")
        with open(config, "w") as ini:
            ini.write("[shell]\nanimation=none\nclose-animation=none\nstartup-animation=none\n"
                      "focus-animation=none\n")
        weston_env = dict(env)
        if display:
            weston_env["DISPLAY"] = display
        # --debug lets weston-screenshooter in; the "proto" scope logs every client's requests with
        # the time the compositor got them.
        self.weston = subprocess.Popen(
            ["weston", "--backend=" + backend, "--width=%d" % SCREEN_SIZE[0], "--height=%d" % SCREEN_SIZE[1],
             "--use-pixman", "--socket=" + name, "--config=" + config,
             "--idle-time=0", "--debug", "--log=" + weston_log, "--logger-scopes=log,proto"],
            env=weston_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("weston's socket", lambda: os.path.exists(os.path.join(runtime, name)), 20)
        env.update({"WAYLAND_DISPLAY": name, "QT_QPA_PLATFORM": "wayland"})
        return env, weston_log

    def stop_weston(self):
        self.weston.terminate()
        self.weston.wait(10)

    def wayland(self):
        log("under Wayland (headless weston): the splash is seen before the main window, a second start shows nothing")
        pass_started = time.monotonic()
        self.stop_updaters()
        Feed.mode = "same"
        env, weston_log = self.start_weston("wayland-dq", "headless-backend.so")
        protocol = ProtocolLog(weston_log)

        # A folder of its own: no list from the steps before shows in its screenshots.
        work = os.path.join(self.tmp, "wayland work")
        os.makedirs(work)
        started = time.time()
        cleaner = self.start_cleaner(cwd=work, env=env)
        splash = wait_for("the splash's first picture",
                          lambda: [w for w in protocol.titled(SPLASH_TITLE) if w.first_picture], 20, 0.05)[0]
        while_splash = self.compositor_screenshot(env, "wayland-splash.png")
        main = wait_for("the main window's first picture",
                        lambda: [w for w in protocol.titled(self.main_title) if w.first_picture], 20, 0.05)[0]
        splash = wait_for("the splash to go", lambda: [w for w in protocol.titled(SPLASH_TITLE) if w.gone], 10, 0.05)[0]
        # A dock matches each window to the desktop entry by its app id.
        if splash.app_id != DESKTOP_ID or main.app_id != DESKTOP_ID:
            raise Failure("under Wayland the splash's app id is %r and the main window's %r, not %r" %
                          (splash.app_id, main.app_id, DESKTOP_ID))
        self.check_splash_time("Wayland", splash.first_picture - started, splash.gone - started)
        log("  under Wayland the splash's window is made at +%.2f s; the main window is drawn at +%.2f s" %
            (splash.created - started, main.first_picture - started))
        if while_splash["taken"] > main.first_picture:
            raise Failure("the screenshot meant for the splash came after the main window")
        if not while_splash["splash"] or while_splash["main"]:
            raise Failure("the screenshot during the splash shows %r" % while_splash)
        # The main window's first picture reaches the screen at the compositor's next repaint.
        shots = []

        def main_window_shown():
            shots.append(self.compositor_screenshot(env, "main-window-wayland.png"))
            return shots[-1]["main"] and not shots[-1]["splash"]

        try:
            wait_for("a screenshot of the main window alone", main_window_shown, 10, 0.05)
        except Failure:
            raise Failure("the screenshot after the splash shows %r" % shots[-1])

        second = self.start_cleaner(cwd=work, env=env)
        if second.wait(15) is None:
            raise Failure("the second instance did not end")
        warnings = wait_for("the running instance's warning",
                            lambda: [w for w in protocol.titled(BOX_TITLE) if w.client == main.client and
                                     w.first_picture and not w.gone], 15, 0.1)
        self.compositor_screenshot(env, "wayland-second-start.png")
        windows = protocol.toplevels()
        theirs = [w.title for w in windows if w.created > splash.gone and w.client != main.client]
        if theirs:
            raise Failure("the second start showed windows of its own: %r" % theirs)
        mains = [w for w in windows if w.title == self.main_title and not w.gone]
        boxes = {(w.client, w.created) for w in warnings}
        splashes = [w for w in windows if w.title == SPLASH_TITLE and (w.client, w.created) not in boxes]
        if len(mains) != 1 or len(warnings) != 1 or len(splashes) != 1:
            raise Failure("after a second start: %d main windows, %d warnings, %d splashes" %
                          (len(mains), len(warnings), len(splashes)))
        cleaner.terminate()
        cleaner.wait(10)
        self.stop_weston()
        log("  the Wayland pass took %.1f s" % (time.monotonic() - pass_started))

    def wayland_keys(self):
        log("under Wayland (weston in a window of the X display): keys stop a list of many missing lines "
            "from its second failure box")
        pass_started = time.monotonic()
        self.stop_updaters()
        Feed.mode = "same"
        # weston's X11 backend shows its output as a window of the X display, and hands the keys that
        # window gets to the Wayland client it has focused: xdotool can type to a Wayland client.
        env, weston_log = self.start_weston("wayland-dq-keys", "x11-backend.so", display=self.display)
        protocol = ProtocolLog(weston_log)
        output = wait_for("weston's window on the X display",
                          lambda: re.findall(r"x11 output \d+x\d+, window id (\d+)", open(weston_log).read()), 20)[0]

        # The X focus is moved to weston's window before any client comes: moved later, from the
        # pointer's focus, weston can take it as lost and keep the keyboard from every client.
        self.xdo("mousemove", "--window", output, "10", "10")
        self.focus(output)
        work, kept = self.many_missing_lines("wayland many failures")
        cleaner = self.start_cleaner(cwd=work, env=env)
        main = wait_for("the main window's first picture",
                        lambda: [w for w in protocol.titled(self.main_title) if w.first_picture], 20, 0.05)[0]
        if self.windows(self.main_title, cleaner.pid):
            raise Failure("the cleaner meant for Wayland showed its window on the X display")

        # The splash, titled as the boxes are, came before the main window was drawn; the boxes come after.
        def boxes():
            return [w for w in protocol.titled(BOX_TITLE) if w.client == main.client and w.first_picture and
                    w.created > main.first_picture]

        def answer(keys, shot=None):
            try:
                box = wait_for("a box under Wayland", lambda: [w for w in boxes() if not w.gone], 20, 0.05)[0]
            except Failure:
                # What weston shows and which surface has the keyboard tell where the keys went.
                self.screenshot(output, "wayland-no-box.png")
                raise Failure("no box came under Wayland; the cleaner's keyboard is on surface %s, the main "
                              "window is %s" % (protocol.keyboard_surface(main.client), main.surface))
            if shot:
                self.screenshot(output, shot)
            self.key(output, *keys)
            wait_for("the box under Wayland to close", lambda: [w for w in boxes() if w.created == box.created
                                                                and w.gone], 10, 0.05)

        # Keys go to whichever surface weston has focused when they come: the main window's, once the
        # splash has gone. There the keyboard starts on "Configuración"; the button before it is
        # "Eliminar todo".
        wait_for("the splash to go", lambda: [w for w in protocol.titled(SPLASH_TITLE) if w.gone], 10, 0.05)
        wait_for("the main window to hold the keyboard",
                 lambda: protocol.keyboard_surface(main.client) == main.surface, 10, 0.05)
        self.key(output, "shift+Tab", "Return")
        answer(["Return"], "wayland-failure-box.png")
        answer(["Tab", "space"])
        answer(["Return"], "wayland-stopped-by-a-box-summary.png")
        time.sleep(1.0)
        if len(boxes()) != 3:
            raise Failure("under Wayland %d boxes came, not two failure boxes and the summary" % len(boxes()))
        if not os.path.exists(kept):
            raise Failure("under Wayland the run went on to the last line after Detener")
        cleaner.terminate()
        cleaner.wait(10)
        self.stop_weston()
        log("  the keyed Wayland pass took %.1f s" % (time.monotonic() - pass_started))

    def compositor_screenshot(self, env, name):
        """The whole output as weston shows it, with when it was asked for and how many pixels of it
        are the splash's blue and the main window's white."""
        folder = tempfile.mkdtemp(dir=self.tmp)
        taken = time.time()
        subprocess.run(["weston-screenshooter"], cwd=folder, env=env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)
        shot = os.path.join(folder, os.listdir(folder)[0])
        path = os.path.join(self.shots, name)
        shutil.move(shot, path)
        log("  screenshot " + path)
        blue, white = colour_counts(path, [SPLASH_BLUE, (0xFF, 0xFF, 0xFF)])
        # Half the splash is its blue, and the main window's client area is mostly white; nothing else
        # on that desktop has much of either (the program's icon has a little blue).
        return {"taken": taken, "splash": blue > SPLASH_SIZE[0] * SPLASH_SIZE[1] // 2, "main": white > 200000,
                "blue": blue, "white": white}

    def command_line(self):
        log("the installed command line, as the daily service runs it")
        program = os.path.join(self.app, "DeleteQuorlen")
        env = self.env()
        env.pop("DISPLAY")  # it needs no display
        version = subprocess.run([program, "--version"], env=env, capture_output=True, text=True, timeout=30)
        if version.returncode != 0 or version.stdout != "Delete Quorlen %s\n" % self.version:
            raise Failure("--version printed %r" % version.stdout)
        service = {}
        with open(os.path.join(self.app, "DeleteQuorlen-clean.service"), encoding="utf-8") as unit:
            for line in unit:
                key, _, value = line.rstrip("\n").partition("=")
                service[key] = value
        if not os.path.exists(os.path.join(self.app, "DeleteQuorlen-clean.timer")):
            raise Failure("the installed folder lacks the timer")
        # systemd's quoting: "..." words, with \\ \" escapes, and %% and $$ for % and $.
        words = []
        for quoted, bare in re.findall(r'"((?:[^"\\]|\\.)*)"|(\S+)', service["ExecStart"]):
            word = bare or unescape(quoted, '\\"')
            words.append(word.replace("%%", "%").replace("$$", "$"))
        folder = service["WorkingDirectory"].replace("%%", "%")
        if words[0] != program or folder != self.app or words[1:] != ["--delete", "--ignore-missing", "--list",
                                                                       os.path.join(self.app, "Delete Quorlen.ini")]:
            raise Failure("the service runs %r in %r" % (words, folder))
        # systemd only warns about a setting it cannot use, and goes on without it.
        if shutil.which("systemd-analyze"):
            units = [os.path.join(self.app, "DeleteQuorlen-clean." + kind) for kind in ("service", "timer")]
            verify = subprocess.run(["systemd-analyze", "verify"] + units, capture_output=True, text=True,
                                    timeout=60)
            if verify.returncode != 0 or verify.stderr or verify.stdout:
                raise Failure("systemd-analyze verify: %d %r %r" % (verify.returncode, verify.stdout,
                                                                    verify.stderr))
        for arguments, status, out in (([words[0], "--dry-run"], 1,
                                        "Ruta no válida o no existente: /nothing/here\n"
                                        "Total: 1 ruta, 1 con error; se borrarían 0 archivos, 0 carpetas; "
                                        "espacio liberado: 0 bytes\n"),
                                       (words, 0, "Proceso terminado:\nElementos eliminados: 0\nErrores: 0\n"
                                                  "Archivos y carpetas borrados: 0\n")):
            run = subprocess.run(arguments, cwd=folder, env=env, capture_output=True, text=True, timeout=60)
            if run.returncode != status or run.stdout != out:
                raise Failure("%s gave %d, %r, %r" % (" ".join(arguments[1:]), run.returncode, run.stdout, run.stderr))

    def ended_by_signals(self):
        log("SIGTERM, SIGINT and SIGHUP close the window as a close does, without asking")
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            self.stop_updaters()
            Feed.mode = "hang"
            work = os.path.join(self.tmp, "ended by %d" % number)
            os.makedirs(work)
            ini = os.path.join(work, "Delete Quorlen.ini")
            listed = ("[MemoSection]\r\nLine0=%s\r\n" % os.path.join(work, "nothing here")).encode()
            with open(ini, "wb") as f:
                f.write(listed)
            cleaner = self.start_cleaner(cwd=work)
            self.main_window(cleaner)
            cleaner.send_signal(number)
            if cleaner.wait(20) is None:
                raise Failure("the cleaner did not end on signal %d" % number)
            if cleaner.returncode != 0:
                raise Failure("the cleaner ended on signal %d with %s" % (number, cleaner.returncode))
            with open(ini, "rb") as f:
                if f.read() != listed:
                    raise Failure("the list changed on signal %d" % number)
            wait_for("its updaters to end", lambda: not self.updaters_left(), 15)
            if os.path.exists(os.path.join(self.app, "CustomCacheUpdate")):
                raise Failure("CustomCacheUpdate outlived the cleaner ended by signal %d" % number)

    def long_run(self):
        log("a long run shows its progress, and Detener stops it after the entry in hand")
        self.stop_updaters()
        work = os.path.join(self.tmp, "long run")
        tree = os.path.join(work, "tree")
        os.makedirs(tree)
        for i in range(200):
            open(os.path.join(tree, "slow-%03d" % i), "w").close()
        after = os.path.join(work, "after")
        open(after, "w").close()
        missing = os.path.join(work, "missing")
        with open(os.path.join(work, "Delete Quorlen.ini"), "wb") as f:
            f.write(("[MemoSection]\r\nLine0=%s\r\nLine1=%s\r\nLine2=%s\r\n" % (missing, tree, after)).encode())
        env = self.env()
        env.update({"LD_PRELOAD": self.slow_unlink, "DQ_SLOW_UNLINK_MS": "50"})
        cleaner = self.start_cleaner(cwd=work, env=env)
        main = self.main_window(cleaner)

        log("Vista previa (Ctrl+P) shows what the run would delete and deletes nothing")
        self.key(main, "ctrl+p")
        preview = wait_for("the preview window", lambda: self.windows("Vista previa", cleaner.pid), 20)[0]
        self.screenshot(preview, "preview.png")
        self.key(preview, "Escape")
        wait_for("the preview window to close", lambda: not self.windows("Vista previa", cleaner.pid), 10)
        if len(os.listdir(tree)) != 200 or not os.path.exists(after):
            raise Failure("the preview deleted something")

        self.click_client(main, 443, 470)  # Eliminar todo
        # The first line's failure box is read for longer than the progress window's delay: the
        # progress window waits for its answer, and the box still takes the keyboard.
        box = wait_for("the failure box", lambda: self.windows(BOX_TITLE, cleaner.pid), 20)[0]
        time.sleep(1.5)
        if self.windows("Eliminando", cleaner.pid):
            raise Failure("the progress window came over an unanswered failure box")
        self.key(box, "Return")
        wait_for("the failure box to close", lambda: box not in self.windows(BOX_TITLE, cleaner.pid), 10)
        progress = wait_for("the progress window", lambda: self.windows("Eliminando", cleaner.pid), 10)[0]
        wait_for("some files to go", lambda: len(os.listdir(tree)) < 190, 10)
        self.screenshot(progress, "progress.png")
        self.key(progress, "Escape")  # the same as Detener
        self.answer_box(cleaner.pid, ["Return"], screenshot="stopped-summary.png")
        left = len(os.listdir(tree))
        if not 0 < left < 200 or not os.path.exists(after):
            raise Failure("the stopped run left %d of 200 files and %s the next line" %
                          (left, "kept" if os.path.exists(after) else "deleted"))
        if self.windows("Eliminando", cleaner.pid):
            raise Failure("the progress window outlived the run")
        self.key(main, "Escape")
        self.answer_box(cleaner.pid, ["Return"])
        if cleaner.wait(20) is None:
            raise Failure("the cleaner of the long run did not end")

    def many_missing_lines(self, name):
        """A working folder whose list is 300 missing lines and then one real file, which a run stopped
        early keeps."""
        work = os.path.join(self.tmp, name)
        os.makedirs(work)
        kept = os.path.join(work, "kept")
        open(kept, "w").close()
        lines = [os.path.join(work, "gone-%03d" % i) for i in range(300)] + [kept]
        with open(os.path.join(work, "Delete Quorlen.ini"), "wb") as f:
            f.write(b"[MemoSection]\r\n" +
                    b"".join(("Line%d=%s\r\n" % (i, line)).encode() for i, line in enumerate(lines)))
        return work, kept

    def many_failures(self):
        log("a list of many missing lines: the second failure box stops the run, and nothing more is asked")
        self.stop_updaters()
        work, kept = self.many_missing_lines("many failures")
        cleaner = self.start_cleaner(cwd=work)
        main = self.main_window(cleaner)
        self.click_client(main, 443, 470)  # Eliminar todo
        # Return is "Aceptar", the default: the run goes on to the next line's box.
        self.answer_box(cleaner.pid, ["Return"], screenshot="failure-box.png")
        # Tab from "Aceptar" reaches "Detener", the next button; Space presses it.
        self.answer_box(cleaner.pid, ["Tab", "space"])
        self.answer_box(cleaner.pid, ["Return"], screenshot="stopped-by-a-box-summary.png")
        time.sleep(1.0)
        if self.windows(BOX_TITLE, cleaner.pid):
            raise Failure("a box came after the summary of a run stopped from its failure box")
        if not os.path.exists(kept):
            raise Failure("the run went on to the last line after Detener")
        self.key(main, "Escape")
        self.answer_box(cleaner.pid, ["Return"])
        if cleaner.wait(20) is None:
            raise Failure("the cleaner of the many failures did not end")

    def desktop_entry_command(self):
        """Exec and Path of the installed entry, unescaped as a launcher reads them."""
        values = {}
        with open(os.path.join(self.app, "DeleteQuorlen.desktop"), encoding="utf-8") as entry:
            for line in entry:
                key, _, value = line.rstrip("\n").partition("=")
                values[key] = value
        exec_value = values["Exec"]
        if not (exec_value.startswith('"') and exec_value.endswith('"')):
            raise Failure("Exec is not one quoted program path: " + exec_value)
        # Two levels of escapes: the file's string escapes, then the quoting of Exec's arguments.
        program = unescape(unescape(exec_value[1:-1], "\\"), '"`$\\').replace("%%", "%")
        values["Path"] = unescape(values["Path"], "\\")
        if program != os.path.join(self.app, "DeleteQuorlen") or values["Path"] != self.app:
            raise Failure("the entry names %r in %r, not the installed folder" % (program, values["Path"]))
        return [program], values["Path"]


def main():
    if len(sys.argv) != 7:
        print(__doc__)
        return 2
    build_dir, site, probe, shots, slow_unlink, version = sys.argv[1:]
    host = urllib.parse.urlparse(site).hostname or ""
    if not host.startswith("127.") or not probe.startswith("127."):
        log("SKIP: this build's site or probe is not on loopback; configure it as scripts/test.sh does")
        return SKIP
    for tool in ("Xvfb", "xdotool", "import", "convert", "weston", "weston-screenshooter"):
        if not shutil.which(tool):
            log("SKIP: %s is not installed" % tool)
            return SKIP
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as trial:
            trial.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            trial.bind((probe, 53))
    except PermissionError:
        log("SKIP: cannot listen on %s:53 for the probe (needs root or CAP_NET_BIND_SERVICE)" % probe)
        return SKIP
    os.makedirs(shots, exist_ok=True)
    session = Session(build_dir, site, probe, shots, slow_unlink, version)
    try:
        session.run()
        return 0
    except (Failure, subprocess.CalledProcessError) as error:
        log("FAIL: %s" % error)
        return 1
    finally:
        session.teardown()


if __name__ == "__main__":
    sys.exit(main())
