#!/usr/bin/python3
"""Uses the installed program as a person would, under a virtual display.

Starts it from the command line written in its installed launcher, checks that it read its
permanent list, opens that list, waits until every page has loaded from a small site served
here on 127.0.0.1, closes the window and checks that the list was saved. Controls are found
by their captions through the accessibility bus, never by screen position.

  desktop_driver.py check DESKTOP_FILE             the round trip above, and the URL field's
                                                   menu read in French
  desktop_driver.py readonly DESKTOP_FILE          the program in a folder it cannot write:
                                                   it starts, and at exit reports that it
                                                   cannot create its links file
  desktop_driver.py window DESKTOP_FILE            placement, moves, the narrow window, the
                                                   editor's size and places, under a real
                                                   window manager
  desktop_driver.py missing DESKTOP_FILE ROUNDS    started with no links file ROUNDS times:
                                                   the report, then the window closes
  desktop_driver.py screenshot DESKTOP_FILE PNG    pages loaded, the tree open, a picture
  desktop_driver.py discard DESKTOP_FILE           more pages than the program keeps alive:
                                                   the site changes them; shown one after
                                                   another, each is the one read, the site
                                                   not asked again, and nothing else changes

Needs an X display with a window manager, a session bus, pyatspi and wmctrl; the calling
script sets them up. vimbrel_desktop.py is to sit beside it.
"""

import base64
import collections
import contextlib
import getpass
import glob
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import pyatspi
from gi.repository import GLib

import vimbrel_desktop
from vimbrel_desktop import (TIMEOUT, Failure, accessible_env, ancestor, centre, descendants, find,
                             find_application, free_port, has_role, kill_tree, main_window, one,
                             open_button_of, read_entries, window_geometry, write_entries)

# The program under test, once started: a wait ends early if it has died.
program = None


def wait_for(what, probe, timeout=TIMEOUT):
    return vimbrel_desktop.wait_for(what, probe, timeout, process=program)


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
    def __init__(self, pages, statuses=None, logins=None):
        self.pages = pages
        # name: a list of HTTP statuses, answered in turn (the last one stays), each with
        # the page's body; 200 serves the page.
        self.statuses = statuses or {}
        # name: "user:password" the page asks for, with Basic authentication.
        self.logins = logins or {}
        self.authorizations = collections.defaultdict(list)
        self.requested = set()
        self.counts = collections.Counter()
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                name = self.path.lstrip("/")
                login = site.logins.get(name)
                if login is not None:
                    given = self.headers.get("Authorization", "")
                    site.authorizations[name].append(given)
                    if given != "Basic " + base64.b64encode(login.encode()).decode():
                        self.send_response(401)
                        self.send_header("WWW-Authenticate", 'Basic realm="Bibliotheque municipale"')
                        self.send_header("Content-Length", "0")
                        self.end_headers()
                        return
                statuses = site.statuses.get(name)
                if statuses:
                    status = statuses.pop(0) if len(statuses) > 1 else statuses[0]
                    if status != 200:
                        site.counts[name] += 1
                        data = page(f"Erreur {status}", "Le site répond par une erreur.").encode("utf-8")
                        self.send_response(status)
                        self.send_header("Content-Type", "text/html; charset=utf-8")
                        self.send_header("Content-Length", str(len(data)))
                        self.end_headers()
                        self.wfile.write(data)
                        return
                body = site.pages.get(name)
                if body is None:
                    self.send_error(404)
                    return
                site.requested.add(name)
                site.counts[name] += 1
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
            f"</head><body><h1>{title}</h1><p>{text}</p>"
            # A link over the lower part of the page, where the mouse will find it.
            f"<a href=\"/ailleurs.html\" style=\"position:fixed;left:0;right:0;top:50%;bottom:0\">Ailleurs</a>"
            f"{script}</body></html>")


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

def press(button):
    action = button.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "press", "click"):
            action.doAction(i)
            return
    action.doAction(0)


def counters(app):
    """A reader of (waiting, loading, loaded) as the three counters show them."""
    # The walk meets objects that go while pages load: it is tried again then.
    labels = wait_for("the three counters", lambda: [one(app, "label", description=d) for d in (
        "Pages en attente de chargement", "Pages en cours de chargement", "Pages chargées")])

    def read():
        return tuple(int(label.name) if label.name.strip().isdigit() else None for label in labels)
    return read


def window_id(pid, title=None):
    """The program's main window (see main_window), once the window manager lists it."""
    return wait_for(f"the program's window {title or ''}".strip(), lambda: main_window(pid, title))


def frame_of(wid):
    """The window's whole frame on the screen, as (left, top, right, bottom) with right
    and bottom exclusive, from the window manager's own account of it."""
    x, y, w, h = window_geometry(wid)
    extents = subprocess.run(["xprop", "-id", wid, "_NET_FRAME_EXTENTS"], capture_output=True, text=True,
                             timeout=30).stdout
    if "=" not in extents:
        return None
    left, right, top, bottom = (int(v) for v in extents.split("=", 1)[1].split(","))
    return (x - left, y - top, x + w + right, y + h + bottom)


