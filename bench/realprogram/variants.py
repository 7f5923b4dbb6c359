"""The variants a run times: the program clicked on the display, Chromium through its
DevTools protocol, the offscreen bench_load, and the bare loader (the engine alone)."""

import json
import os
import re
import shutil
import statistics
import subprocess
import tempfile
import threading
import time
from collections import deque

import websocket

from harness import (accessible_env, CHROMIUM, DEFAULT_LIMIT, end_orphans, Failure, free_port,
                     HERE, kill_session, log, main_window, PeakPss, retype, spawn, wait_for,
                     wait_settled, window_geometry, write_entries)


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
            result = {"time": bell - start, "pss": memory.peak, "split": memory.split, "cpu_split": memory.cpu_split(), "procs": memory.peak_processes,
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
            result = {"time": last - start, "pss": memory.peak, "split": memory.split, "cpu_split": memory.cpu_split(), "procs": memory.peak_processes,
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
        return {"time": float(found.group(2)), "pss": memory.peak, "split": memory.split, "cpu_split": memory.cpu_split(), "procs": memory.peak_processes,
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
        return {"time": float(found.group(2)), "pss": memory.peak, "split": memory.split, "cpu_split": memory.cpu_split(), "procs": memory.peak_processes,
                "samples": memory.samples, "cpu": memory.cpu_seconds(), "log": (offset, started, ended)}
