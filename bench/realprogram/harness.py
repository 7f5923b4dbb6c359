"""What the real-program benchmark's parts share: where things are, how it logs, and
the processes it starts and watches (their trees, their memory, their end)."""

import ctypes
import os
import signal
import subprocess
import sys
import threading
import time
from collections import deque

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
# What the desktop check and this harness share (the variants and the run take theirs
# from here).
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


def command_line(pid):
    """A process's arguments. Chromium rewrites its processes' command lines as one string
    with spaces; Qt WebEngine's keep them apart."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").split()
    except OSError:
        return None


def switch_value(arguments, name):
    """The value of --name=... among a command line's arguments, or None."""
    prefix = b"--" + name + b"="
    for argument in arguments or []:
        if argument.startswith(prefix):
            return argument[len(prefix):].decode("utf-8", "replace")
    return None


def process_kind(pid, stats):
    """What a process of the tree is: the engine's processes say so with --type=...,
    except the renderers a zygote forks, which keep their zygote's command line (a
    zygote's child is a renderer); chromium's crash handler by name; the rest is a
    variant's own main process."""
    arguments = command_line(pid)
    if arguments is None:
        return "gone"
    kind = switch_value(arguments, b"type")
    if kind == "zygote":
        parent = stats.get(pid, {}).get("ppid")
        if parent in stats and switch_value(command_line(parent), b"type") == "zygote":
            return "renderer"
    if kind == "utility":
        sub = switch_value(arguments, b"utility-sub-type")
        return "utility:" + sub.split(".")[-1] if sub else kind
    if kind:
        return kind
    if arguments and b"crashpad_handler" in os.path.basename(arguments[0]):
        return "crashpad"
    return "main"


class PeakPss:
    """Samples the tree's Pss about once a second (smaps_rollup costs the kernel time in
    proportion to what is mapped, so not more often) and once more at the end."""

    def __init__(self, root, interval=1.0):
        self.root, self.interval = root, interval
        self.peak, self.peak_processes, self.samples = 0, 0, 0
        # At the peak: Pss by kind of process (main, renderer, zygote, gpu-process...).
        self.split = {}
        self.first_ticks = self.last_ticks = None
        # CPU ticks by process, from the first sample (or the process's start) to its last
        # sample, and each process's kind, read once.
        self.ticks_from, self.ticks_at, self.kinds = {}, {}, {}
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.loop, daemon=True)

    def sample(self):
        pids = tree(self.root)
        ticks = sum(s["all_ticks"] for s in pids.values())
        if self.first_ticks is None:
            self.first_ticks = ticks
        self.last_ticks = ticks
        first = len(self.ticks_at) == 0
        for pid, s in pids.items():
            if pid not in self.kinds:
                self.kinds[pid] = process_kind(pid, pids)
                self.ticks_from[pid] = s["ticks"] if first else 0
            self.ticks_at[pid] = s["ticks"]
        each = {pid: pss_kib(pid) for pid in pids}
        total = sum(each.values())
        self.samples += 1
        if total > self.peak:
            self.peak, self.peak_processes = total, len(pids)
            split = {}
            for pid, kib in each.items():
                kind = self.kinds[pid]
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

    def cpu_split(self):
        """CPU seconds by kind of process over the same span; a process's time after its
        last sample is not seen."""
        split = {}
        for pid, ticks in self.ticks_at.items():
            kind = self.kinds[pid]
            split[kind] = split.get(kind, 0) + (ticks - self.ticks_from[pid]) / os.sysconf("SC_CLK_TCK")
        return split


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