def work_area():
    out = subprocess.run(["xprop", "-root", "_NET_WORKAREA"], capture_output=True, text=True, timeout=30).stdout
    x, y, w, h = (int(v) for v in out.split("=", 1)[1].split(",")[:4])
    return (x, y, x + w, y + h)


def wait_frame(wid, what, test):
    """Waits until the frame passes test(frame, work area); the frame settles a moment
    after a move, once the window manager has applied it."""
    area = work_area()
    return wait_for(what, lambda: (lambda f: f if f and test(f, area) else None)(frame_of(wid)), timeout=20)


@contextlib.contextmanager
def running(command):
    """The installed program, started as the launcher would start it; killed on the way
    out if a check stops before it has ended."""
    if not os.path.isabs(command[0]) or not os.access(command[0], os.X_OK):
        raise Failure(f"the launcher's command {command[0]!r} is not an installed program")
    print("Starting:", " ".join(command), flush=True)
    global program
    program = subprocess.Popen(command, env=accessible_env())
    process = program
    try:
        yield process, find_application(os.path.basename(command[0]), process=process)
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

def wm_name(wid):
    out = subprocess.run(["xprop", "-id", wid, "_NET_WM_NAME"], capture_output=True, text=True, timeout=30).stdout
    return out.split("=", 1)[1].strip().strip('"') if "=" in out else None


def hover_caption(app, process):
    """The caption follows the status text: a link's address while the mouse is on it,
    and an empty caption (not the program's name) once it has left."""
    tab = find(app, "page tab", TOPICS[0])[0]
    press(tab)
    wid = window_id(process.pid)

    # The page's link covers the lower half of the page area, left of the right-hand panel.
    frame = frame_of(wid)
    paste = one(app, "push button", "Coller")
    panel = paste.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str((frame[0] + panel.x) // 2), str(frame[3] - 100)],
                   check=True, timeout=30)
    wait_for("the link's address in the caption", lambda: (wm_name(wid) or "").endswith("/ailleurs.html"))
    subprocess.run(["xdotool", "mousemove", *map(str, centre(paste))], check=True, timeout=30)
    name = wait_for("the caption emptied", lambda: (lambda n: n if n is not None and not n.endswith(".html")
                                                     else None)(wm_name(wid)))
    if name.strip():
        raise Failure(f"the caption reads {name!r} once the mouse has left the link")
    print("The caption shows a hovered link's address, then nothing", flush=True)


# What Qt draws itself for a text field, in French whatever the system's language.
FIELD_MENU = {"Annuler", "Rétablir", "Couper", "Copier", "Coller", "Supprimer", "Tout sélectionner"}


def field_menu(app):
    """Right-clicks the "URL:" field: the menu Qt draws for it reads French. A popup menu
    is no child of the application on the accessibility bus, so it is read from the event
    that shows it. The program learns of a new listener a moment after it is registered,
    and an event sent before that is lost: the click is repeated, the menu closed
    between, until one is seen."""
    x, y = centre(one(app, "text", "URL:"))
    entries = []

    def shown(event):
        menu = event.source
        if event.detail1 == 1 and has_role(menu, "popup menu") and not entries:
            # An item's name carries its shortcut after a tab.
            entries.extend(menu.getChildAtIndex(i).name.split("\t")[0] for i in range(menu.childCount))
            pyatspi.Registry.stop()

    end = time.monotonic() + TIMEOUT
    clicking = [True]

    def right_click():
        if time.monotonic() > end:
            clicking[0] = False
            pyatspi.Registry.stop()
            return False
        subprocess.run(["xdotool", "key", "Escape", "mousemove", str(x), str(y), "click", "3"],
                       check=True, timeout=30)
        return True

    pyatspi.Registry.registerEventListener(shown, "object:state-changed:showing")
    clicks = GLib.timeout_add(2000, right_click)
    try:
        pyatspi.Registry.start()
    finally:
        pyatspi.Registry.deregisterEventListener(shown, "object:state-changed:showing")
        if clicking[0]:
            GLib.source_remove(clicks)
    if not entries:
        raise Failure("no menu appeared on a right-click on the URL field")
    subprocess.run(["xdotool", "key", "Escape"], check=True, timeout=30)
    if {e for e in entries if e} != FIELD_MENU:
        raise Failure(f"the URL field's menu reads {entries}, expected {sorted(FIELD_MENU)}")
    print("The URL field's menu reads French:", ", ".join(e for e in entries if e), flush=True)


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
            if not screenshot:
                # The lists' panel, and the field with it, give way to the pages once they load.
                field_menu(app)
            load_list(app, site, len(urls))
            if not screenshot:
                hover_caption(app, process)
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


