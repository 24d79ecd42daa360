#!/usr/bin/env python3
"""Times how long KESTRAVIEW.html pages take to open in a headless browser.

Usage: report_open_bench.py [--runs N] [--browser PROGRAM] REFERENCE.html PAGE.html [PAGE.html ...]

Each run starts a fresh browser (chromium-headless-shell, else chromium, or
--browser; the environment variable KV_BROWSER also names one) on about:blank,
driven through its DevTools pipe, then loads the page from file:// and waits
until the page is open: its load event has fired, its own drawing is done (the
page sets data-charts-rendered on <body> once every chart has been drawn) and
the browser has laid out and painted two frames after that. Timed from the
navigation command to then, on the wall clock; the page's own performance.now()
at that moment, at the end of its load event and at data-charts-rendered are
printed too, with the renderer's peak resident memory (VmHWM) and the page's
JavaScript heap. The pages are opened in turn, run after run, so that a change
of the machine's load falls on all of them alike; the medians of each page are
printed with their ratio to the reference's (the first page).
"""
import argparse
import fcntl
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


class Browser:
    """A headless browser with its DevTools protocol on a pair of pipes."""

    def __init__(self, program):
        self.profile = tempfile.mkdtemp(prefix="kv-open-bench-")
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        args = [program, "--headless", "--disable-gpu", "--no-first-run", "--hide-scrollbars",
                "--remote-debugging-pipe", "--host-resolver-rules=MAP * ~NOTFOUND",
                "--window-size=1280,4600", "--user-data-dir=" + self.profile]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # the browser's sandbox refuses to run as root
        args.append("about:blank")

        def pipes():  # the browser reads commands from fd 3 and writes answers to fd 4
            # (moved out of the way first, so that neither end is overwritten by the other's dup2)
            commands, answers = fcntl.fcntl(to_browser_r, fcntl.F_DUPFD, 100), fcntl.fcntl(from_browser_w, fcntl.F_DUPFD, 100)
            os.dup2(commands, 3)
            os.dup2(answers, 4)
            os.close(commands)
            os.close(answers)

        # Python's own descriptors are not inherited; 3 and 4 are.
        self.process = subprocess.Popen(args, preexec_fn=pipes, close_fds=False,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def _message(self):
        while b"\0" not in self.buffer:
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                raise RuntimeError("the browser closed its pipe")
            self.buffer += chunk
        text, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(text)

    def send(self, method, params=None, session=None):
        """Sends a command and returns its result (events that arrive meanwhile are kept)."""
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        while True:
            answer = self._message()
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(method + ": " + json.dumps(answer["error"]))
                return answer.get("result", {})
            self.events.append(answer)

    def wait_event(self, method):
        while True:
            for k, event in enumerate(self.events):
                if event.get("method") == method:
                    del self.events[k]
                    return event
            self.events.append(self._message())

    def renderer_peak_kib(self):
        """The largest VmHWM among the browser's renderer processes."""
        children = {}
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % pid) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(pid))
            except (OSError, IndexError, ValueError):
                pass
        peak, todo = 0, [self.process.pid]
        while todo:
            pid = todo.pop()
            todo.extend(children.get(pid, []))
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    if b"--type=renderer" not in f.read():
                        continue
                with open("/proc/%d/status" % pid) as f:
                    for line in f:
                        if line.startswith("VmHWM:"):
                            peak = max(peak, int(line.split()[1]))
            except OSError:
                pass
        return peak

    def close(self):
        try:
            self.send("Browser.close")
        except (RuntimeError, OSError):
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)
        shutil.rmtree(self.profile, ignore_errors=True)


