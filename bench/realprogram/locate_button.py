#!/usr/bin/python3
"""Finds where the permanent list's "Ouvrir la liste" button sits in the program's window,
through the accessibility bus, so that the timed runs can click there with accessibility
off (it costs the program time and memory, and a user rarely has it on).

  locate_button.py [--limit L] FOLDER PROGRAM [ARGS...]

Starts PROGRAM from FOLDER (which holds its Liens.txt) on the current display; prints one
line of JSON: the window's client size and the centres of the button and of the field
"Charger au maximum ... pages à la fois", as offsets from the window's top-right corner
(both sit against the right edge: the offsets hold whatever width the window manager gives
the window). With --limit, L is also typed into the field as the timed runs will type it
(mouse and keys), and the field's text is read back. Run it under dbus-run-session: the
program's accessibility needs a session bus.
"""

import json
import os
import subprocess
import sys
import time

import pyatspi

# The desktop check's walk over the program's accessible objects.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from desktop_driver import descendants  # noqa: E402

TIMEOUT = 60


def wait_for(what, probe, process):
    end = time.monotonic() + TIMEOUT
    while time.monotonic() < end:
        try:
            value = probe()
        except Exception:  # an accessible object can vanish between two calls
            value = None
        if value:
            return value
        if process.poll() is not None:
            sys.exit(f"the program ended (code {process.returncode}) while waiting for {what}")
        time.sleep(0.25)
    sys.exit(f"timed out waiting for {what}")


def type_limit(x, y, limit):
    """As a user changes the field: a click in it, all selected, the new number typed."""
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1",
                    "key", "ctrl+a", "type", str(limit)], check=True)


def main(folder, command, limit=None):
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    for name in ("NO_AT_BRIDGE", "QT_ACCESSIBILITY"):
        env.pop(name, None)
    process = subprocess.Popen(command, cwd=folder, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        name = os.path.basename(command[0])

        def find_app():
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                if app is not None and app.name == name and app.childCount > 0:
                    return app
            return None
        app = wait_for("the program on the accessibility bus", find_app, process)

        # Two buttons have this caption; the permanent list's shares its strip with the
        # list's caption.
        def find_button():
            for button in descendants(app):
                if button.getRoleName() != "push button" or button.name != "Ouvrir la liste":
                    continue
                if any(o.getRoleName() == "label" and o.name == "Liste permanente"
                       for o in descendants(button.parent)):
                    return button
            return None
        button = wait_for("the permanent list's 'Ouvrir la liste'", find_button, process)

        def window():
            out = subprocess.run(["wmctrl", "-l", "-p", "-G"], capture_output=True, text=True).stdout
            best = None
            for line in out.splitlines():
                f = line.split(None, 8)
                if len(f) >= 8 and f[2] == str(process.pid):
                    area = int(f[5]) * int(f[6])
                    if best is None or area > best[0]:
                        best = (area, f[0])
            return best and best[1]
        wid = wait_for("the program's window", window, process)
        time.sleep(1.0)  # the window manager may still move it once mapped
        info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
        values = dict((k.strip(), v.strip()) for k, _, v in (l.partition(":") for l in info.splitlines()))
        wx, wy = int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])
        ww, wh = int(values["Width"]), int(values["Height"])
        box = button.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        cx, cy = box.x + box.width // 2, box.y + box.height // 2
        field = wait_for("the field 'pages à la fois'", lambda: next(
            (o for o in descendants(app) if o.getRoleName() == "spin button" and o.name == "pages à la fois"), None),
            process)
        fbox = field.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        fx, fy = fbox.x + fbox.width // 2, fbox.y + fbox.height // 2
        place = {"width": ww, "height": wh, "from_right": wx + ww - cx, "from_top": cy - wy,
                 "limit_from_right": wx + ww - fx, "limit_from_top": fy - wy}
        if limit is not None:
            type_limit(fx, fy, limit)
            text = field.queryText()
            place["limit_read"] = wait_for("the field's new text", lambda: (
                lambda t: t if t == str(limit) else None)(text.getText(0, -1)), process)
        print(json.dumps(place), flush=True)
    finally:
        if process.poll() is None:
            os.killpg(process.pid, 9)
            process.wait()


if __name__ == "__main__":
    args = sys.argv[1:]
    limit = None
    if args[:1] == ["--limit"]:
        limit, args = int(args[1]), args[2:]
    if len(args) < 2:
        sys.exit(__doc__)
    main(args[0], args[1:], limit)