def discard(desktop_file):
    """Twenty long pages: the program keeps only the last few alive out of view, and keeps
    the others' documents on disk. The site then changes every page; shown one after
    another, quickly, each page is the one that was read and the site is not asked again;
    the counters, the provisional list and the tabs stay as they were, and the program
    closes cleanly."""
    command = launcher_command(desktop_file)
    links = os.path.join(os.path.dirname(command[0]), "Liens.txt")
    count = 20
    pages = {f"lecture{n}.html": page(f"Lecture {n}", "Une longue page de lecture. " * 600)
             for n in range(1, count + 1)}
    site = Site(pages)
    # The system's temporary folder is one of ours, to see that nothing of the program
    # lands there: what it lets go of is kept in its session's folder.
    temporary = tempfile.mkdtemp(prefix="vimbrel-tmp-")
    sessions = os.path.join(os.environ["XDG_DATA_HOME"], "vimbrel", "sessions")
    os.chmod(temporary, 0o777)
    old_tmpdir = os.environ.get("TMPDIR")
    os.environ["TMPDIR"] = temporary
    try:
        urls = [site.url(name) for name in pages]
        write_entries(links, urls)
        with running(command) as (process, app):
            load_list(app, site, len(urls))
            read_counters = counters(app)
            # At most 8 pages are kept alive out of view; the others' documents go to disk.
            kept = lambda: len(glob.glob(os.path.join(sessions, "session-*.pages", "*.mhtml")))
            wait_for("the documents of the pages let go kept on disk", lambda: kept() >= count - 9)
            for name in pages:
                site.pages[name] = page(f"Changée {name}", "Une autre version de la page.")
            asked = sum(site.counts.values())

            def show(n):
                # Showing a page changes the accessible objects under the mouse: an
                # object found may be gone by the time it is pressed.
                def attempt():
                    press(find(app, "page tab", f"Lecture {n}")[0])
                    return True
                wait_for(f"the tab of 'Lecture {n}' pressed", attempt)
            for n in range(1, count + 1):
                show(n)
            if sum(site.counts.values()) != asked:
                raise Failure(f"the site was asked {sum(site.counts.values()) - asked} more times for pages "
                              "already read")
            # The user's reload does ask the site: the page shown last, in its new version.
            def reload():
                press(one(app, "push button", "O"))
                return True
            wait_for("'O' pressed", reload)
            wait_for("the reloaded page asked of the site", lambda: site.counts[f"lecture{count}.html"] == 2)
            wait_for("the reloaded page's tab titled with its new version",
                     lambda: find(app, "page tab", f"Changée lecture{count}.html"))
            asked += 1
            wait_for("the counters unchanged", lambda: read_counters() == (0, 0, count))
            wait_for("no new page made", lambda: one(app, "list", "Liste provisoire").childCount == 0)
            titles = {f"Lecture {n}" for n in range(1, count)}
            wait_for("every tab still titled", lambda: titles <= {tab.name for tab in find(app, "page tab")})
            if sum(site.counts.values()) != asked:
                raise Failure("the site was asked again for pages already read")
            print(f"Shown {count} pages let go and kept on disk: the site, changed, not asked again until "
                  "the reload; nothing else changed", flush=True)
            close_window(process)
            wait_exit(process)
            left = [name for name in os.listdir(temporary) if name != "runtime-" + getpass.getuser()]
            if left or glob.glob(os.path.join(sessions, "session-*.pages")):
                raise Failure(f"left behind at a normal end: {left} {os.listdir(sessions)}")
    finally:
        site.close()
        if old_tmpdir is None:
            os.environ.pop("TMPDIR", None)
        else:
            os.environ["TMPDIR"] = old_tmpdir
        shutil.rmtree(temporary, ignore_errors=True)


