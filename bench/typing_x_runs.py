"""Types at the end of the list in an installed DeleteQuorlen through a running X server, as a person
would: "Configuración" is clicked, Ctrl+End goes to the end, and then letters are typed at a
typist's pace through the server's test extension. Each key is timed from its press to the server's
report that the window's picture changed (the damage extension). Called by bench/compare-typing-x.sh.

    typing_x_runs.py APP_FOLDER LIST KEYS

LIST is copied to APP_FOLDER as the program's list; QT_SCALE_FACTOR, if set, reaches the program.
Prints "first SECONDS" for the first key, then "key SECONDS" for each of the others.
"""
import os
import shutil
import subprocess
import sys
import time

from xserver import XK_CONTROL_L, XK_END, Damage, click, display, geometry, key, running, wait_for, wait_mapped, x11

app, listed, keys = sys.argv[1], sys.argv[2], int(sys.argv[3])
cleaner = os.path.join(app, "DeleteQuorlen")
updater = os.path.realpath(os.path.join(app, "DeleteQuorlenUpdate"))
shutil.copy(listed, os.path.join(app, "Delete Quorlen.ini"))

process = subprocess.Popen([cleaner], cwd=app, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    main, _ = wait_mapped(lambda name: name.startswith("Delete Quorlen v"), "main window")
    # The start-up's own updater and splash are out of the way first.
    time.sleep(1.0)
    wait_for("the start-up's updater to end", lambda: not running(updater))
    left, top, width, height = geometry(main)
    # The client area is 886 by 495 at scale 1 and begins below the menu bar; "Configuración" sits
    # at (599, 470) of it.
    scale = width / 886
    menu_height = height - round(495 * scale)
    click(left + round(599 * scale), top + menu_height + round(470 * scale))
    time.sleep(0.5)
    key(XK_CONTROL_L, 1)
    key(XK_END, 1)
    key(XK_END, 0)
    key(XK_CONTROL_L, 0)
    x11.XFlush(display)
    time.sleep(0.5)

    damage = Damage(main)
    for i in range(keys + 1):
        damage.forget()
        letter = ord("a") + i % 26
        key(letter, 1)
        x11.XFlush(display)
        start = time.perf_counter()
        painted = damage.wait()
        key(letter, 0)
        x11.XFlush(display)
        print("%s %.5f" % ("first" if i == 0 else "key", painted - start), flush=True)
        # About twelve keys a second, and never while the text cursor blinks on its own.
        time.sleep(0.08)
finally:
    process.kill()
    process.wait()
