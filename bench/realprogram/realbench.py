#!/usr/bin/python3
"""Times the real program as a user runs it, next to a real browser, in one interleaved run.

The program is started from a folder of its own with a Liens.txt of N addresses, on a
virtual display with a window manager; "Ouvrir la liste" of the permanent list is clicked
with the mouse, and the run ends at the program's beep. Chromium opens the same addresses
through its DevTools protocol, at most L tabs loading at once, each kept open. Both read
the pages from nginx on 127.0.0.1. For each run: the wall time and the peak Pss of the
whole process tree.

  realbench.py [PROGRAM] [--cases CASE,...] [--rounds R] [--limit L] [--also PATH]
               [--bench-load [PATH]] [--no-chromium] [--inspect] [--keep]

CASE is small:N (N pages of about 330 bytes written here), docs:N or docs:all (the Python
library reference's pages from python3-doc, the first N by name), either followed by @H
(the pages spread over H hosts, 127.0.0.2 to 127.0.0.(H+1), each a site of its own; at most
30) and by +a11y: the program started with --webEngineArgs --force-renderer-accessibility
(and chromium with --force-renderer-accessibility). PROGRAM defaults to build/vimbrel.

The bare loader (build/bench/bare_loader, --bare PATH to name another, --no-bare to leave
it out) loads the same pages at the same limit through Qt WebEngine alone: the engine's
floor, which every other variant is also set against.

--inspect opens the program's engine to DevTools on a loopback port and, once a run has
beeped, asks every page still alive in it how it is laid out (its viewport, its document's
height, its visibility) and prints a tally: what the engine does with pages nobody sees.
"""

import argparse
import ctypes
import glob
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from collections import deque

import websocket

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
# What the desktop check and this harness share.
sys.path.insert(0, os.path.join(ROOT, "scripts"))
from vimbrel_desktop import (Failure, accessible_env, free_port, kill_group, main_window,  # noqa: E402
                             process_stats, process_tree, retype, wait_for, window_geometry, write_entries)

DOCS = "/usr/share/doc/python3/html"
CHROMIUM = "/usr/lib/chromium/chromium"
DEFAULT_LIMIT = 5  # the program's own, in its field at start
DEFAULT_CASES = "small:100,small:2000,docs:100,docs:all,docs:300@30,small:300@30,docs:100+a11y,docs:all+a11y"
# Hosts a case may spread its pages over (127.0.0.2 and on); nginx listens on them all.
MAX_HOSTS = 30


def log(*args):
    print(*args, flush=True)


# ---------------------------------------------------------------------------------------
# Cases and pages

class Case:
    def __init__(self, text):
        pages, _, flag = text.partition("+")
        if flag not in ("", "a11y"):
            raise argparse.ArgumentTypeError(f"unknown case suffix in {text!r}")
        pages, _, hosts = pages.partition("@")
        if hosts and not (hosts.isdigit() and 1 <= int(hosts) <= MAX_HOSTS):
            raise argparse.ArgumentTypeError(f"{text!r}: the hosts after @ are 1 to {MAX_HOSTS}")
        self.hosts = int(hosts) if hosts else 1
        kind, _, count = pages.partition(":")
        if kind not in ("small", "docs") or not (count.isdigit() or (kind == "docs" and count == "all")):
            raise argparse.ArgumentTypeError(f"not a case: {text!r} (small:N, docs:N or docs:all)")
        self.text, self.kind, self.a11y = text, kind, flag == "a11y"
        self.count = None if count == "all" else int(count)

    def paths(self):
        """The pages' paths on the server, in the order the lists give them."""
        if self.kind == "small":
            return [f"/small/p{i:04d}.html" for i in range(self.count)]
        names = sorted(os.path.basename(p) for p in glob.glob(os.path.join(DOCS, "library", "*.html")))
        if self.count is not None:
            if self.count > len(names):
                raise Failure(f"{self.text}: python3-doc has only {len(names)} library pages")
            names = names[:self.count]
        return [f"/docs/library/{name}" for name in names]

    def host(self, index):
        """The host the page at index is asked from: 127.0.0.1, or with @H one of
        127.0.0.2 to 127.0.0.(H+1) in turn, each a site of its own to a browser."""
        return "127.0.0.1" if self.hosts == 1 else f"127.0.0.{2 + index % self.hosts}"


def write_small_pages(folder, count):
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        # Links to pages further on, so that the set is one web, as a site's pages are.
        links = "".join(f'<li><a href="p{(i + d) % count:04d}.html">Page {(i + d) % count}</a></li>'
                        for d in (1, 7, 31, 53))
        with open(os.path.join(folder, f"p{i:04d}.html"), "w", encoding="utf-8") as f:
            f.write(f'<!DOCTYPE html>\n<html lang="fr"><head><meta charset="utf-8"><title>Page {i}</title></head>\n'
                    f'<body><h1>Page {i}</h1>\n<p>Une petite page de lecture.</p>\n<ul>{links}</ul>\n</body></html>\n')


# ---------------------------------------------------------------------------------------
# Process trees

