#!/usr/bin/python3
"""Uses the installed program as a person would, under a virtual display.

Starts it from the command line written in its installed launcher, checks that it read its
permanent list, opens that list, waits until every page has loaded from a small site served
here on 127.0.0.1, closes the window and checks that the list was saved. Controls are found
by their captions through the accessibility bus, never by screen position.

  desktop_driver.py check DESKTOP_FILE             the round trip above
  desktop_driver.py readonly DESKTOP_FILE          the program in a folder it cannot write:
                                                   it starts, and at exit reports that it
                                                   cannot create its links file
  desktop_driver.py screenshot DESKTOP_FILE PNG    pages loaded, the tree open, a picture

Needs an X display with a window manager, a session bus, pyatspi and wmctrl; the calling
script sets them up.
"""

import contextlib
import http.server
import os
import subprocess
import sys
import threading
import time

import pyatspi

TIMEOUT = 90


class Failure(Exception):
    pass


# The program under test, once started: a wait ends early if it has died.
program = None


def wait_for(what, probe, timeout=TIMEOUT):
    """Polls probe() until it returns something true; the accessibility bus has no
    event we could block on for every case here."""
    end = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < end:
        try:
            value = probe()
        except Exception as error:  # an object can vanish between two calls
            value, last_error = None, error
        if value:
            return value
        if program is not None and program.poll() is not None:
            raise Failure(f"the program ended (code {program.returncode}) while waiting for {what}")
        time.sleep(0.25)
    raise Failure(f"timed out waiting for {what}" + (f" (last error: {last_error})" if last_error else ""))


# ---------------------------------------------------------------------------------------
# The launcher

def unescape_value(value):
    """The desktop entry format's escapes of a string value."""
    out, i = [], 0
    table = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
    while i < len(value):
        c = value[i]
        if c == "\\" and i + 1 < len(value) and value[i + 1] in table:
            out.append(table[value[i + 1]])
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def split_exec(value):
    """Splits an Exec value into arguments by the desktop entry format's quoting rules
    (no shell involved); field codes are dropped, %% is a percent sign."""
    args, current, in_arg, quoted, i = [], [], False, False, 0
    while i < len(value):
        c = value[i]
        if c == "%" and i + 1 < len(value):
            # %% is a percent sign, in quotes or not; any other field code is dropped.
            if value[i + 1] == "%":
                current.append("%")
                in_arg = True
            i += 1
        elif quoted:
            if c == "\\" and i + 1 < len(value) and value[i + 1] in '"`$\\':
                current.append(value[i + 1])
                i += 1
            elif c == '"':
                quoted = False
            else:
                current.append(c)
        elif c == '"':
            quoted, in_arg = True, True
        elif c == " ":
            if in_arg:
                args.append("".join(current))
                current, in_arg = [], False
        else:
            current.append(c)
            in_arg = True
        i += 1
    if quoted:
        raise Failure("unterminated quote in Exec")
    if in_arg:
        args.append("".join(current))
    return args


def launcher_command(desktop_file):
    with open(desktop_file, encoding="utf-8") as f:
        lines = f.read().splitlines()
    if not lines or lines[0] != "[Desktop Entry]":
        raise Failure(f"{desktop_file} is not a desktop entry")
    for line in lines:
        if line.startswith("Exec="):
            return split_exec(unescape_value(line[len("Exec="):]))
    raise Failure(f"{desktop_file} has no Exec line")


# ---------------------------------------------------------------------------------------
# A small site on loopback

TOPICS = ["Les jardins de Kew", "Histoire du métro", "Le cycle de l'eau",
          "Cartes anciennes", "La typographie", "Les phares bretons",
          "Recettes de saison", "Astronomie d'été"]


class Site:
    def __init__(self, pages):
        self.pages = pages
        self.requested = set()
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                name = self.path.lstrip("/")
                body = site.pages.get(name)
                if body is None:
                    self.send_error(404)
                    return
                site.requested.add(name)
                data = body.encode("utf-8")
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, name):
        return f"http://127.0.0.1:{self.server.server_address[1]}/{name}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def page(title, text, opens=None):
    # A page that opens another one as it loads becomes the parent of a new page, as a
    # click would with interception off; it gives the tree some depth.
    script = f"<script>window.open('{opens}');</script>" if opens else ""
    return (f"<!DOCTYPE html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>{title}</title>"
            f"</head><body><h1>{title}</h1><p>{text}</p>{script}</body></html>")


