#!/usr/bin/env python3
"""End-to-end test of the programs installed by the Debian package, run as an ordinary user with a
fresh HOME: the desktop entry's launcher keeps the list in the user's configuration folder, the
window's activations contact nothing (counted by the listeners standing in for the maker's site and
the probe), F2 makes one check whose updater keeps its browser folder in the user's cache and
removes it, the command line reads the same list (and a relative --list from where it was typed,
and a list of paths from a pipe), and the daily service deletes that list.

Usage: e2e_installed.py SITE_URL PROBE_ADDRESS VERSION TAG

TAG marks what this user lists, so that another user's run can be told apart. The shell that runs
this (scripts/package-test.sh) compares the users' lists afterwards. Run as root, it checks instead
that the window starts no updater, by itself or with F2, and writes nothing under /usr.
"""
import ctypes
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_programs as e2e  # noqa: E402
from e2e_programs import Failure, Feed, log, wait_for  # noqa: E402

PROGRAMS = "/usr/lib/delete-quorlen"
APP_ID = "example.brantavel.DeleteQuorlen"
# Switches from the About window back to the main window; each is one activation of the main window.
ACTIVATIONS = 10


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


class OtherWindow:
    """A plain window of another X client, for the main window to lose the focus to."""

    TITLE = "another program"

    def __init__(self, display):
        self.xlib = ctypes.CDLL("libX11.so.6")
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.xlib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.xlib.XCreateSimpleWindow.restype = ctypes.c_ulong
        self.xlib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                                  ctypes.c_ulong]
        for name in ("XStoreName",):
            getattr(self.xlib, name).argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_char_p]
        for name in ("XMapWindow", "XDestroyWindow"):
            getattr(self.xlib, name).argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        for name in ("XFlush", "XCloseDisplay"):
            getattr(self.xlib, name).argtypes = [ctypes.c_void_p]
        self.display = self.xlib.XOpenDisplay(display.encode())
        if not self.display:
            raise Failure("cannot open the display " + display)
        root = self.xlib.XDefaultRootWindow(self.display)
        self.window = self.xlib.XCreateSimpleWindow(self.display, root, 900, 600, 200, 100, 0, 0, 0)
        self.xlib.XStoreName(self.display, self.window, self.TITLE.encode())
        self.xlib.XMapWindow(self.display, self.window)
        self.xlib.XFlush(self.display)

    def close(self):
        self.xlib.XDestroyWindow(self.display, self.window)
        self.xlib.XCloseDisplay(self.display)


