"""What the scripts that drive the program on an X display share: the desktop check
(desktop_driver.py) and the real-program benchmark (bench/realprogram).

  - waits that poll with a timeout, and fail at once when the process awaited has ended;
  - the program's controls on the accessibility bus, matched by role constants;
  - its windows as the window manager lists them, and their place from xwininfo;
  - process trees read from /proc (no procps needed), and their ends;
  - the links file, as the program writes it.

It is imported from beside the script that uses it: desktop-check.sh copies it into its
temporary folder with the driver, and the benchmark's scripts put scripts/ on their path.
"""

import os
import signal
import socket
import subprocess
import time

import pyatspi

TIMEOUT = 90


class Failure(Exception):
    pass


def process_name(process):
    args = process.args if isinstance(process.args, (list, tuple)) else [process.args]
    return os.path.basename(str(args[0]))


def wait_for(what, probe, timeout=TIMEOUT, process=None, interval=0.25):
    """Polls probe() until it returns something true: neither the accessibility bus nor
    the window manager has an event to block on for every case here. With process, the
    wait fails as soon as that process has ended rather than at its timeout."""
    end = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = probe()
        except Exception as error:  # an object can vanish between two calls
            value, last_error = None, error
        if value:
            return value
        if process is not None and process.poll() is not None:
            raise Failure(f"{process_name(process)} ended (code {process.returncode}) while waiting for {what}")
        if time.monotonic() >= end:
            raise Failure(f"timed out waiting for {what}" + (f" (last error: {last_error})" if last_error else ""))
        time.sleep(interval)


# ---------------------------------------------------------------------------------------
# The accessibility bus

def accessible_env(base=None):
    """An environment in which Qt puts the program on the accessibility bus, and on the X
    display whatever the calling shell had chosen."""
    env = dict(os.environ if base is None else base, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    for name in ("NO_AT_BRIDGE", "QT_ACCESSIBILITY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    return env


# Roles are matched by constant: their names are only text, and change between versions
# of AT-SPI (a push button's became "button"). Callers may still write a name; both
# spellings of a renamed role lead to the same constant, and any other name the installed
# library knows is taken as it spells it.
ROLES = {
    "alert": pyatspi.ROLE_ALERT,
    "button": pyatspi.ROLE_PUSH_BUTTON,
    "check box": pyatspi.ROLE_CHECK_BOX,
    "dialog": pyatspi.ROLE_DIALOG,
    "document web": pyatspi.ROLE_DOCUMENT_WEB,
    "label": pyatspi.ROLE_LABEL,
    "list": pyatspi.ROLE_LIST,
    "page tab": pyatspi.ROLE_PAGE_TAB,
    "password text": pyatspi.ROLE_PASSWORD_TEXT,
    "popup menu": pyatspi.ROLE_POPUP_MENU,
    "push button": pyatspi.ROLE_PUSH_BUTTON,
    "spin button": pyatspi.ROLE_SPIN_BUTTON,
    "table cell": pyatspi.ROLE_TABLE_CELL,
    "text": pyatspi.ROLE_TEXT,
    "tree": pyatspi.ROLE_TREE,
    "tree item": pyatspi.ROLE_TREE_ITEM,
    "tree table": pyatspi.ROLE_TREE_TABLE,
}
for _role, _name in pyatspi.ROLE_NAMES.items():
    ROLES.setdefault(_name, _role)


def role_constant(role):
    """The role constant for a role given by its name or as a constant already."""
    if not isinstance(role, str):
        return role
    if role not in ROLES:
        raise ValueError(f"no accessible role is named {role!r}")
    return ROLES[role]


def has_role(accessible, *roles):
    return accessible.getRole() in {role_constant(r) for r in roles}


def find_application(name, timeout=TIMEOUT, process=None):
    """The program on the bus, once it shows something: it registers before its window exists."""
    def probe():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name and app.childCount > 0:
                return app
        return None
    return wait_for(f"the program '{name}' on the accessibility bus", probe, timeout, process)


def descendants(root):
    stack = [root]
    while stack:
        node = stack.pop()
        yield node
        # The pages' own content is no control of the program's.
        if node.getRole() == pyatspi.ROLE_DOCUMENT_WEB:
            continue
        for i in range(node.childCount - 1, -1, -1):
            child = node.getChildAtIndex(i)
            if child is not None:
                stack.append(child)


def find(root, role, name=None, description=None):
    wanted = role_constant(role)
    return [o for o in descendants(root)
            if o.getRole() == wanted
            and (name is None or o.name == name)
            and (description is None or o.description == description)]


def one(root, role, name=None, description=None):
    found = find(root, role, name, description)
    if len(found) != 1:
        raise Failure(f"expected one {role} {name or description!r}, found {len(found)}")
    return found[0]


def ancestor(accessible, *roles):
    """The nearest object above accessible with one of roles, or None: the dialog a
    report's label sits in, say."""
    node = accessible.parent
    while node is not None and not has_role(node, *roles):
        node = node.parent
    return node


def open_button_of(app, list_caption):
    """The "Ouvrir la liste" button that sits beside the list's caption: two buttons
    have that caption, each in the strip of its own list."""
    for button in find(app, "push button", "Ouvrir la liste"):
        if any(has_role(o, "label") and o.name == list_caption for o in descendants(button.parent)):
            return button
    raise Failure(f"no 'Ouvrir la liste' beside '{list_caption}'")


def centre(accessible):
    """Where a click on the object lands, on the screen."""
    box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x + box.width // 2, box.y + box.height // 2


# ---------------------------------------------------------------------------------------
# X windows

def main_window(pid, title=None, env=None):
    """The process's main window as the window manager lists it, or None while it has
    none: the largest of its windows, so that a report or a dialog is never taken for
    it; or the one with the title given."""
    out = subprocess.run(["wmctrl", "-l", "-p", "-G"], capture_output=True, text=True, env=env, timeout=30).stdout
    best = None
    for line in out.splitlines():
        fields = line.split(None, 8)
        if len(fields) < 8 or fields[2] != str(pid):
            continue
        if title is not None:
            if (fields[8] if len(fields) > 8 else "") == title:
                return fields[0]
            continue
        area = int(fields[5]) * int(fields[6])
        if best is None or area > best[0]:
            best = (area, fields[0])
    return best[1] if best else None


def window_geometry(wid, env=None):
    """The window's inside, frame left out, as (x, y, width, height) on the screen."""
    info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True, env=env, timeout=30).stdout
    values = {}
    for line in info.splitlines():
        key, _, value = line.partition(":")
        values[key.strip()] = value.strip()
    return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
            int(values["Width"]), int(values["Height"]))


