#!/usr/bin/env python3
"""The Windows build under wine next to the Linux executable, on the same files in one run.

For each program: a scan of a library of 10,000 small PDFs in nested folders (some with Hebrew
names), an indexing run over real documentation PDFs (pages per second), and the p50 of
"/search" over a fixed list of phrases. Both programs are driven over loopback through their
routes, as the page drives them, and each starts with an empty data folder.

Usage: bench.py LINUX_BUILD WINDOWS_BUILD PDF_LIST WORK_FOLDER
PDF_LIST names the documentation PDFs, one per line.
"""

import json
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request

SCAN_FILES = 10_000
PHRASES = [
    "the function", "data frame", "for example", "linear model", "the default", "plot",
    "missing values", "regression", "the value of", "matrix", "graphics", "character string",
    "is used", "see also", "arguments", "vector", "random", "the following", "file", "output",
]
SEARCH_ROUNDS = 5


def minimal_pdf(text):
    """A one-page PDF with one line of Helvetica text, written by hand."""
    content = f"BT /F1 12 Tf 72 720 Td ({text}) Tj ET".encode()
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
        b" /Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, xref)
    return bytes(out)


def make_scan_library(root):
    """10,000 PDFs, 50 to a folder, two folder levels, every fifth folder with a Hebrew name."""
    if os.path.isdir(root) and sum(len(f) for _, _, f in os.walk(root)) == SCAN_FILES:
        return
    shutil.rmtree(root, ignore_errors=True)
    for i in range(SCAN_FILES):
        group, folder = divmod(i // 50, 10)
        name = f"\u05e1\u05e4\u05e8\u05d9\u05dd-{folder}" if folder % 5 == 0 else f"folder-{folder}"
        path = os.path.join(root, f"group-{group}", name)
        os.makedirs(path, exist_ok=True)
        with open(os.path.join(path, f"file-{i}.pdf"), "wb") as out:
            out.write(minimal_pdf(f"file {i}"))


class program:
    """One Velmora program with an empty data folder, its port from its stand-in browser."""

    def __init__(self, name, command, environment, work, system_name):
        self.name = name
        self.work = work
        self.system_name = system_name
        self.data = os.path.join(work, "appdata", "Velmora_Data")
        self.process = subprocess.Popen(command, cwd=work, env=environment,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        record = os.path.join(work, "launched")
        deadline = time.monotonic() + 120
        while not os.path.exists(record):
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError(f"{name} did not start its browser")
            time.sleep(0.05)
        with open(record, encoding="utf-8") as f:
            app = next(line for line in f if line.startswith("--app="))
        self.port = int(app.strip().rsplit(":", 1)[1])
        self.beating = True
        threading.Thread(target=self.heartbeats, daemon=True).start()

    def heartbeats(self):
        while self.beating:
            self.get("/heartbeat")
            time.sleep(1)

    def request(self, method, target, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{target}", data=data,
                                         method=method)
        if data is not None:
            request.add_header("Content-Type", "application/json")
        with urllib.request.urlopen(request, timeout=600) as reply:
            return reply.read()

    def get(self, target):
        return self.request("GET", target)

    def wait_idle(self, route, busy):
        while json.loads(self.get(route))[busy]:
            time.sleep(0.05)

    def scan(self, root):
        self.request("POST", "/update_paths", {"paths": [self.system_name(root)]})
        started = time.monotonic()
        self.get("/scan_start")
        self.wait_idle("/scan_status", "is_scanning")
        return time.monotonic() - started, json.loads(self.get("/scan_status"))["total_files"]

    def index(self):
        started = time.monotonic()
        self.get("/index_start")
        self.wait_idle("/index_status", "is_indexing")
        seconds = time.monotonic() - started
        with sqlite3.connect(os.path.join(self.data, "library.db")) as db:
            pages = db.execute("SELECT count(*) FROM pages").fetchone()[0]
        return seconds, pages

    def p50(self, targets):
        times = []
        for _ in range(SEARCH_ROUNDS):
            for target in targets:
                started = time.monotonic()
                self.get(target)
                times.append(time.monotonic() - started)
        return statistics.median(times)

    def search_p50(self):
        return self.p50(["/search?q=" + urllib.parse.quote(phrase) for phrase in PHRASES])

    def heartbeat_p50(self):
        """A request that does nothing: what a connection and its thread cost."""
        return self.p50(["/heartbeat"] * len(PHRASES))

    def stop(self):
        self.beating = False
        self.process.kill()
        self.process.wait()


def linux_name(path):
    return path


def windows_name(path):
    return "Z:" + path.replace("/", "\\")


def started_program(name, linux_build, windows_build, run):
    """The Linux program (`name` "linux") or velmora.exe under wine ("windows"), started in the
    folder `run` with an empty data folder and a stand-in browser."""
    shutil.rmtree(run, ignore_errors=True)
    bin_folder = os.path.join(run, "bin")
    os.makedirs(os.path.join(run, "appdata"))
    os.makedirs(bin_folder)
    if name == "linux":
        fake = os.path.join(bin_folder, "google-chrome")
        with open(fake, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '{run}/launched'\n")
        os.chmod(fake, 0o755)
        command = [os.path.join(linux_build, "velmora")]
        environment = {"PATH": bin_folder, "APPDATA": os.path.join(run, "appdata")}
        return program(name, command, environment, run, linux_name)
    windows = windows_name
    shutil.copy(os.path.join(windows_build, "fake_browser.exe"),
                os.path.join(bin_folder, "msedge.exe"))
    command = ["wine", windows(os.path.join(windows_build, "start_with.exe")),
               "APPDATA=" + windows(os.path.join(run, "appdata")),
               "PATH=" + windows(bin_folder), "--",
               windows(os.path.join(windows_build, "velmora.exe"))]
    environment = {"PATH": os.environ["PATH"], "HOME": os.environ.get("HOME", "/root"),
                   "WINEPREFIX": os.path.join(windows_build, "wine-prefix"),
                   "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml=",
                   "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
    return program(name, command, environment, run, windows)


def main():
    linux_build, windows_build, pdf_list, work = sys.argv[1:5]
    scan_root = os.path.join(work, "scan-library")
    make_scan_library(scan_root)
    index_root = os.path.join(work, "index-library")
    shutil.rmtree(index_root, ignore_errors=True)
    os.makedirs(index_root)
    with open(pdf_list) as f:
        for n, line in enumerate(f):
            source = line.strip()
            shutil.copy(source, os.path.join(index_root, f"{n:03d}-{os.path.basename(source)}"))

    figures = {}
    for name in ("linux", "windows"):
        p = started_program(name, linux_build, windows_build, os.path.join(work, name))
        try:
            scan_seconds, found = p.scan(scan_root)
            p.scan(index_root)
            index_seconds, pages = p.index()
            p50 = p.search_p50()
            beat = p.heartbeat_p50()
        finally:
            p.stop()
        figures[name] = (scan_seconds, found, pages / index_seconds, pages, p50, beat)
        print(f"{name:8} scan of {found} files: {scan_seconds:6.2f} s   "
              f"indexing: {pages / index_seconds:7.0f} pages/s ({pages} pages in "
              f"{index_seconds:.1f} s)   /search p50: {p50 * 1000:6.1f} ms   "
              f"/heartbeat p50: {beat * 1000:5.1f} ms", flush=True)

    linux_figures, windows_figures = figures["linux"], figures["windows"]
    print(f"windows/linux   scan time: {windows_figures[0] / linux_figures[0]:.2f}   "
          f"indexing speed: {windows_figures[2] / linux_figures[2]:.2f}   "
          f"/search p50: {windows_figures[4] / linux_figures[4]:.2f}   "
          f"/heartbeat p50: {windows_figures[5] / linux_figures[5]:.2f}")


if __name__ == "__main__":
    main()
