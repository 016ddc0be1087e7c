#!/usr/bin/env python3
"""Memory of the real executable over a real library, against its targets.

Each phase starts the program afresh (so that its peak is the phase's own), drives it over
loopback as the page does, and reads its resident size from /proc (VmRSS now, VmHWM the peak):

  library:  a scan and an indexing run over the whole library: time, pages, peak, and the
            resident size each second for 10 s after the run ends;
  ocr:      the scanned-pages pass over the library's image-only pages, then 10 s;
  rewrites: 3 concurrent highlighted rewrites ("/pdf" with a common word) of the long
            document: their peak, then 10 s; then 8 more, one after another, and the resident
            size after each;
  damaged:  a library of one damaged file that claims billions of pages: time and peak.

Usage: memory_bench.py BUILD WORK LIBRARY LONG_DOCUMENT DAMAGED [--baseline BUILD]
       [--pin CPUS] [--phases library,ocr,rewrites,damaged]
With --baseline, the library phase runs with that build too and the time target is its ratio.
With --pin, every program runs under taskset on those CPUs (the reader count follows them).
"""

import argparse
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "windows"))
import bench as programs  # noqa: E402  (the program driver of the Windows benchmark)

MB = 1024 * 1024
TARGETS = {
    "peak": 450,          # MB while indexing the library
    "after": 80,          # MB within 10 s after a run
    "rewrites_peak": 800, # MB for 3 concurrent rewrites
    "growth": 1.0,        # MB a rewrite, after the first of 8
    "damaged_s": 0.1,
    "damaged_mb": 20,
    "time_ratio": 1.1,
}
# A common word of the long document: "function" stands on 4,573 of its pages.
COMMON_WORD = "function"


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


