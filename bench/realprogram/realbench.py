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
import glob
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from harness import (adopt_orphans, CHROMIUM, DEFAULT_CASES, DEFAULT_LIMIT, DOCS, Failure,
                     free_port, HERE, kill_session, log, MAX_HOSTS, ROOT, spawn, wait_for)
from variants import BareLoader, BenchLoad, Chromium, Program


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
    if result.get("cpu_split"):
        parts = sorted(result["cpu_split"].items(), key=lambda item: -item[1])
        text += "  CPU: " + ", ".join(f"{kind} {seconds:.2f} s" for kind, seconds in parts if seconds >= 0.01)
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