def outcomes(desktop_file):
    """A list mixing good and failed pages, one behind a login: every other page loads while
    the login dialog waits, which is then filled in, every page is loaded, the failed ones are counted and their rows say why,
    as a screen reader reads them; a busy page is tried again by itself."""
    command = launcher_command(desktop_file)
    links = os.path.join(os.path.dirname(command[0]), "Liens.txt")
    pages = {"bon.html": page("Une bonne page", "Elle se lit."),
             "absente.html": page("Absente", "Jamais servie."),
             "occupee.html": page("Enfin libre", "Servie au second essai."),
             "privee.html": page("Page privée", "Derrière un accès.")}
    site = Site(pages, statuses={"absente.html": [404], "occupee.html": [503, 200]},
                logins={"privee.html": "anne:s3cret"})
    refused = f"http://127.0.0.1:{free_port()}/refusee.html"
    try:
        write_entries(links, [site.url("bon.html"), site.url("absente.html"), refused,
                              site.url("occupee.html"), site.url("privee.html")])
        with running(command) as (process, app):
            frame = one(app, "list", "Liste permanente")
            wait_for("the permanent list read at start", lambda: frame.childCount == 5)
            press(open_button_of(app, "Liste permanente"))
            dialog = wait_for("the login dialog", lambda: find(app, "dialog", "Identification"))[0]
            one(dialog, "label", f"Le site 127.0.0.1:{site.server.server_address[1]} demande une identification.")
            one(dialog, "label", "Domaine : « Bibliotheque municipale »")
            # Pages come and go under the walk while they load.
            read_counters = wait_for("the counters", lambda: counters(app))
            # The question holds nothing up: every other page loads while it stays open.
            wait_for("every other page loaded, the question open", lambda: read_counters() == (1, 0, 4))
            ok = one(dialog, "push button", "OK")
            if ok.getState().contains(pyatspi.STATE_ENABLED):
                raise Failure("OK can be pressed with no user name")
            one(dialog, "text").queryEditableText().setTextContents("anne")
            one(dialog, "password text").queryEditableText().setTextContents("s3cret")
            wait_for("OK enabled by a user name", lambda: ok.getState().contains(pyatspi.STATE_ENABLED))
            press(ok)
            wait_for("every page loaded", lambda: read_counters() == (0, 0, 5))
            failures = wait_for("the count of failures",
                                lambda: one(app, "label", description="Pages dont le chargement a échoué"))
            wait_for("two failures counted", lambda: failures.name == "2 en échec")
            if site.counts["occupee.html"] != 2 or "occupee.html" not in site.requested:
                raise Failure("the busy page was not tried again by itself")
            # Asked, then asked again with the login once the user gave it.
            if "Basic Og==" in site.authorizations["privee.html"] or len(site.authorizations["privee.html"]) != 3:
                raise Failure(f"logins sent: {site.authorizations['privee.html']}")
            wait_for("'Arbre' pressed", lambda: press(one(app, "push button", "Arbre")) or True)
            tree = wait_for("the tree", lambda: find(app, "tree table", "Arbre") or find(app, "tree", "Arbre"))[0]

            def reasons():
                return {o.name: o.description for o in descendants(tree)
                        if has_role(o, "table cell", "tree item")}
            expected = {"Une bonne page": "", "Erreur 404": "Échec : erreur HTTP 404 (Not Found)",
                        refused: "Échec : connexion refusée", "Enfin libre": "", "Page privée": ""}
            wait_for(f"the rows and their reasons {expected}", lambda: reasons() == expected)
            print("Read from the tree: " + "; ".join(f"{k} = {v or 'chargée'}" for k, v in expected.items()),
                  flush=True)
            close_window(process)
            wait_exit(process)
    finally:
        site.close()