class measured(programs.program):
    """The Linux program, with its resident size at hand."""

    def __init__(self, build, work, pin):
        shutil.rmtree(os.path.join(work, "bin"), ignore_errors=True)
        os.makedirs(os.path.join(work, "appdata"), exist_ok=True)
        bin_folder = os.path.join(work, "bin")
        os.makedirs(bin_folder)
        fake = os.path.join(bin_folder, "google-chrome")
        with open(fake, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '{work}/launched'\n")
        os.chmod(fake, 0o755)
        if os.path.exists(os.path.join(work, "launched")):
            os.remove(os.path.join(work, "launched"))
        command = [os.path.join(build, "velmora")]
        if pin:
            command = ["taskset", "-c", pin] + command
        environment = {"PATH": bin_folder + ":/usr/bin:/bin",
                       "APPDATA": os.path.join(work, "appdata")}
        super().__init__("velmora", command, environment, work, lambda p: p)
        # taskset execs the program: the pid stays the program's own.
        self.pid = self.process.pid
        time.sleep(1)
        self.start_mb = self.rss()

    def rss(self):
        return status_kb(self.pid, "VmRSS") / 1024

    def cpu_seconds(self):
        """User and system time of the program so far: less noisy than the wall clock on a
        shared machine."""
        with open(f"/proc/{self.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def peak(self):
        return status_kb(self.pid, "VmHWM") / 1024

    def settle(self, seconds=10):
        """Resident size each second for `seconds` after a run: (first second <= target, last)."""
        sizes = []
        for _ in range(seconds):
            time.sleep(1)
            sizes.append(self.rss())
        within = next((i + 1 for i, s in enumerate(sizes) if s <= TARGETS["after"]), None)
        return sizes, within


def fmt_sizes(sizes):
    return " ".join(f"{s:.0f}" for s in sizes)


def verdict(ok):
    return "met" if ok else "NOT MET"


def phase_library(build, work, library, pin):
    p = measured(build, work, pin)
    try:
        p.scan(library)
        cpu_before = p.cpu_seconds()
        seconds, pages = p.index()
        cpu = p.cpu_seconds() - cpu_before
        peak = p.peak()
        sizes, within = p.settle()
        with sqlite3.connect(os.path.join(p.data, "library.db")) as db:
            files = db.execute("SELECT count(*) FROM files").fetchone()[0]
    finally:
        p.stop()
    return {"seconds": seconds, "cpu": cpu, "pages": pages, "files": files, "peak": peak,
            "start": p.start_mb,
            "sizes": sizes, "within": within}


def phase_ocr(build, work, pin):
    p = measured(build, work, pin)
    try:
        p.request("POST", "/ocr_settings", {"enabled": True})
        started = time.monotonic()
        answer = json.loads(p.get("/ocr_start"))
        if answer.get("status") != "started":
            return {"skipped": answer.get("status")}
        time.sleep(0.5)
        while json.loads(p.get("/ocr_status"))["running"]:
            time.sleep(0.2)
        seconds = time.monotonic() - started
        state = json.loads(p.get("/ocr_status"))
        peak = p.peak()
        sizes, within = p.settle()
    finally:
        p.stop()
    return {"seconds": seconds, "pages": state["pages_recognised"], "peak": peak,
            "sizes": sizes, "within": within}


def rewrite(p, document):
    target = "/pdf?" + urllib.parse.urlencode({"path": document, "q": COMMON_WORD})
    return len(p.get(target))


def phase_rewrites(build, work, document, pin):
    p = measured(build, work, pin)
    try:
        sizes_of_answers = []
        started = time.monotonic()
        threads = [threading.Thread(target=lambda: sizes_of_answers.append(rewrite(p, document)))
                   for _ in range(3)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        concurrent_seconds = time.monotonic() - started
        peak = p.peak()
        sizes, within = p.settle()
        in_turn = []
        for _ in range(8):
            rewrite(p, document)
            time.sleep(3)
            in_turn.append(p.rss())
    finally:
        p.stop()
    growth = (in_turn[-1] - in_turn[0]) / (len(in_turn) - 1)
    return {"seconds": concurrent_seconds, "answer_mb": max(sizes_of_answers) / MB, "peak": peak,
            "start": p.start_mb, "sizes": sizes, "within": within, "in_turn": in_turn,
            "growth": growth}


def phase_damaged(build, work, damaged_folder, pin):
    p = measured(build, work, pin)
    try:
        p.scan(damaged_folder)
        before = p.rss()
        started = time.monotonic()
        p.get("/index_start")
        while json.loads(p.get("/index_status"))["is_indexing"]:
            time.sleep(0.005)
        seconds = time.monotonic() - started
        peak = p.peak()
    finally:
        p.stop()
    return {"seconds": seconds, "grown": peak - before}


def fresh(work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    return work


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("work")
    parser.add_argument("library")
    parser.add_argument("long_document")
    parser.add_argument("damaged")
    parser.add_argument("--baseline")
    parser.add_argument("--pin")
    parser.add_argument("--phases", default="library,ocr,rewrites,damaged")
    args = parser.parse_args()
    phases = args.phases.split(",")
    pin = args.pin
    print(f"cores: {os.cpu_count()}, pinned to: {pin or 'none'}", flush=True)

    library_work = os.path.join(args.work, "library-run")
    if "library" in phases or not os.path.exists(os.path.join(library_work, "appdata")):
        runs = [("this build", args.build)]
        if args.baseline:
            runs.insert(0, ("baseline", args.baseline))
        results = {}
        for name, build in runs:
            r = phase_library(build, fresh(library_work), args.library, pin)
            results[name] = r
            print(f"library ({name}): {r['files']} files, {r['pages']} pages in {r['seconds']:.1f} s"
                  f" ({r['pages'] / r['seconds']:.0f} pages/s, {r['cpu']:.1f} s of CPU); start {r['start']:.0f} MB,"
                  f" peak {r['peak']:.0f} MB; each second after: {fmt_sizes(r['sizes'])} MB",
                  flush=True)
        r = results["this build"]
        print(f"  target peak <= {TARGETS['peak']} MB: {r['peak']:.0f} MB, "
              f"{verdict(r['peak'] <= TARGETS['peak'])}")
        print(f"  target <= {TARGETS['after']} MB within 10 s after the run: "
              f"{r['sizes'][-1]:.0f} MB at 10 s, {verdict(r['within'] is not None)}")
        if "baseline" in results:
            ratio = r["seconds"] / results["baseline"]["seconds"]
            print(f"  target time <= {TARGETS['time_ratio']}x the baseline's: {ratio:.2f}x, "
                  f"{verdict(ratio <= TARGETS['time_ratio'])}", flush=True)

    if "ocr" in phases:
        r = phase_ocr(args.build, library_work, pin)
        if "skipped" in r:
            print(f"ocr: not run ({r['skipped']})")
        else:
            print(f"ocr: {r['pages']} pages in {r['seconds']:.1f} s; peak {r['peak']:.0f} MB;"
                  f" each second after: {fmt_sizes(r['sizes'])} MB")
            print(f"  target <= {TARGETS['after']} MB within 10 s after the pass: "
                  f"{r['sizes'][-1]:.0f} MB at 10 s, {verdict(r['within'] is not None)}",
                  flush=True)

    if "rewrites" in phases:
        r = phase_rewrites(args.build, library_work, args.long_document, pin)
        print(f"rewrites: 3 at once of the long document in {r['seconds']:.1f} s (answers of"
              f" {r['answer_mb']:.0f} MB); start {r['start']:.0f} MB, peak {r['peak']:.0f} MB;"
              f" each second after: {fmt_sizes(r['sizes'])} MB")
        print(f"  target peak <= {TARGETS['rewrites_peak']} MB: {r['peak']:.0f} MB, "
              f"{verdict(r['peak'] <= TARGETS['rewrites_peak'])}")
        print(f"  target <= {TARGETS['after']} MB within 10 s after them: "
              f"{r['sizes'][-1]:.0f} MB at 10 s, {verdict(r['within'] is not None)}")
        print(f"  8 in turn, resident after each: {fmt_sizes(r['in_turn'])} MB")
        print(f"  target growth <= {TARGETS['growth']} MB a rewrite after the first: "
              f"{r['growth']:.2f} MB, {verdict(r['growth'] <= TARGETS['growth'])}", flush=True)

    if "damaged" in phases:
        r = phase_damaged(args.build, fresh(os.path.join(args.work, "damaged-run")), args.damaged,
                          pin)
        print(f"damaged file claiming billions of pages: indexed in {r['seconds']:.3f} s,"
              f" peak {r['grown']:.1f} MB above the size before the run")
        print(f"  target <= {TARGETS['damaged_s']} s and <= {TARGETS['damaged_mb']} MB: "
              f"{verdict(r['seconds'] <= TARGETS['damaged_s'] and r['grown'] <= TARGETS['damaged_mb'])}",
              flush=True)


if __name__ == "__main__":
    main()