def retype(x, y, text, env=None):
    """As a user changes a field: a click in it, all of it selected, the new text typed."""
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1",
                    "key", "ctrl+a", "type", str(text)], env=env, check=True, timeout=30)


# ---------------------------------------------------------------------------------------
# Processes

def process_stats():
    """Every process's state, parent, session and CPU ticks, read once from /proc; one
    that ends while the list is read is left out."""
    stats = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                data = f.read()
        except OSError:
            continue
        try:
            # The command name is in parentheses and may hold spaces or parentheses.
            fields = data[data.rindex(")") + 2:].split()
            # CPU time with that of the children it has reaped (an engine process gone mid-run).
            stats[int(name)] = {"state": fields[0], "ppid": int(fields[1]), "sid": int(fields[3]),
                                "ticks": int(fields[11]) + int(fields[12]),
                                "all_ticks": sum(int(f) for f in fields[11:15])}
        except (ValueError, IndexError):
            pass
    return stats


def process_tree(roots, stats=None):
    """The roots and every process below them, {pid: its stats}; zombies, already gone
    but for their exit code, are left out."""
    stats = process_stats() if stats is None else stats
    children = {}
    for pid, s in stats.items():
        children.setdefault(s["ppid"], []).append(pid)
    found, stack = set(), [pid for pid in roots if pid in stats]
    while stack:
        pid = stack.pop()
        if pid not in found:
            found.add(pid)
            stack.extend(children.get(pid, []))
    return {pid: stats[pid] for pid in found if stats[pid]["state"] != "Z"}


def kill_tree(pid):
    """SIGKILL to a process and every process under it at once, as when the power goes."""
    for member in process_tree([pid]):
        try:
            os.kill(member, signal.SIGKILL)
        except OSError:
            pass


def kill_group(process):
    """Ends a process started in a session of its own, with whatever else runs in it."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    process.wait()


def free_port():
    """A loopback port nobody listens on, for a moment at least."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---------------------------------------------------------------------------------------
# The links file: one address a line, each ended by CR LF, as the program writes it.

def read_entries(path):
    with open(path, "rb") as f:
        return [line for line in f.read().split(b"\r\n") if line]


def write_entries(path, entries):
    with open(path, "wb") as f:
        f.write(b"".join(e.encode() + b"\r\n" for e in entries))