def session(desktop_file):
    """A session killed with SIGKILL comes back: the question is asked, and Yes brings
    back both lists, the tree's shape (the page a refresh made under its page, a closed
    page, a hidden tab) and the queue; a normal end then writes Liens.txt with the
    restored permanent list."""
    command = launcher_command(desktop_file)
    links = os.path.join(os.path.dirname(command[0]), "Liens.txt")
    pages = {"lecture1.html": page("Première lecture", "Une page."),
             "lecture2.html": page("Deuxième lecture", "Une page avec un lien."),
             "ailleurs.html": page("Ailleurs", "Où mène le lien."),
             "lecture3.html": page("Troisième lecture", "Une page.")}
    site = Site(pages)
    urls = [site.url(n) for n in ("lecture1.html", "lecture2.html", "lecture3.html")]
    # The system's temporary folder is one of ours: nothing of the program is to be left
    # there by the kill.
    temporary = tempfile.mkdtemp(prefix="vimbrel-tmp-")
    os.chmod(temporary, 0o777)
    old_tmpdir = os.environ.get("TMPDIR")
    try:
        write_entries(links, urls)
        os.environ["TMPDIR"] = temporary
        with running(command) as (process, app):
            permanent = one(app, "list", "Liste permanente")
            provisional = one(app, "list", "Liste provisoire")
            wait_for("the permanent list read at start", lambda: permanent.childCount == 3)
            press(open_button_of(app, "Liste permanente"))
            read_counters = wait_for("the counters", lambda: counters(app))
            wait_for("every page loaded", lambda: read_counters() == (0, 0, 3))
            # A click on the link of a loaded page: a page under it, waiting in the provisional list.
            wait_for("'Deuxième lecture' shown", lambda: press(find(app, "page tab", "Deuxième lecture")[0]) or True)
            frame = frame_of(window_id(process.pid))
            panel = one(app, "push button", "Coller").queryComponent().getExtents(pyatspi.DESKTOP_COORDS)

            def click_link():
                subprocess.run(["xdotool", "mousemove", str((frame[0] + panel.x) // 2), str(frame[3] - 100),
                                "click", "1"], check=True, timeout=30)
                return wait_for("the click parked", lambda: provisional.childCount == 1, timeout=3)
            # The engine may drop the first input a new view gets: the user clicks again.
            wait_for("the link clicked", lambda: provisional.childCount == 1 or click_link())
            wait_for("'Listes' pressed", lambda: press(one(app, "push button", "Listes")) or True)
            wait_for("the lists shown", lambda: permanent.getState().contains(pyatspi.STATE_SHOWING))
            select_entry(permanent.getChildAtIndex(0))
            press(one(app, "push button", "vers liste provisoire"))
            wait_for("an entry moved", lambda: permanent.childCount == 2 and provisional.childCount == 2)
            wait_for("'Troisième lecture' shown",
                     lambda: press(find(app, "page tab", "Troisième lecture")[0]) or True)
            wait_for("'Ferme page' pressed", lambda: press(one(app, "push button", "Ferme page")) or True)
            wait_for("the tab hidden", lambda: not find(app, "page tab", "Troisième lecture"))
            wait_for("the journal written with the hidden tab", lambda: any(
                '"hidden":true' in open(j, encoding="utf-8").read() for j in glob.glob(
                    os.path.join(os.environ["XDG_DATA_HOME"], "vimbrel", "sessions", "session-*.json"))))
            wait_for("the three pages' copies named in the journal", lambda: copies_named(
                os.path.join(os.environ["XDG_DATA_HOME"], "vimbrel", "sessions")) == 3)
            # The power goes: the program and its engine's processes, at once.
            kill_tree(process.pid)
            process.wait(timeout=30)
        left = [name for name in os.listdir(temporary) if name != "runtime-" + getpass.getuser()]
        if left:
            raise Failure(f"left in the temporary folder by the kill: {left}")
        print("Killed with SIGKILL after: 3 pages loaded, a link clicked, an entry moved, a tab hidden; "
              "nothing left in the temporary folder", flush=True)
        asked = sum(site.counts.values())
        with running(command) as (process, app):
            label = wait_for("the question", lambda: [o for o in find(app, "label")
                                                     if "ne s'est pas fermé normalement" in o.name])[0]
            if "4 pages, 4 entrées" not in label.name:
                raise Failure(f"the question says: {label.name}")
            dialog = ancestor(label, "dialog", "alert")
            yes = [b for b in find(dialog or app, "push button") if b.name.replace("&", "") in ("Oui", "Yes")]
            press(yes[0])
            # Pages come and go under the walk while they load again.
            permanent = wait_for("the permanent list", lambda: one(app, "list", "Liste permanente"))
            provisional = wait_for("the provisional list", lambda: one(app, "list", "Liste provisoire"))
            names = lambda lst: [lst.getChildAtIndex(i).name for i in range(lst.childCount)]
            wait_for("both lists back", lambda: names(permanent) == urls[1:]
                     and names(provisional) == [site.url("ailleurs.html"), urls[0]])
            read_counters = wait_for("the counters", lambda: counters(app))
            wait_for("the three pages back as loaded", lambda: read_counters() == (0, 0, 3))
            if sum(site.counts.values()) != asked:
                raise Failure("the restored pages were asked of the site again, not read from disk")
            wait_for("'Arbre' pressed", lambda: press(one(app, "push button", "Arbre")) or True)
            tree = wait_for("the tree", lambda: find(app, "tree table", "Arbre") or find(app, "tree", "Arbre"))[0]
            seen = {}

            def rows():
                seen["rows"] = [o.name for o in descendants(tree) if has_role(o, "table cell", "tree item")]
                return seen["rows"]
            wait_for("the tree's roots", lambda: rows() == ["Première lecture", "Deuxième lecture", "Troisième lecture"])
            # The page the link made hangs under its page: opened with the keyboard, as the user would.
            parent = wait_for("the row of 'Deuxième lecture'", lambda: [o for o in descendants(tree)
                              if has_role(o, "table cell", "tree item") and o.name == "Deuxième lecture"])[0]
            if not parent.getState().contains(pyatspi.STATE_EXPANDABLE):
                raise Failure("'Deuxième lecture' has no page under it")
            attempts = []

            def expand():
                row = [o for o in descendants(tree) if has_role(o, "table cell", "tree item")
                       and o.name == "Deuxième lecture"][0]
                box = row.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                y = str(box.y + box.height // 2)
                # The arrow left of the row, as the user opens a branch; or the row, then the
                # Right key, should the window manager have kept the arrow's click.
                if len(attempts) % 2 == 0:
                    command = ["mousemove", str(box.x - 9), y, "click", "1"]
                else:
                    command = ["mousemove", str(box.x + box.width // 2), y, "click", "1", "sleep", "0.3", "key", "Right"]
                attempts.append(command)
                subprocess.run(["xdotool"] + command, check=True, timeout=30)
                return wait_for("the branch open", lambda: len(rows()) == 4, timeout=3)
            wait_for("the branch opened", lambda: len(rows()) == 4 or expand())
            expected = ["Première lecture", "Deuxième lecture", site.url("ailleurs.html"), "Troisième lecture"]
            try:
                wait_for(f"the tree's rows {expected}", lambda: rows() == expected)
            except Failure:
                print("SEEN", seen, flush=True)
                raise
            tabs = wait_for("the tabs", lambda: {t.name for t in find(app, "page tab")})
            if "Troisième lecture" in tabs or "Première lecture" not in tabs:
                raise Failure(f"tabs after the restore: {sorted(tabs)}")
            close_window(process)
            wait_exit(process)
        saved = [e.decode() for e in read_entries(links)]
        if saved != urls[1:]:
            raise Failure(f"Liens.txt holds {saved}, expected {urls[1:]}")
        left = glob.glob(os.path.join(os.environ["XDG_DATA_HOME"], "vimbrel", "sessions", "session-*.json"))
        if left:
            raise Failure(f"journals left after a normal end: {left}")
        print("Started again: the session came back (lists, tree, hidden tab, queue); the normal end "
              "saved the restored permanent list and removed the journal", flush=True)
    finally:
        site.close()
        if old_tmpdir is None:
            os.environ.pop("TMPDIR", None)
        else:
            os.environ["TMPDIR"] = old_tmpdir
        shutil.rmtree(temporary, ignore_errors=True)


@contextlib.contextmanager
def own_temporary_folder():
    """The system's temporary folder is one of ours while the block runs, to see that
    nothing of the program lands there; yields a reader of what it holds."""
    temporary = tempfile.mkdtemp(prefix="vimbrel-tmp-")
    os.chmod(temporary, 0o777)
    old_tmpdir = os.environ.get("TMPDIR")
    os.environ["TMPDIR"] = temporary
    try:
        yield lambda: [name for name in os.listdir(temporary) if name != "runtime-" + getpass.getuser()]
    finally:
        if old_tmpdir is None:
            os.environ.pop("TMPDIR", None)
        else:
            os.environ["TMPDIR"] = old_tmpdir
        shutil.rmtree(temporary, ignore_errors=True)


def copies_named(sessions):
    """How many pages the session's journal names a kept copy for."""
    for journal in glob.glob(os.path.join(sessions, "session-*.json")):
        with open(journal, encoding="utf-8") as f:
            return sum(1 for p in json.load(f)["pages"] if p.get("kept"))
    return 0


def shown_page_text(app):
    """The text of the page in view, as a screen reader reads it: Qt names the web
    document's text objects by their text."""
    texts = []
    for document in find(app, "document web"):
        if not document.getState().contains(pyatspi.STATE_SHOWING):
            continue
        stack = [document]
        while stack:
            node = stack.pop()
            texts.append(node.name or "")
            stack.extend(c for c in (node.getChildAtIndex(i) for i in range(node.childCount)) if c is not None)
    return " ".join(texts)


def search_pages(app, words, expected):
    """Types words into the search field through the accessibility bus, and reads the
    pages found as a screen reader does: each as its title, address and words."""
    press(one(app, "push button", "Arbre"))
    one(app, "text", "Rechercher dans les pages").queryEditableText().setTextContents(words)
    results = one(app, "list", "Pages trouvées")
    return wait_for(f"{expected} pages found for {words!r}",
                    lambda: (lambda names: names if len(names) == expected else None)(
                        [o.name for o in find(results, "list item")]))


def crash(desktop_file):
    """Twenty pages read, then the power goes (SIGKILL). The site then changes every page.
    Started again and brought back, every page is found by its words from the search
    field, and reads as it was read: its tab titled, its text the one it had, from the
    session's folder; the site is asked for nothing. Nothing
    of the killed run is left in the temporary folder, and a normal end then leaves no
    session folder."""
    command = launcher_command(desktop_file)
    links = os.path.join(os.path.dirname(command[0]), "Liens.txt")
    count = 20
    pages = {f"lu{n}.html": page(f"Lu {n}", f"Texte lu numéro {n} et pas un autre.") for n in range(1, count + 1)}
    site = Site(pages)
    sessions = os.path.join(os.environ["XDG_DATA_HOME"], "vimbrel", "sessions")
    try:
        with own_temporary_folder() as left_behind:
            urls = [site.url(name) for name in pages]
            write_entries(links, urls)
            with running(command) as (process, app):
                load_list(app, site, len(urls))
                wait_for("every page's copy named in the journal", lambda: copies_named(sessions) == count)
                kill_tree(process.pid)
                process.wait(timeout=30)
            if left_behind():
                raise Failure(f"left in the temporary folder by the kill: {left_behind()}")
            for name in pages:
                site.pages[name] = page(f"Changée {name}", "Une autre version de la page.")
            asked = sum(site.counts.values())
            # The pages' text on the accessibility bus, as a screen reader asks for it.
            os.environ["QTWEBENGINE_CHROMIUM_FLAGS"] = "--force-renderer-accessibility"
            with running(command) as (process, app):
                label = wait_for("the question", lambda: [o for o in find(app, "label")
                                                         if "ne s'est pas fermé normalement" in o.name])[0]
                dialog = ancestor(label, "dialog", "alert")
                press([b for b in find(dialog or app, "push button")
                       if b.name.replace("&", "") in ("Oui", "Yes")][0])
                read_counters = wait_for("the counters", lambda: counters(app))
                wait_for("every page back as loaded", lambda: read_counters() == (0, 0, count))
                # Found by their words before any of them is shown or loads again.
                search_pages(app, "numero", count)
                seventh = search_pages(app, "\"lu 7\"", 1)[0]
                if not seventh.startswith("Lu 7, ") or "lu7.html" not in seventh or "numéro 7" not in seventh:
                    raise Failure(f"the page found reads {seventh!r}")
                if sum(site.counts.values()) != asked:
                    raise Failure("the site was asked for pages while they were searched")
                print(f"Brought back, all {count} pages found by a word typed into the search field, "
                      f"the site not asked; one reads {seventh!r}", flush=True)
                for n in range(1, count + 1):
                    wait_for(f"the tab of 'Lu {n}' pressed",
                             lambda: press(find(app, "page tab", f"Lu {n}")[0]) or True)
                    wait_for(f"'Lu {n}' reading as it was read",
                             lambda: f"Texte lu numéro {n} et pas" in shown_page_text(app))
                if sum(site.counts.values()) != asked:
                    raise Failure(f"the site was asked {sum(site.counts.values()) - asked} times for pages "
                                  "kept on disk")
                print(f"Killed after {count} pages, the site changed, started again: every page came back "
                      "from disk as it was read, the site asked for nothing", flush=True)
                close_window(process)
                wait_exit(process)
            if glob.glob(os.path.join(sessions, "session-*")):
                raise Failure(f"left in the sessions' folder after a normal end: {os.listdir(sessions)}")
    finally:
        site.close()
        os.environ.pop("QTWEBENGINE_CHROMIUM_FLAGS", None)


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
        dialog = ancestor(label[0], "dialog", "alert")
        press(one(dialog or app, "push button", "OK"))
        wait_exit(process)


def missing(desktop_file, rounds):
    """Started with no links file, many times over: the start-up report is right, and
    the window then always closes."""
    command = launcher_command(desktop_file)
    links = os.path.join(os.path.dirname(command[0]), "Liens.txt")
    if os.path.exists(links):
        os.remove(links)
    for n in range(1, rounds + 1):
        with running(command) as (process, app):
            text = f"Impossible d'ouvrir le fichier {links}."
            label = wait_for("the start-up report", lambda: find(app, "label", text))[0]
            dialog = ancestor(label, "dialog", "alert")
            if dialog is None or dialog.name != "vimbrel":
                raise Failure(f"the report is titled {dialog.name if dialog else None!r}, expected 'vimbrel'")
            press(one(dialog, "push button", "OK"))
            frame = wait_for("the window after the report", lambda: find(app, "list", "Liste permanente"))[0]
            if frame.childCount != 0:
                raise Failure("the permanent list is not empty")
            if one(app, "push button", description="Cliquez avec le bouton droit pour changer la fonction de ce bouton").name:
                raise Failure("the multi-function button has a caption after a failed start")
            close_window(process)
            wait_exit(process)
        if os.path.exists(links):
            os.remove(links)
    print(f"Started {rounds} times with no links file: reported, and closed every time", flush=True)


def select_entry(entry):
    """Selects a list entry as a click on it would."""
    subprocess.run(["xdotool", "mousemove", *map(str, centre(entry)), "click", "1"], check=True, timeout=30)
    wait_for("the entry selected", lambda: entry.getState().contains(pyatspi.STATE_SELECTED))


def double_click(entry):
    subprocess.run(["xdotool", "mousemove", *map(str, centre(entry)), "click", "--repeat", "2", "--delay", "80", "1"],
                   check=True, timeout=30)


def dismiss_report(app, text):
    label = wait_for(f"the report {text!r}", lambda: find(app, "label", text))[0]
    dialog = ancestor(label, "dialog", "alert")
    press(one(dialog or app, "push button", "OK"))
    wait_for("the report gone", lambda: not find(app, "label", text))


def window(desktop_file):
    """What a frameless offscreen window cannot show: the whole frame in the work area
    at start and after "|<<<" and ">>>|", no entry selected after a move, the narrow
    window, and the entry editor's size and its controls' places."""
    command = launcher_command(desktop_file)
    links = os.path.join(os.path.dirname(command[0]), "Liens.txt")
    write_entries(links, ["http://127.0.0.1:9/a.html", "http://127.0.0.1:9/b.html", "http://127.0.0.1:9/c.html"])
    with running(command) as (process, app):
        permanent = one(app, "list", "Liste permanente")
        wait_for("the permanent list read at start", lambda: permanent.childCount == 3)
        wid = window_id(process.pid)
        frame = wait_frame(wid, "the whole frame from the work area's top to its bottom",
                           lambda f, a: f[0] == 0 and f[1] == a[1] and f[3] == a[3])
        print("Frame at start:", frame, "work area:", work_area(), flush=True)
        press(one(app, "push button", ">>>|"))
        frame = wait_frame(wid, "the frame against the work area's right edge", lambda f, a: f[2] == a[2])
        press(one(app, "push button", "|<<<"))
        wait_frame(wid, "the frame against the screen's left edge", lambda f, a: f[0] == 0)
        print("|<<< and >>>| place the whole frame", flush=True)

        # Two moves in a row: the second finds nothing selected.
        provisional = one(app, "list", "Liste provisoire")
        select_entry(permanent.getChildAtIndex(0))
        press(one(app, "push button", "vers liste provisoire"))
        wait_for("the entry moved", lambda: permanent.childCount == 2 and provisional.childCount == 1)
        if any(permanent.getChildAtIndex(i).getState().contains(pyatspi.STATE_SELECTED) for i in range(2)):
            raise Failure("an entry is selected after the move")
        press(one(app, "push button", "vers liste provisoire"))
        dismiss_report(app, "Index de liste hors limites (-1)")
        if permanent.childCount != 2 or provisional.childCount != 1:
            raise Failure("the second move moved an entry")
        print("A second move reports the list-index error and moves nothing", flush=True)

        # The entry editor at its design size; resized, its controls stay where they are.
        double_click(provisional.getChildAtIndex(0))
        editor = wait_for("the entry editor", lambda: [d for d in find(app, "dialog", "fProvisoire_Edit")
                                                       if d.getState().contains(pyatspi.STATE_SHOWING)])[0]
        editor_wid = window_id(process.pid, "fProvisoire_Edit")
        size = wait_for("the editor at 355x179", lambda: (lambda f: f if f and (
            f[2] - f[0], f[3] - f[1]) != (0, 0) else None)(frame_of(editor_wid)))
        client = window_geometry(editor_wid)[2:]
        if client != (355, 179):
            raise Failure(f"the editor opened at {client[0]}x{client[1]}, expected 355x179")
        names = ["Effacer courant", "Leading zero", "Créer", "OK", "Annuler"]

        def places():
            return {n: tuple(o.queryComponent().getExtents(pyatspi.WINDOW_COORDS)[:2])
                    for n in names for o in find(editor, "check box" if n in names[:2] else "push button", n)}
        before = places()
        subprocess.run(["wmctrl", "-i", "-r", editor_wid, "-e", "0,-1,-1,520,260"], check=True, timeout=30)
        wait_for("the editor resized", lambda: window_geometry(editor_wid)[2] == 520)
        after = wait_for("the controls laid out", lambda: places() if len(places()) == len(names) else None)
        if before != after:
            raise Failure(f"controls moved when the editor was resized: {before} -> {after}")
        press(one(editor, "push button", "Annuler"))
        # The dialog is made once and kept hidden between uses.
        wait_for("the editor closed", lambda: not editor.getState().contains(pyatspi.STATE_SHOWING))
        print("The editor opens at 355x179 and its controls keep their places", flush=True)

        # A narrow strip: the right-hand panel and a sliver of the page area.
        subprocess.run(["wmctrl", "-i", "-r", wid, "-e", "0,-1,-1,140,600"], check=True, timeout=30)
        wait_for("the window 140 pixels wide", lambda: window_geometry(wid)[2] == 140)
        panel_button = one(app, "push button", "Coller").queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        frame = frame_of(wid)
        if panel_button.x + panel_button.width > frame[2]:
            raise Failure("the right-hand panel is cut off in the narrow window")
        print("The window narrows to 140 pixels with its panel whole", flush=True)

        close_window(process)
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
        elif len(argv) == 3 and argv[1] == "discard":
            discard(argv[2])
        elif len(argv) == 3 and argv[1] == "outcomes":
            outcomes(argv[2])
        elif len(argv) == 3 and argv[1] == "session":
            session(argv[2])
        elif len(argv) == 3 and argv[1] == "crash":
            crash(argv[2])
        elif len(argv) == 3 and argv[1] == "window":
            window(argv[2])
        elif len(argv) == 4 and argv[1] == "missing":
            missing(argv[2], int(argv[3]))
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