def title_of(body):
    return body.split("<title>", 1)[1].split("</title>", 1)[0]


def make_site(with_children):
    pages = {}
    for n, topic in enumerate(TOPICS, 1):
        child = f"suite{n}.html" if with_children and n in (1, 3) else None
        pages[f"page{n}.html"] = page(topic, f"Une page de lecture, numéro {n}.", child)
        if child:
            pages[child] = page(f"{topic} (suite)", "La suite de la lecture.")
    return Site(pages)


# ---------------------------------------------------------------------------------------
# The program, through its accessible objects

def find_program(name):
    def probe():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name and app.childCount > 0:
                return app
        return None
    return wait_for(f"the program '{name}' on the accessibility bus", probe)


def descendants(root):
    stack = [root]
    while stack:
        node = stack.pop()
        yield node
        # The pages' own content is no control of the program's.
        if node.getRoleName() == "document web":
            continue
        for i in range(node.childCount - 1, -1, -1):
            child = node.getChildAtIndex(i)
            if child is not None:
                stack.append(child)


def find(root, role, name=None, description=None):
    return [o for o in descendants(root)
            if o.getRoleName() == role
            and (name is None or o.name == name)
            and (description is None or o.description == description)]


def one(root, role, name=None, description=None):
    found = find(root, role, name, description)
    if len(found) != 1:
        raise Failure(f"expected one {role} {name or description!r}, found {len(found)}")
    return found[0]


def press(button):
    action = button.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "press", "click"):
            action.doAction(i)
            return
    action.doAction(0)


def open_button_of(app, list_caption):
    """The "Ouvrir la liste" button that sits beside the list's caption."""
    for button in find(app, "push button", "Ouvrir la liste"):
        panel = button.parent
        if any(o.getRoleName() == "label" and o.name == list_caption for o in descendants(panel)):
            return button
    raise Failure(f"no 'Ouvrir la liste' beside '{list_caption}'")


def counters(app):
    """A reader of (waiting, loading, loaded) as the three counters show them."""
    labels = [one(app, "label", description=d) for d in
              ("Pages en attente de chargement", "Pages en cours de chargement", "Pages chargées")]

    def read():
        return tuple(int(label.name) if label.name.strip().isdigit() else None for label in labels)
    return read


def window_id(pid):
    def probe():
        out = subprocess.run(["wmctrl", "-l", "-p"], capture_output=True, text=True, timeout=30).stdout
        for line in out.splitlines():
            fields = line.split(None, 4)
            if len(fields) >= 3 and fields[2] == str(pid):
                return fields[0]
        return None
    return wait_for("the program's window", probe)


@contextlib.contextmanager
def running(command):
    """The installed program, started as the launcher would start it; killed on the way
    out if a check stops before it has ended."""
    if not os.path.isabs(command[0]) or not os.access(command[0], os.X_OK):
        raise Failure(f"the launcher's command {command[0]!r} is not an installed program")
    # On the virtual display whatever the calling shell had chosen, and seen on the
    # accessibility bus.
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    env.pop("WAYLAND_DISPLAY", None)
    print("Starting:", " ".join(command), flush=True)
    global program
    program = subprocess.Popen(command, env=env)
    process = program
    try:
        yield process, find_program(os.path.basename(command[0]))
    finally:
        if process.poll() is None:
            process.kill()


def close_window(process):
    # As the window manager's close button does: the program is asked, not killed.
    subprocess.run(["wmctrl", "-i", "-c", window_id(process.pid)], check=True, timeout=30)


