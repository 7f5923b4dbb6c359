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

# What the desktop check and the benchmark share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from vimbrel_desktop import (Failure, accessible_env, centre, find, find_application,  # noqa: E402
                             kill_group, main_window, open_button_of, retype, wait_for, window_geometry)

TIMEOUT = 60


def main(folder, command, limit=None):
    process = subprocess.Popen(command, cwd=folder, env=accessible_env(), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        app = find_application(os.path.basename(command[0]), TIMEOUT, process)
        button = wait_for("the permanent list's 'Ouvrir la liste'",
                          lambda: open_button_of(app, "Liste permanente"), TIMEOUT, process)
        wid = wait_for("the program's window", lambda: main_window(process.pid), TIMEOUT, process)
        time.sleep(1.0)  # the window manager may still move it once mapped
        wx, wy, ww, wh = window_geometry(wid)
        cx, cy = centre(button)
        field = wait_for("the field 'pages à la fois'", lambda: find(app, "spin button", "pages à la fois"),
                         TIMEOUT, process)[0]
        fx, fy = centre(field)
        place = {"width": ww, "height": wh, "from_right": wx + ww - cx, "from_top": cy - wy,
                 "limit_from_right": wx + ww - fx, "limit_from_top": fy - wy}
        if limit is not None:
            retype(fx, fy, limit)
            text = field.queryText()
            place["limit_read"] = wait_for("the field's new text", lambda: (
                lambda t: t if t == str(limit) else None)(text.getText(0, -1)), TIMEOUT, process)
        print(json.dumps(place), flush=True)
    finally:
        kill_group(process)


if __name__ == "__main__":
    args = sys.argv[1:]
    limit = None
    if args[:1] == ["--limit"]:
        limit, args = int(args[1]), args[2:]
    if len(args) < 2:
        sys.exit(__doc__)
    try:
        main(args[0], args[1:], limit)
    except Failure as failure:
        sys.exit(str(failure))