# Every process this harness starts itself; anything else whose parent is the harness is
# an orphan it adopted (see adopt_orphans) and belongs to the run in progress.
SPAWNED = set()


def spawn(command, **kwargs):
    process = subprocess.Popen(command, start_new_session=True, **kwargs)
    SPAWNED.add(process.pid)
    return process


def adopt_orphans():
    """Chromium starts its crash handler in a session of its own and lets its parent
    go: the handler would end up under init, out of sight. As a subreaper the harness
    gets it instead, and counts it with the run."""
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_CHILD_SUBREAPER = 36
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def orphans(stats):
    """Processes the harness adopted. Short commands it runs itself (xdotool...) share
    its session and are not counted."""
    me, my_sid = os.getpid(), os.getsid(0)
    return [pid for pid, s in stats.items() if s["ppid"] == me and s["sid"] != my_sid and pid not in SPAWNED]


def tree(root):
    """The root and every process below it, whatever else runs in its session, and the
    orphans adopted meanwhile, with theirs."""
    stats = process_stats()
    if root not in stats:
        return {}
    session = [pid for pid, s in stats.items() if s["sid"] == root]
    return process_tree([root] + orphans(stats) + session, stats)


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def process_kind(pid, stats):
    """What a process of the tree is: the engine's processes say so with --type=...,
    except the renderers a zygote forks, which keep their zygote's command line (a
    zygote's child is a renderer); chromium's crash handler by name; the rest is a
    variant's own main process."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            arguments = f.read().split(b"\0")
    except OSError:
        return "gone"
    for argument in arguments:
        if argument.startswith(b"--type="):
            kind = argument[len(b"--type="):].decode("utf-8", "replace")
            parent = stats.get(pid, {}).get("ppid")
            if kind == "zygote" and parent in stats and process_kind_line(parent) == b"zygote":
                return "renderer"
            if kind == "utility":
                for other in arguments:
                    if other.startswith(b"--utility-sub-type="):
                        return "utility:" + other.split(b".")[-1].decode("utf-8", "replace")
            return kind
    if arguments and b"crashpad" in arguments[0]:
        return "crashpad"
    return "main"


def process_kind_line(pid):
    """The --type= of a process's command line, or b"" for none."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            for argument in f.read().split(b"\0"):
                if argument.startswith(b"--type="):
                    return argument[len(b"--type="):]
    except OSError:
        pass
    return b""


class PeakPss:
    """Samples the tree's Pss about once a second (smaps_rollup costs the kernel time in
    proportion to what is mapped, so not more often) and once more at the end."""

    def __init__(self, root, interval=1.0):
        self.root, self.interval = root, interval
        self.peak, self.peak_processes, self.samples = 0, 0, 0
        # At the peak: Pss by kind of process (main, renderer, zygote, gpu-process...).
        self.split = {}
        self.first_ticks = self.last_ticks = None
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.loop, daemon=True)

    def sample(self):
        pids = tree(self.root)
        ticks = sum(s["all_ticks"] for s in pids.values())
        if self.first_ticks is None:
            self.first_ticks = ticks
        self.last_ticks = ticks
        each = {pid: pss_kib(pid) for pid in pids}
        total = sum(each.values())
        self.samples += 1
        if total > self.peak:
            self.peak, self.peak_processes = total, len(pids)
            split = {}
            for pid, kib in each.items():
                kind = process_kind(pid, pids)
                count, held = split.get(kind, (0, 0))
                split[kind] = (count + 1, held + kib)
            self.split = split
        return pids

    def loop(self):
        while not self.stopping.is_set():
            self.sample()
            self.stopping.wait(self.interval)

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        self.stopping.set()
        self.thread.join()
        return self.sample()

    def cpu_seconds(self):
        """CPU time the tree used between the first sample and the last one."""
        return (self.last_ticks - self.first_ticks) / os.sysconf("SC_CLK_TCK")


def wait_settled(root, what, quiet_ticks=3, span=0.6, timeout=30.0, extra=None):
    """Waits until the tree has used almost no CPU for a moment (start-up done), and
    extra() (if given) has stayed the same over that moment."""
    end = time.monotonic() + timeout
    history = deque()
    while time.monotonic() < end:
        procs = tree(root)
        if not procs:
            raise Failure(f"{what} ended while starting")
        now = time.monotonic()
        history.append((now, sum(p["ticks"] for p in procs.values()), extra() if extra else None))
        while history and now - history[0][0] > span:
            history.popleft()
        if now - history[0][0] >= span * 0.6 and len(history) > 1:
            first, last = history[0], history[-1]
            if last[1] - first[1] <= quiet_ticks and first[2] == last[2]:
                return
        time.sleep(0.1)
    log(f"  (warning: {what} did not settle within {timeout:.0f} s; going on)")


def kill_session(process):
    """Ends the process, its session and the orphans adopted during its run, and waits
    until none of them is left."""
    kill_group(process)
    SPAWNED.discard(process.pid)
    end_orphans(process.pid)