def wait_exit(process):
    global program
    program = None  # its end is what is awaited now
    try:
        code = process.wait(TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        raise Failure("the program did not end after its window was closed")
    if code != 0:
        raise Failure(f"the program ended with code {code}")


def read_entries(path):
    with open(path, "rb") as f:
        return [line for line in f.read().split(b"\r\n") if line]


def write_entries(path, entries):
    with open(path, "wb") as f:
        f.write(b"".join(e.encode() + b"\r\n" for e in entries))


def load_list(app, site, count):
    frame = one(app, "list", "Liste permanente")
    wait_for("the permanent list read at start", lambda: frame.childCount == count)
    press(open_button_of(app, "Liste permanente"))
    expected = set(site.pages)
    read_counters = counters(app)
    wait_for("every page loaded",
             lambda: read_counters() == (0, 0, len(site.pages)) and site.requested == expected)
    # Each loaded page shows its tab, titled with its document's title.
    titles = {title_of(body) for body in site.pages.values()}
    wait_for("a tab for every page",
             lambda: titles <= {tab.name for tab in find(app, "page tab")})
    print(f"Loaded {len(site.pages)} pages from 127.0.0.1, each in its tab", flush=True)


# ---------------------------------------------------------------------------------------

def check(desktop_file, screenshot=None):
    command = launcher_command(desktop_file)
    links = os.path.join(os.path.dirname(command[0]), "Liens.txt")
    site = make_site(with_children=screenshot is not None)
    try:
        urls = [site.url(n) for n in site.pages if n.startswith("page")]
        write_entries(links, urls)
        # An old date, so that the check sees the program write the file again.
        os.utime(links, (0, 0))
        started = time.time() - 1
        with running(command) as (process, app):
            load_list(app, site, len(urls))
            if screenshot:
                take_screenshot(app, process, screenshot)
            close_window(process)
            wait_exit(process)
        saved = [e.decode() for e in read_entries(links)]
        if saved != urls:
            raise Failure(f"Liens.txt holds {saved}, expected {urls}")
        if os.path.getmtime(links) < started:
            raise Failure("Liens.txt was not written at exit")
        print("The list was saved at exit:", len(saved), "entries", flush=True)
    finally:
        site.close()


def readonly(desktop_file):
    command = launcher_command(desktop_file)
    folder = os.path.dirname(command[0])
    if os.access(folder, os.W_OK):
        raise Failure(f"{folder} is writable: this check needs a folder the user cannot write")
    links = os.path.join(folder, "Liens.txt")
    with running(command) as (process, app):
        frame = one(app, "list", "Liste permanente")
        wait_for("the permanent list read at start", lambda: frame.childCount == len(read_entries(links)))
        close_window(process)
        label = wait_for("the error report", lambda: find(app, "label", f"Impossible de créer le fichier {links}."))
        print("Reported at exit:", label[0].name, flush=True)
        dialog = label[0].parent
        while dialog is not None and dialog.getRoleName() not in ("dialog", "alert"):
            dialog = dialog.parent
        press(one(dialog or app, "push button", "OK"))
        wait_exit(process)


def take_screenshot(app, process, path):
    press(one(app, "push button", "Arbre"))
    tree = one(app, "tree", "Arbre")
    wait_for("the tree in view", lambda: tree.getState().contains(pyatspi.STATE_SHOWING))
    # Open the nodes that have children with a click on their arrow, as a person would.
    for node in list(descendants(tree)):
        state = node.getState()
        if state.contains(pyatspi.STATE_EXPANDABLE) and not state.contains(pyatspi.STATE_EXPANDED):
            box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            subprocess.run(["xdotool", "mousemove", str(box.x - 10), str(box.y + box.height // 2), "click", "1"],
                           check=True)
            wait_for("the node open", lambda: node.getState().contains(pyatspi.STATE_EXPANDED))
    press(one(app, "push button", "|<<"))
    press(one(app, "push button", "Arbre"))
    # A wider window than the default shows more of the tab row.
    wid = window_id(process.pid)
    subprocess.run(["wmctrl", "-i", "-r", wid, "-e", "0,0,0,1000,660"], check=True, timeout=30)
    time.sleep(1.0)  # let the resized window paint before the picture
    subprocess.run(["import", "-window", "root", "-crop", "1000x680+0+0", "+repage", path], check=True)
    print("Screenshot:", path, flush=True)


def main(argv):
    try:
        if len(argv) == 3 and argv[1] == "check":
            check(argv[2])
        elif len(argv) == 3 and argv[1] == "readonly":
            readonly(argv[2])
        elif len(argv) == 4 and argv[1] == "screenshot":
            check(argv[2], screenshot=argv[3])
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except Failure as failure:
        print("FAILED:", failure, file=sys.stderr, flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