# Set up in every new document before its own scripts run: a promise that
# resolves, two painted frames after <body> gets data-charts-rendered, with
# the page's clock then and at its other milestones.
WATCH = """
window.__kvOpened = new Promise(resolve => {
  const finish = () => {
    const drawn = performance.now();
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const nav = performance.getEntriesByType("navigation")[0];
      resolve({ open: performance.now(), drawn: drawn, load: nav ? nav.loadEventEnd : null,
                charts: Number(document.body.getAttribute("data-charts-rendered")),
                elements: document.getElementsByTagName("*").length });
    }));
  };
  new MutationObserver((changes, observer) => {
    if (document.body && document.body.hasAttribute("data-charts-rendered")) { observer.disconnect(); finish(); }
  }).observe(document, { attributes: true, subtree: true, attributeFilter: ["data-charts-rendered"] });
});
"""


def open_once(program, page):
    browser = Browser(program)
    try:
        target = next(t for t in browser.send("Target.getTargets")["targetInfos"] if t["type"] == "page")
        session = browser.send("Target.attachToTarget", {"targetId": target["targetId"], "flatten": True})["sessionId"]
        browser.send("Page.enable", session=session)
        browser.send("Performance.enable", session=session)
        browser.send("Page.addScriptToEvaluateOnNewDocument", {"source": WATCH}, session=session)
        start = time.perf_counter()
        browser.send("Page.navigate", {"url": "file://" + os.path.abspath(page)}, session=session)
        while True:
            event = browser.wait_event("Page.loadEventFired")
            if event.get("sessionId") == session:
                break
        result = browser.send("Runtime.evaluate", {"expression": "window.__kvOpened", "awaitPromise": True,
                                                   "returnByValue": True}, session=session)
        wall = time.perf_counter() - start
        if "exceptionDetails" in result:
            raise RuntimeError(page + ": " + json.dumps(result["exceptionDetails"]))
        figures = result["result"]["value"]
        metrics = {m["name"]: m["value"] for m in browser.send("Performance.getMetrics", session=session)["metrics"]}
        figures.update(wall=wall, heap_mib=metrics.get("JSHeapUsedSize", 0) / 2**20,
                       renderer_mib=browser.renderer_peak_kib() / 1024)
        return figures
    finally:
        browser.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--browser", default=os.environ.get("KV_BROWSER") or shutil.which("chromium-headless-shell")
                        or shutil.which("chromium"))
    parser.add_argument("pages", nargs="+", metavar="PAGE")
    args = parser.parse_args()
    if not args.browser:
        sys.exit("no headless browser (chromium-headless-shell or chromium) found; name one with --browser")
    if len(args.pages) < 2:
        sys.exit("name the reference page and at least one page to compare with it")
    print("report_open_bench: %s, %d runs of each page, load %s" %
          (args.browser, args.runs, " ".join("%.1f" % v for v in os.getloadavg())))
    runs = {page: [] for page in args.pages}
    for run in range(args.runs):
        for page in args.pages:
            f = open_once(args.browser, page)
            runs[page].append(f)
            print("  run %d %-40s open %6.3f s (page's clock: load %6.3f s, drawn %6.3f s, painted %6.3f s), "
                  "%d charts, %d elements, renderer %6.1f MiB, heap %5.1f MiB" %
                  (run + 1, page[-40:], f["wall"], (f["load"] or 0) / 1000, f["drawn"] / 1000, f["open"] / 1000,
                   f["charts"], f["elements"], f["renderer_mib"], f["heap_mib"]), flush=True)
    reference = statistics.median(f["wall"] for f in runs[args.pages[0]])
    for page in args.pages:
        med = {k: statistics.median(f[k] for f in runs[page]) for k in ("wall", "open", "renderer_mib", "heap_mib")}
        print("%s (%.2f MB): median open %.3f s (page's clock %.3f s), renderer peak %.1f MiB, heap %.1f MiB; "
              "%.2f x the reference" % (page, os.path.getsize(page) / 1e6, med["wall"], med["open"] / 1000,
                                        med["renderer_mib"], med["heap_mib"], med["wall"] / reference))


if __name__ == "__main__":
    main()