def end_orphans(sid=None):
    end = time.monotonic() + 10
    while time.monotonic() < end:
        stats = process_stats()
        left = [pid for pid, s in stats.items() if sid is not None and s["sid"] == sid and s["state"] != "Z"]
        me = os.getpid()
        for pid, s in stats.items():
            # Helpers of short commands (the calibration's buses) end as zombies here.
            if s["ppid"] == me and s["state"] == "Z" and pid not in SPAWNED:
                try:
                    os.waitpid(pid, os.WNOHANG)
                except ChildProcessError:
                    pass
        for pid in orphans(stats):
            try:
                if stats[pid]["state"] == "Z":
                    os.waitpid(pid, os.WNOHANG)
                else:
                    left.append(pid)
                    os.kill(pid, signal.SIGKILL)
            except (ChildProcessError, ProcessLookupError):
                pass
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if not left:
            return
        time.sleep(0.1)


# ---------------------------------------------------------------------------------------
# The world: server, display, bell

class Nginx:
    def __init__(self, work, site):
        self.port = free_port()
        self.log_path = os.path.join(work, "access.log")
        temp = os.path.join(work, "nginx-temp")
        os.makedirs(temp, exist_ok=True)
        conf = os.path.join(work, "nginx.conf")
        extra_listen = "\n".join(f"        listen 127.0.0.{2 + h}:{self.port};" for h in range(MAX_HOSTS))
        with open(conf, "w") as f:
            f.write(f"""daemon off;
user root;
worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log;
events {{ worker_connections 4096; }}
http {{
    include /etc/nginx/mime.types;
    log_format timed '$msec $status $request_uri $body_bytes_sent';
    access_log {self.log_path} timed;
    client_body_temp_path {temp}/body;
    proxy_temp_path {temp}/proxy;
    fastcgi_temp_path {temp}/fastcgi;
    uwsgi_temp_path {temp}/uwsgi;
    scgi_temp_path {temp}/scgi;
    sendfile on;
    keepalive_requests 100000;
    server {{
        listen 127.0.0.1:{self.port};
{extra_listen}
        root {site};
        location /docs/ {{ alias {DOCS}/; }}
    }}
}}
""")
        self.process = spawn(["nginx", "-c", conf, "-e", f"{work}/nginx-error.log"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(f"nginx on 127.0.0.1:{self.port} (see {work}/nginx-error.log)",
                 lambda: socket.create_connection(("127.0.0.1", self.port), timeout=1).close() or True,
                 10, self.process, interval=0.05)

    def url(self, path, host="127.0.0.1"):
        return f"http://{host}:{self.port}{path}"

    def offset(self):
        return os.path.getsize(self.log_path)

    def requests(self, since):
        """(epoch time, status, path) of the requests logged after the offset since."""
        with open(self.log_path, "rb") as f:
            f.seek(since)
            lines = f.read().decode("utf-8", "replace").splitlines()
        out = []
        for line in lines:
            parts = line.split()
            if len(parts) >= 3:
                out.append((float(parts[0]), parts[1], parts[2]))
        return out

    def stop(self):
        kill_session(self.process)


class Display:
    def __init__(self, work, bellwatch):
        read, write = os.pipe()
        self.xvfb = spawn(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                          pass_fds=(write,), stdout=subprocess.DEVNULL,
                          stderr=open(os.path.join(work, "xvfb.log"), "w"))
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            raise Failure(f"Xvfb did not start: see {work}/xvfb.log")
        self.name = f":{number}"
        env = dict(os.environ, DISPLAY=self.name)
        self.wm = spawn(["openbox"], env=env, stdout=subprocess.DEVNULL,
                        stderr=open(os.path.join(work, "openbox.log"), "w"))
        wait_for("the window manager", lambda: subprocess.run(["wmctrl", "-m"], env=env, capture_output=True,
                                                              timeout=30).returncode == 0,
                 10, self.wm, interval=0.1)
        self.bells, self.bell_seen = [], threading.Condition()
        self.watch = spawn([bellwatch], env=env, stdout=subprocess.PIPE, text=True)
        if self.watch.stdout.readline().strip() != "ready":
            raise Failure("the bell watcher did not start")
        threading.Thread(target=self.read_bells, daemon=True).start()

    def read_bells(self):
        for line in self.watch.stdout:
            with self.bell_seen:
                self.bells.append(float(line))
                self.bell_seen.notify_all()

    def wait_bell(self, after, timeout, alive):
        end = time.monotonic() + timeout
        with self.bell_seen:
            while True:
                rung = [t for t in self.bells if t > after]
                if rung:
                    return rung[0]
                left = end - time.monotonic()
                if left <= 0 or not alive():
                    return None
                self.bell_seen.wait(min(left, 1.0))

    def env(self):
        return {"DISPLAY": self.name}

    def stop(self):
        for p in (self.watch, self.wm, self.xvfb):
            kill_session(p)


# ---------------------------------------------------------------------------------------
# Variants

def program_env(display, home):
    # Each run ends with the program killed, which leaves its session's journal behind: a
    # fresh data folder a run keeps the next start from asking to bring that session back.
    data = tempfile.mkdtemp(prefix="data-", dir=home)
    env = dict(os.environ, **display.env(), HOME=home, XDG_DATA_HOME=data, QT_QPA_PLATFORM="xcb",
               # Accessibility off, as on most desktops: no bridge, no bus to find one on.
               NO_AT_BRIDGE="1", QT_ACCESSIBILITY="0")
    for name in ("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    if os.getuid() == 0:
        env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
    return env


def inspect_pages(port):
    """A tally of the program's pages, read through its DevTools port: the viewport each
    live one is laid out in, its visibility, and its document's height."""
    import urllib.request
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=10) as answer:
        targets = [t for t in json.load(answer) if t.get("type") == "page" and "webSocketDebuggerUrl" in t]
    layouts, heights = {}, []
    for target in targets:
        try:
            ws = websocket.create_connection(target["webSocketDebuggerUrl"], timeout=10)
        except (OSError, websocket.WebSocketException):
            continue  # let go since the list was read
        try:
            ws.send(json.dumps({"id": 1, "method": "Runtime.evaluate", "params": {
                "expression": "[innerWidth, innerHeight, document.visibilityState,"
                              " document.documentElement ? document.documentElement.scrollHeight : 0]",
                "returnByValue": True}}))
            while (message := json.loads(ws.recv())).get("id") != 1:
                pass
        finally:
            ws.close()
        value = message.get("result", {}).get("result", {}).get("value")
        if not value:
            continue
        key = f"{value[0]}x{value[1]} {value[2]}"
        layouts[key] = layouts.get(key, 0) + 1
        heights.append(value[3])
    tally = ", ".join(f"{n} laid out at {k}" for k, n in sorted(layouts.items(), key=lambda kv: -kv[1]))
    height = f"; document height median {statistics.median(heights):.0f} px" if heights else ""
    # A page let go is still listed, but has no document to answer with.
    return f"{len(targets)} pages listed, {len(heights)} answered: {tally or '-'}{height}"


def prepare_folder(work, executable, urls):
    folder = tempfile.mkdtemp(prefix="run.", dir=work)
    shutil.copy2(executable, folder)
    manual = os.path.join(os.path.dirname(executable), "vimbrel.HTML")
    if os.path.exists(manual):
        shutil.copy2(manual, folder)
    write_entries(os.path.join(folder, "Liens.txt"), urls)
    return folder, os.path.join(folder, os.path.basename(executable))


class Program:
    """The real program, clicked as a user clicks it."""

    def __init__(self, label, executable, bench):
        self.label, self.executable, self.bench = label, os.path.abspath(executable), bench
        if not os.access(self.executable, os.X_OK):
            raise Failure(f"{executable} is not an executable")
        self.place = None

    def calibrate(self):
        bench = self.bench
        folder, exe = prepare_folder(bench.work, self.executable, [bench.nginx.url("/small/p0000.html")])
        env = accessible_env(program_env(bench.display, bench.home))
        # The field is typed into only where the limit is not the program's own default.
        limit = ["--limit", str(bench.limit)] if bench.limit != DEFAULT_LIMIT else []
        out = subprocess.run(["dbus-run-session", "--", "/usr/bin/python3", os.path.join(HERE, "locate_button.py")]
                             + limit + [folder, exe], capture_output=True, text=True, env=env, timeout=180)
        shutil.rmtree(folder, ignore_errors=True)
        # The accessibility bus's daemons outlive the session bus that started them.
        end_orphans()
        lines = [l for l in out.stdout.splitlines() if l.startswith("{")]
        if out.returncode != 0 or not lines:
            raise Failure(f"could not find the button of {self.label}: {out.stderr.strip()[-2000:]}")
        self.place = json.loads(lines[-1])
        log(f"{self.label}: 'Ouvrir la liste' (permanent list) at {self.place['from_right']} px from the "
            f"window's right edge, {self.place['from_top']} px from its top (window "
            f"{self.place['width']}x{self.place['height']})")
        if "limit_read" in self.place:
            log(f"{self.label}: typed {bench.limit} into 'pages à la fois', read back {self.place['limit_read']!r}")

    def run(self, case, urls, timeout):
        bench = self.bench
        folder, exe = prepare_folder(bench.work, self.executable, urls)
        env = program_env(bench.display, bench.home)
        if bench.inspect:
            devtools = free_port()
            env["QTWEBENGINE_REMOTE_DEBUGGING"] = f"127.0.0.1:{devtools}"
        command = [exe] + (["--webEngineArgs", "--force-renderer-accessibility"] if case.a11y else [])
        logfile = open(os.path.join(folder, "program.log"), "w")
        process = spawn(command, cwd=folder, env=env, stdout=logfile, stderr=logfile)
        failed = True
        try:
            xenv = dict(os.environ, **bench.display.env())
            wid = wait_for(f"the window of {self.label} (see {folder})", lambda: main_window(process.pid, env=xenv),
                           60, process, interval=0.1)
            wait_settled(process.pid, self.label, extra=lambda: window_geometry(wid, xenv))
            x, y, w, h = window_geometry(wid, xenv)
            if (w, h) != (self.place["width"], self.place["height"]):
                log(f"  (note: window {w}x{h}, calibrated at {self.place['width']}x{self.place['height']})")
            if bench.limit != DEFAULT_LIMIT:
                retype(x + w - self.place["limit_from_right"], y + self.place["limit_from_top"], bench.limit, xenv)
            cx, cy = x + w - self.place["from_right"], y + self.place["from_top"]
            subprocess.run(["xdotool", "mousemove", "--sync", str(cx), str(cy)], env=xenv, check=True)
            since = bench.nginx.offset()
            memory = PeakPss(process.pid)
            memory.start()
            wall0 = time.time()
            start = time.monotonic()
            subprocess.run(["xdotool", "click", "1"], env=xenv, check=True)
            bell = bench.display.wait_bell(start, timeout, lambda: process.poll() is None)
            memory.stop()
            if bell is None:
                if process.poll() is not None:
                    raise Failure(f"{self.label} ended (code {process.returncode}) before its beep; see {folder}")
                raise Failure(f"{self.label}: no beep within {timeout:.0f} s of the click; see {folder}")
            result = {"time": bell - start, "pss": memory.peak, "split": memory.split, "procs": memory.peak_processes,
                      "samples": memory.samples, "wall0": wall0,
                      "cpu": memory.cpu_seconds()}
            result["log"] = (since, wall0, wall0 + result["time"])
            if bench.inspect:
                log(f"  {self.label} after its beep: {inspect_pages(devtools)}")
            failed = False
            return result
        finally:
            kill_session(process)
            logfile.close()
            # A failed run's folder (its log) is left to read.
            if not bench.keep and not failed:
                shutil.rmtree(folder, ignore_errors=True)


class Chromium:
    label = "chromium"

    def __init__(self, bench):
        self.bench = bench

    def run(self, case, urls, timeout):
        bench = self.bench
        profile = tempfile.mkdtemp(prefix="chromium.", dir=bench.work)
        command = [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   "--process-per-site", "--remote-debugging-port=0", f"--user-data-dir={profile}"]
        if case.a11y:
            command.append("--force-renderer-accessibility")
        command.append("about:blank")
        logfile = open(profile + ".log", "w")
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        process = spawn(command, env=env, stdout=logfile, stderr=logfile)
        ws = None
        try:
            port_file = os.path.join(profile, "DevToolsActivePort")

            def port_and_path():
                with open(port_file) as f:
                    lines = f.read().split("\n")
                return lines if len(lines) >= 2 and lines[1] else None
            lines = wait_for("chromium's DevTools port", port_and_path, 60, process, interval=0.05)
            ws = websocket.create_connection(f"ws://127.0.0.1:{lines[0].strip()}{lines[1].strip()}",
                                             suppress_origin=True, timeout=timeout)
            wait_settled(process.pid, "chromium")
            since = bench.nginx.offset()
            memory = PeakPss(process.pid)
            memory.start()
            wall0 = time.time()
            start, last = self.load(ws, urls, bench.limit, timeout)
            memory.stop()
            result = {"time": last - start, "pss": memory.peak, "split": memory.split, "procs": memory.peak_processes,
                      "samples": memory.samples, "wall0": wall0,
                      "cpu": memory.cpu_seconds()}
            result["log"] = (since, wall0, wall0 + result["time"])
            return result
        finally:
            if ws is not None:
                ws.close()
            kill_session(process)
            logfile.close()
            if not bench.keep:
                shutil.rmtree(profile, ignore_errors=True)

    @staticmethod
    def load(ws, urls, limit, timeout):
        """Opens every address in a tab of its own, at most limit tabs not yet loaded at a
        time; returns the monotonic times of the first open and of the last load.

        A tab is made with its address, then attached to: a page from loopback may have
        loaded by then, and the page's own record of its load end says so. Listening
        first from a blank tab would cost Chromium a renderer process per tab (a blank
        page belongs to no site), which is the harness's cost, not the browser's."""
        next_id = 0
        waiting = {}      # command id -> (tab, what the answer is to)
        sessions = {}     # session id -> tab
        pending = deque(urls)
        counts = {"unloaded": 0, "loaded": 0}
        last = None
        # The page reports its load end on the wall clock.
        wall_to_monotonic = time.monotonic() - time.time()

        def send(method, params, tab, step, session=None):
            nonlocal next_id
            next_id += 1
            message = {"id": next_id, "method": method, "params": params}
            if session:
                message["sessionId"] = session
            waiting[next_id] = (tab, step)
            ws.send(json.dumps(message))

        def open_more():
            while pending and counts["unloaded"] < limit:
                tab = {"url": pending.popleft(), "session": None, "committed": False, "done": False}
                counts["unloaded"] += 1
                send("Target.createTarget", {"url": tab["url"]}, tab, "created")

        def loaded(tab, when):
            nonlocal last
            tab["done"] = True
            counts["loaded"] += 1
            counts["unloaded"] -= 1
            last = when if last is None else max(last, when)
            # The tab stays open; only the harness stops listening to it.
            send("Target.detachFromTarget", {"sessionId": tab["session"]}, tab, "detached")
            open_more()

        start = time.monotonic()
        open_more()
        deadline = start + timeout
        while counts["loaded"] < len(urls):
            if time.monotonic() > deadline:
                raise Failure(f"chromium: {counts['loaded']} of {len(urls)} pages loaded after {timeout:.0f} s")
            message = json.loads(ws.recv())
            if "id" in message:
                tab, step = waiting.pop(message["id"])
                if "error" in message:
                    if step == "detached":
                        continue
                    raise Failure(f"chromium: {step}: {message['error']}")
                result = message["result"]
                if step == "created":
                    send("Target.attachToTarget", {"targetId": result["targetId"], "flatten": True}, tab, "attached")
                elif step == "attached":
                    tab["session"] = result["sessionId"]
                    sessions[tab["session"]] = tab
                    send("Page.enable", {}, tab, "enabled", tab["session"])
                    # Answered after Page.enable has taken effect: a load not yet recorded
                    # by then will be reported as an event.
                    send("Runtime.evaluate", {"expression": "[location.href, performance.timing.loadEventEnd]",
                                              "returnByValue": True}, tab, "checked", tab["session"])
                elif step == "checked" and not tab["done"]:
                    href, load_end = result["result"]["value"]
                    if href != "about:blank":
                        tab["committed"] = True
                        if load_end > 0:
                            loaded(tab, load_end / 1000.0 + wall_to_monotonic)
                continue
            tab = sessions.get(message.get("sessionId"))
            if tab is None or tab["done"]:
                continue
            method = message.get("method")
            if method == "Page.frameNavigated":
                frame = message["params"]["frame"]
                # The tab's first, empty document is no page of the list.
                if "parentId" not in frame and frame.get("url") != "about:blank":
                    tab["committed"] = True
            elif method == "Page.loadEventFired" and tab["committed"]:
                loaded(tab, time.monotonic())
        return start, last


class BenchLoad:
    """The offscreen benchmark: the real window and engine without a display or a click;
    it serves its own pages and times itself from "Ouvrir la liste" to the beep."""

    label = "bench_load"

    def __init__(self, executable, bench):
        self.executable, self.bench = os.path.abspath(executable), bench
        if not os.access(self.executable, os.X_OK):
            raise Failure(f"{executable} is not an executable")

    def run(self, case, urls, timeout):
        if case.kind != "small":
            return None
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=self.bench.home)
        env.pop("DISPLAY", None)
        if os.getuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        command = [self.executable, str(len(urls)), str(self.bench.limit)]
        if case.a11y:
            command += ["--webEngineArgs", "--force-renderer-accessibility"]
        process = spawn(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        memory = PeakPss(process.pid).start()
        try:
            out, _ = process.communicate(timeout=timeout + 60)
        finally:
            memory.stop()
            kill_session(process)
        found = re.search(r"loaded (\d+) in ([\d.]+) s", out)
        own = re.search(r"peak Pss of the process tree: ([\d.]+) MB", out)
        cpu = re.search(r"CPU time: ([\d.]+) s in all", out)
        if not found or int(found.group(1)) != len(urls):
            raise Failure(f"bench_load: unexpected output: {out.strip()[-500:]}")
        return {"time": float(found.group(2)), "pss": memory.peak, "split": memory.split, "procs": memory.peak_processes,
                "samples": memory.samples, "own_pss_mb": float(own.group(1)) if own else None,
                "own_cpu": float(cpu.group(1)) if cpu else None}


class BareLoader:
    """Qt WebEngine alone (see bare_loader's own comment): the same pages at the same
    limit, started as the program starts the engine, with its profile's settings, with
    no window; it times itself from the first load asked to the last one finished."""

    label = "bare"

    def __init__(self, executable, bench, views=False):
        self.executable, self.bench, self.views = os.path.abspath(executable), bench, views
        if views:
            self.label = "bare+views"
        if not os.access(self.executable, os.X_OK):
            raise Failure(f"{executable} is not an executable (build with -DVIMBREL_BENCH=ON)")

    def run(self, case, urls, timeout):
        addresses = os.path.join(self.bench.work, "bare-addresses.txt")
        with open(addresses, "w") as f:
            f.write("\n".join(urls) + "\n")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=self.bench.home,
                   XDG_DATA_HOME=tempfile.mkdtemp(prefix="data-", dir=self.bench.home), NO_AT_BRIDGE="1")
        env.pop("DISPLAY", None)
        if os.getuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        command = [self.executable, addresses, str(self.bench.limit)]
        if self.views:
            command.append("--views")
        if case.a11y:
            command += ["--webEngineArgs", "--force-renderer-accessibility"]
        offset = self.bench.nginx.offset()
        started = time.time()
        process = spawn(command, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                        stderr=subprocess.DEVNULL, text=True)
        memory = PeakPss(process.pid).start()
        line = []
        reader = threading.Thread(target=lambda: line.append(process.stdout.readline()), daemon=True)
        reader.start()
        try:
            reader.join(timeout + 60)
            # Every page still held: the last sample is taken before the loader is let go.
            memory.stop()
            ended = time.time()
        finally:
            kill_session(process)
        found = re.search(r"loaded (\d+) in ([\d.]+) s", line[0] if line else "")
        if not found or int(found.group(1)) != len(urls):
            raise Failure(f"bare loader: unexpected output: {line[0].strip() if line else 'nothing'}")
        return {"time": float(found.group(2)), "pss": memory.peak, "split": memory.split, "procs": memory.peak_processes,
                "samples": memory.samples, "cpu": memory.cpu_seconds(), "log": (offset, started, ended)}


# ---------------------------------------------------------------------------------------
# The run

def request_pacing(nginx, result, paths):
    """What nginx saw of one run: requests per second, and how the pages' own documents
    were spread over the run (a long gap is time the reader spent elsewhere)."""
    since, t0, t1 = result["log"]
    requests = [r for r in nginx.requests(since) if t0 - 0.05 <= r[0] <= t1 + 0.05]
    wanted = set(paths)
    documents = sorted(t for t, status, path in requests if path in wanted)
    failed = [path for _, status, path in requests if not status.startswith(("2", "3"))]
    info = {"requests": len(requests), "documents": len({p for _, _, p in requests if p in wanted}),
            "favicons": sum(1 for path in failed if path == "/favicon.ico"),
            "errors": sum(1 for path in failed if path != "/favicon.ico")}
    if requests:
        span = max(requests[-1][0] - t0, 1e-3)
        info["rate"] = len(requests) / span
    if documents:
        info["first"] = documents[0] - t0
        info["tail"] = t1 - documents[-1]
        gaps = [b - a for a, b in zip(documents, documents[1:])]
        if gaps:
            info["gap_median"] = statistics.median(gaps)
            info["gap_max"] = max(gaps)
            # Pauses between two documents asked for: time the reader spent on other work.
            long_gaps = [g for g in gaps if g >= 0.05]
            info["pauses"] = (len(long_gaps), sum(long_gaps))
    return info


def fmt_run(variant, result, pacing):
    text = f"{variant:<12} {result['time']:8.2f} s {result['pss'] / 1024:8.0f} MB  ({result['procs']} processes"
    if "cpu" in result:
        text += f", CPU {result['cpu']:.2f} s"
    if "own_pss_mb" in result and result["own_pss_mb"] is not None:
        text += f", its own peak {result['own_pss_mb']:.0f} MB"
    if result.get("own_cpu") is not None:
        text += f", CPU {result['own_cpu']:.2f} s by its own count from its start"
    text += ")"
    if result.get("split"):
        parts = sorted(result["split"].items(), key=lambda item: -item[1][1])
        text += "  at the peak: " + ", ".join(f"{kind} {kib / 1024:.0f} MB" + (f" ({count})" if count > 1 else "")
                                             for kind, (count, kib) in parts)
    if pacing:
        text += (f"  nginx: {pacing['requests']} requests, {pacing.get('rate', 0):.0f}/s, "
                 f"{pacing['documents']} pages")
        if pacing["errors"]:
            text += f", {pacing['errors']} failed"
        if pacing["favicons"]:
            text += f" (+{pacing['favicons']} favicon.ico not found)"
        if "first" in pacing:
            text += f"; first page {pacing['first'] * 1000:.0f} ms after start"
        if "gap_median" in pacing:
            text += (f", between pages {pacing['gap_median'] * 1000:.1f} ms median, "
                     f"{pacing['gap_max'] * 1000:.0f} ms longest, {pacing['pauses'][0]} pauses of 50 ms or more "
                 f"({pacing['pauses'][1]:.2f} s in all)")
        if "tail" in pacing:
            text += f", last page to end {pacing['tail'] * 1000:.0f} ms"
    return text


def summary(case, results, order, rounds, limit):
    log(f"\n== {case.text}: {rounds} round(s), at most {limit} pages loading at once")
    log(f"{'variant':<12} {'time s: median [min-max]':<28} {'peak Pss MB: median [min-max]':<32} "
        f"{'time/chromium':>13} {'Pss/chromium':>13} {'time/bare':>10} {'Pss/bare':>9}")
    base = results.get("chromium")
    bare = results.get("bare")
    for variant in order:
        runs = results.get(variant)
        if not runs:
            log(f"{variant:<12} n/a")
            continue
        times = [r["time"] for r in runs]
        pss = [r["pss"] / 1024 for r in runs]
        t = f"{statistics.median(times):.2f} [{min(times):.2f}-{max(times):.2f}]"
        p = f"{statistics.median(pss):.0f} [{min(pss):.0f}-{max(pss):.0f}]"
        ratio_t = ratio_p = bare_t = bare_p = ""
        if base and variant != "chromium":
            ratio_t = f"{statistics.median(times) / statistics.median(r['time'] for r in base):.2f}"
            ratio_p = f"{statistics.median(pss) / statistics.median(r['pss'] / 1024 for r in base):.2f}"
        if bare and variant != "bare":
            bare_t = f"{statistics.median(times) / statistics.median(r['time'] for r in bare):.2f}"
            bare_p = f"{statistics.median(pss) / statistics.median(r['pss'] / 1024 for r in bare):.2f}"
        log(f"{variant:<12} {t:<28} {p:<32} {ratio_t:>13} {ratio_p:>13} {bare_t:>10} {bare_p:>9}")


class Bench:
    def __init__(self, args):
        adopt_orphans()
        self.limit, self.keep, self.inspect = args.limit, args.keep, args.inspect
        self.work = tempfile.mkdtemp(prefix="realbench.")
        self.home = os.path.join(self.work, "home")
        os.makedirs(self.home)
        self.nginx = self.display = None
        bellwatch = os.path.join(self.work, "bellwatch")
        subprocess.run(["gcc", "-O2", "-o", bellwatch, os.path.join(HERE, "bellwatch.c"), "-lX11"], check=True)
        site = os.path.join(self.work, "site")
        os.makedirs(site)
        small = [c.count for c in args.cases if c.kind == "small"]
        write_small_pages(os.path.join(site, "small"), max(small + [1]))
        self.nginx = Nginx(self.work, site)
        self.display = Display(self.work, bellwatch)

    def close(self):
        for part in (self.display, self.nginx):
            if part is not None:
                part.stop()
        if self.keep:
            log(f"kept: {self.work}")
        else:
            shutil.rmtree(self.work, ignore_errors=True)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program", nargs="?", default=os.path.join(ROOT, "build", "vimbrel"))
    parser.add_argument("--cases", default=DEFAULT_CASES,
                        type=lambda s: [Case(c) for c in s.split(",") if c.strip()])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--limit", type=int, default=DEFAULT_LIMIT,
                        help="pages loading at once (typed into the program's field when not its default, 5)")
    parser.add_argument("--also", metavar="PATH", action="append",
                        help="another build of the program, run as one more variant (may be given again)")
    parser.add_argument("--bench-load", metavar="PATH", nargs="?", const=os.path.join(ROOT, "build", "bench",
                                                                                    "bench_load"),
                        help="also run the offscreen bench_load (small pages only)")
    parser.add_argument("--no-chromium", action="store_true")
    parser.add_argument("--bare", metavar="PATH", default=os.path.join(ROOT, "build", "bench", "bare_loader"),
                        help="the bare loader (Qt WebEngine alone), run as a variant every round")
    parser.add_argument("--no-bare", action="store_true")
    parser.add_argument("--bare-views", action="store_true",
                        help="also run the bare loader with a view of its own for each page")
    parser.add_argument("--inspect", action="store_true",
                        help="after each program run's beep, read how its pages are laid out through DevTools")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder (logs, run folders)")
    args = parser.parse_args(argv)
    if isinstance(args.cases, str):
        args.cases = [Case(c) for c in args.cases.split(",")]

    bench = Bench(args)
    try:
        variants = [Program("program", args.program, bench)]
        if not args.no_chromium:
            variants.append(Chromium(bench))
        for n, other in enumerate(args.also or []):
            variants.append(Program("also" if n == 0 else f"also{n + 1}", other, bench))
        if args.bench_load:
            variants.append(BenchLoad(args.bench_load, bench))
        if not args.no_bare:
            variants.append(BareLoader(args.bare, bench))
            if args.bare_views:
                variants.append(BareLoader(args.bare, bench, views=True))
        log(f"program: {os.path.abspath(args.program)}" + "".join(f"\nalso: {os.path.abspath(other)}" for other in args.also or []))
        if not args.no_chromium:
            log(f"chromium: {subprocess.run([CHROMIUM, '--version'], capture_output=True, text=True).stdout.strip()}")
        log(f"nginx on 127.0.0.1:{bench.nginx.port}, display {bench.display.name}, work folder {bench.work}")
        for v in variants:
            if isinstance(v, Program):
                v.calibrate()
        order = [v.label for v in variants]
        all_results = []
        for case in args.cases:
            paths = case.paths()
            urls = [bench.nginx.url(p, case.host(i)) for i, p in enumerate(paths)]
            timeout = 60 + 2.0 * len(urls)
            results = {}
            log(f"\n-- {case.text}: {len(urls)} pages")
            for r in range(1, args.rounds + 1):
                for v in variants:
                    try:
                        result = v.run(case, urls, timeout)
                    except Failure as failure:
                        # One bad run should not cost the rest of a long session.
                        log(f"[{case.text} round {r}] {v.label:<12} FAILED: {failure}")
                        continue
                    if result is None:
                        continue
                    pacing = request_pacing(bench.nginx, result, paths) if "log" in result else None
                    results.setdefault(v.label, []).append(result)
                    log(f"[{case.text} round {r}] " + fmt_run(v.label, result, pacing))
                    time.sleep(1.0)
            all_results.append((case, results))
        log("\n" + "=" * 30 + " summary " + "=" * 30)
        for case, results in all_results:
            summary(case, results, order, args.rounds, args.limit)
    finally:
        bench.close()
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except Failure as failure:
        print("FAILED:", failure, file=sys.stderr, flush=True)
        sys.exit(1)
    except KeyboardInterrupt:
        sys.exit(130)