class Installed(e2e.Session):
    def __init__(self, site, probe, version, tag):
        super().__init__(None, site, probe, tempfile.mkdtemp(prefix="dq-shots-"), None, version)
        self.app = PROGRAMS
        self.tag = tag
        self.home = os.environ["HOME"]
        self.config = os.path.join(self.home, ".config", "delete-quorlen")
        self.list = os.path.join(self.config, "Delete Quorlen.ini")
        self.browser_folder = os.path.join(self.home, ".cache", "delete-quorlen", "CustomCacheUpdate")
        # Where the commands are typed: never the list's folder.
        self.typed = os.path.join(self.tmp, "typed here")
        os.makedirs(self.typed)

    def env(self):
        env = super().env()
        env["HOME"] = self.home
        return env

    def launcher(self):
        """The desktop entry's command, as a launcher finds it on PATH; the entry names no folder."""
        values = {}
        with open("/usr/share/applications/%s.desktop" % APP_ID, encoding="utf-8") as entry:
            for line in entry:
                key, _, value = line.rstrip("\n").partition("=")
                values[key] = value
        if "Path" in values or values["Exec"] != "delete-quorlen" or values["Icon"] != APP_ID:
            raise Failure("the desktop entry says Exec=%r Path=%r Icon=%r" %
                          (values["Exec"], values.get("Path"), values["Icon"]))
        found = shutil.which(values["Exec"], path=os.environ["PATH"])
        if found != "/usr/bin/delete-quorlen":
            raise Failure("the entry's command is %r" % found)
        return found

    def start_cleaner(self, cwd=None, env=None):
        log_file = open(os.path.join(self.tmp, "cleaner-%d.log" % len(self.processes)), "wb")
        process = subprocess.Popen([self.launcher()], cwd=cwd or self.typed, env=env or self.env(),
                                   stdout=subprocess.DEVNULL, stderr=log_file)
        process.log_path = log_file.name
        log_file.close()
        self.processes.append(process)
        return process

    def command(self, *arguments, env=None, status=0, given=None):
        run = subprocess.run(["delete-quorlen", *arguments], cwd=self.typed, env=env or self.env(),
                             capture_output=True, text=True, timeout=60, input=given)
        if run.returncode != status:
            raise Failure("delete-quorlen %s gave %d: %r %r" % (" ".join(arguments), run.returncode, run.stdout,
                                                                 run.stderr))
        return run.stdout

    def activations_connect_nowhere(self, cleaner, main):
        """Moves the focus to a window of another program and back: no activation may start a check."""
        other = OtherWindow(self.display)
        try:
            elsewhere = wait_for("the other program's window", lambda: self.windows(OtherWindow.TITLE), 10)[0]
            started = set()
            for _ in range(ACTIVATIONS):
                self.focus(elsewhere)
                self.focus(main)
                started |= self.updater_pids()
        finally:
            other.close()
        log("  %d activations: %d updaters, %d connections to the probe, %d requests for the feed" %
            (ACTIVATIONS, len(started), self.probe_connections, Feed.requests))
        if started or self.probe_connections or Feed.requests:
            raise Failure("the package's window checked for a version by itself")

    def run(self):
        self.start_display()
        self.start_servers()
        # The feed never answers: the updater F2 starts stays until the window closes it.
        Feed.mode = "hang"
        Feed.requests = 0

        log("started from the desktop entry, the window keeps its list in the user's configuration folder")
        if os.path.exists(self.config):
            raise Failure("the fresh home already has " + self.config)
        if shutil.which("DeleteQuorlenUpdate") or shutil.which("delete-quorlen-update"):
            raise Failure("the updater is on PATH")
        cleaner = self.start_cleaner()
        main = self.main_window(cleaner)
        if mode(self.config) != 0o700 or mode(os.path.dirname(self.config)) != 0o700:
            raise Failure("the configuration folders have modes %o and %o" %
                          (mode(os.path.dirname(self.config)), mode(self.config)))
        victim = os.path.join(self.home, "victim-" + self.tag)
        with open(victim, "w") as f:
            f.write(self.tag)
        self.click_client(main, 599, 470)  # Configuración
        self.xdo("type", "--delay", "5", victim)
        self.click_client(main, 599, 470)  # Guardar
        expected = ("[MemoSection]\r\nLine0=%s\r\n" % victim).encode()
        wait_for("the saved list", lambda: open(self.list, "rb").read() == expected, 5)
        if mode(self.list) != 0o600:
            raise Failure("the list has mode %o" % mode(self.list))
        if os.listdir(self.typed):
            raise Failure("the window wrote into the folder it was started from: %r" % os.listdir(self.typed))

        log("the package's window checks for a version only when asked: activations contact nothing")
        self.activations_connect_nowhere(cleaner, main)

        log("F2 makes one check, whose updater keeps its browser folder in the user's cache")
        self.key(main, "F2")
        running = wait_for("an updater", self.updater_pids, 20)
        wait_for("the feed's request", lambda: Feed.requests, 60)
        wait_for("the browser folder in the user's cache", lambda: os.path.isdir(self.browser_folder), 30)
        if os.path.exists(os.path.join(PROGRAMS, "CustomCacheUpdate")):
            raise Failure("a browser folder was made beside the installed programs")
        runtime = self.env()["XDG_RUNTIME_DIR"]
        wait_for("the updater's close channel",
                 lambda: any(n.startswith("Delete Quorlen Update.") for n in os.listdir(runtime)), 30)
        running |= self.updater_pids()
        log("  F2: %d updater, %d connections to the probe, %d requests for the feed" %
            (len(running), self.probe_connections, Feed.requests))
        if len(running) != 1 or Feed.requests != 1 or not self.probe_connections:
            raise Failure("F2 made %d checks with %d probes and %d requests" %
                          (len(running), self.probe_connections, Feed.requests))
        self.key(main, "Escape")
        self.answer_box(cleaner.pid, ["Return"])  # "¿Estás seguro...?" Sí
        if cleaner.wait(20) is None:
            raise Failure("the cleaner did not end")
        wait_for("the updater to end", lambda: not (running & self.updater_pids()), 15)
        if os.path.exists(self.browser_folder):
            raise Failure("the browser folder outlived the updater")
        self.stop_updaters()

        log("the command line reads the same list, and a relative --list from where it was typed")
        env = self.env()
        env.pop("DISPLAY")
        help_text = self.command("--help", env=env)
        if not help_text.startswith("Uso: delete-quorlen ") or "delete-quorlen --dry-run" not in help_text:
            raise Failure("--help begins %r" % help_text[:200])
        if self.command("--version", env=env) != "Delete Quorlen %s\n" % self.version:
            raise Failure("--version is not " + self.version)
        said = self.command("--dry-run", env=env)
        if victim not in said:
            raise Failure("--dry-run did not read the saved list: %r" % said)
        other = os.path.join(self.typed, "other-" + self.tag)
        open(other, "w").close()
        with open(os.path.join(self.typed, "relative.ini"), "wb") as f:
            f.write(("[MemoSection]\r\nLine0=%s\r\n" % other).encode())
        for arguments in (["--list", "relative.ini"], ["--list=relative.ini"], ["--jobs", "1", "--list", "relative.ini"]):
            said = self.command("--dry-run", *arguments, env=env)
            if other not in said or victim in said:
                raise Failure("--dry-run %s said %r" % (" ".join(arguments), said))
        said = self.command("--dry-run", "--list", "-", env=env, given=other + "\n")
        if other not in said or "Total: 1 ruta," not in said:
            raise Failure("--dry-run --list - with a path from a pipe said %r" % said)
        if "No existe el archivo de lista" not in subprocess.run(
                ["delete-quorlen", "--dry-run", "--list", "missing.ini"], cwd=self.typed, env=env,
                capture_output=True, text=True, timeout=60).stderr:
            raise Failure("a relative list that is not there was not reported")
        # Another configuration folder is another list.
        elsewhere = dict(env, XDG_CONFIG_HOME=os.path.join(self.home, "elsewhere"))
        said = self.command("--dry-run", env=elsewhere)
        if victim in said or mode(os.path.join(self.home, "elsewhere", "delete-quorlen")) != 0o700:
            raise Failure("XDG_CONFIG_HOME was not followed: %r" % said)

        log("the daily service deletes the same list")
        service = {}
        with open("/usr/lib/systemd/user/DeleteQuorlen-clean.service", encoding="utf-8") as unit:
            for line in unit:
                key, _, value = line.rstrip("\n").partition("=")
                service[key] = value
        words = service["ExecStart"].split()
        if words != ["/usr/bin/delete-quorlen", "--delete", "--ignore-missing"]:
            raise Failure("the service runs %r" % words)
        if shutil.which("systemd-analyze"):
            units = ["/usr/lib/systemd/user/DeleteQuorlen-clean." + kind for kind in ("service", "timer")]
            verify = subprocess.run(["systemd-analyze", "verify"] + units, capture_output=True, text=True,
                                    timeout=60, env=env)
            if verify.returncode != 0 or verify.stderr or verify.stdout:
                raise Failure("systemd-analyze verify: %d %r %r" % (verify.returncode, verify.stdout, verify.stderr))
        else:
            log("  systemd-analyze is not installed: the units are not verified")
        run = subprocess.run(words, cwd=self.home, env=env, capture_output=True, text=True, timeout=60)
        if run.returncode != 0 or not re.match(r"Proceso terminado:\nElementos eliminados: 1\nErrores: 0\n"
                                                   r"Archivos y carpetas borrados: [1-9][0-9.]*\n$",
                                               run.stdout) or os.path.exists(victim):
            raise Failure("the service's command gave %d %r %r" % (run.returncode, run.stdout, run.stderr))
        log("all steps against the installed programs passed")


    def close_answering(self, cleaner, main, seen):
        """Closes the cleaner with Escape and "Sí", first answering with Return any box it shows; adds
        to `seen` every updater that runs meanwhile."""
        deadline = time.monotonic() + 60
        while cleaner.poll() is None:
            seen |= self.updater_pids()
            if time.monotonic() > deadline:
                raise Failure("the cleaner did not end")
            boxes = self.windows(e2e.BOX_TITLE, cleaner.pid)
            if boxes:
                self.key(boxes[0], "Return")
                wait_for("the box to close", lambda: boxes[0] not in self.windows(e2e.BOX_TITLE, cleaner.pid), 10)
                continue
            self.key(main, "Escape")
            try:
                wait_for("a box", lambda: self.windows(e2e.BOX_TITLE, cleaner.pid) or cleaner.poll() is not None, 10)
            except Failure:
                pass

    def run_as_root(self):
        """As root, the window starts no updater, by itself or with F2, and nothing is written under /usr."""
        self.start_display()
        self.start_servers()
        # Were a check made, it would ask, and the question would show.
        Feed.mode = "newer"
        Feed.requests = 0
        stamp = os.path.join(self.tmp, "before the session")
        open(stamp, "w").close()
        before = sorted(os.listdir(PROGRAMS))

        log("as root, neither activations nor F2 start an updater")
        cleaner = self.start_cleaner()
        main = self.main_window(cleaner)
        self.activations_connect_nowhere(cleaner, main)
        # The cleaner takes F2 before the Escape that asks it to close, so an updater F2 started is
        # running while the closing is answered.
        self.key(main, "F2")
        seen = set()
        self.close_answering(cleaner, main, seen)
        seen |= self.updater_pids()
        log("  F2 as root: %d updaters, %d connections to the probe, %d requests for the feed" %
            (len(seen), self.probe_connections, Feed.requests))
        if seen or self.probe_connections or Feed.requests:
            raise Failure("an updater ran as root")

        log("as root, nothing is written under /usr")
        written = subprocess.run(["find", "/usr", "-xdev", "-newer", stamp, "-not", "-path", "*/__pycache__*"],
                                 capture_output=True, text=True, timeout=120).stdout.split()
        if written or sorted(os.listdir(PROGRAMS)) != before:
            raise Failure("the session as root wrote %r under /usr, and %s holds %r" %
                          (written, PROGRAMS, os.listdir(PROGRAMS)))
        log("all steps as root passed")


def main():
    if len(sys.argv) != 5:
        print(__doc__)
        return 2
    site, probe, version, tag = sys.argv[1:]
    session = Installed(site, probe, version, tag)
    try:
        if os.geteuid() == 0:
            session.run_as_root()
        else:
            session.run()
        return 0
    except (Failure, subprocess.CalledProcessError, OSError) as error:
        log("FAIL: %s" % error)
        return 1
    finally:
        session.teardown()
        shutil.rmtree(session.shots, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
