#!/usr/bin/env python3
"""Watching, on the real program over loopback (the Linux executable, and velmora.exe under wine
when a Windows build is named), with watching turned on as the page turns it on:

- a new PDF saved under a watched root: seconds until "/search" finds it (20 additions);
- 1,000 files copied in at once: the scans and runs watching starts for them, and the seconds
  until the run has read them;
- a root of 1,000 files unplugged and plugged back, with 20 scans of the kind Velmora starts by
  itself meanwhile: the files read again (and, for comparison, after one scan the user asks for);
- the program's CPU while idle and watching.

Usage: program_bench.py LINUX_BUILD WINDOWS_BUILD|- WORK_FOLDER
"""

import json
import os
import shutil
import sqlite3
import statistics
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "windows"))
from bench import minimal_pdf, started_program  # noqa: E402

ADDITIONS = 20
BURST = 1000
DRIVE_FILES = 1000
SCANS_AWAY = 20


def status(p):
    return json.loads(p.get("/watch_status"))


def wait_for(test, timeout=600):
    deadline = time.monotonic() + timeout
    while not test():
        if time.monotonic() > deadline:
            raise RuntimeError("timed out")
        time.sleep(0.02)


def idle(p):
    wait_for(lambda: status(p)["idle"] and not json.loads(p.get("/scan_status"))["is_scanning"]
             and not json.loads(p.get("/index_status"))["is_indexing"])


def found(p, word):
    return len(json.loads(p.get("/search?q=" + urllib.parse.quote(word))))


def write_pdf(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".part", "wb") as out:
        out.write(minimal_pdf(text))
    os.rename(path + ".part", path)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def files_of(p, prefix):
    with sqlite3.connect(os.path.join(p.data, "library.db")) as db:
        return dict(db.execute("SELECT path, id || ':' || scanned FROM files WHERE path LIKE ?",
                               (prefix + "%",)).fetchall())


def run(name, linux_build, windows_build, work):
    home = os.path.join(work, name + "-home")
    drive = os.path.join(work, name + "-drive")
    for folder in (home, drive):
        shutil.rmtree(folder, ignore_errors=True)
    write_pdf(os.path.join(home, "first.pdf"), "the first document")
    for i in range(DRIVE_FILES):
        write_pdf(os.path.join(drive, f"box{i // 100}", f"d{i}.pdf"), f"drive file {i}")
    p = started_program(name, linux_build, windows_build, os.path.join(work, name))
    try:
        p.request("POST", "/update_paths", {"paths": [p.system_name(home), p.system_name(drive)]})
        p.request("POST", "/watch_settings", {"enabled": True})
        wait_for(lambda: status(p)["runs_started"] >= 1)
        idle(p)

        latencies = []
        for i in range(ADDITIONS):
            word = f"zqxadded{i}"
            started = time.monotonic()
            write_pdf(os.path.join(home, "added", f"a{i}.pdf"), f"the {word} page")
            wait_for(lambda: found(p, word) == 1, 120)
            latencies.append(time.monotonic() - started)
            idle(p)
        print(f"{name:8} a new PDF searchable after: median {statistics.median(latencies):.2f} s, "
              f"slowest {max(latencies):.2f} s, fastest {min(latencies):.2f} s "
              f"({ADDITIONS} additions)", flush=True)

        before = status(p)
        started = time.monotonic()
        model = minimal_pdf("one of the burst")
        os.makedirs(os.path.join(home, "burst"))
        for i in range(BURST):
            with open(os.path.join(home, "burst", f"b{i}.pdf"), "wb") as out:
                out.write(model)
        copied = time.monotonic() - started
        wait_for(lambda: status(p)["runs_started"] > before["runs_started"])
        idle(p)
        took = time.monotonic() - started
        after = status(p)
        burst_files = files_of(p, p.system_name(home).replace("\\", "/") + "/burst/")
        read = sum(1 for v in burst_files.values() if v.endswith(":1"))
        print(f"{name:8} {BURST} files copied in {copied:.2f} s: "
              f"{after['scans_started'] - before['scans_started']} scan, "
              f"{after['runs_started'] - before['runs_started']} indexing run, "
              f"{read} read, {took:.1f} s from the first copy to the end of the run", flush=True)

        drive_prefix = p.system_name(drive).replace("\\", "/") + "/"
        stored = files_of(p, drive_prefix)
        os.rename(drive, drive + "-unplugged")
        wait_for(lambda: status(p)["offline_roots"] == [p.system_name(drive)])
        runs_before = status(p)["runs_started"]
        for _ in range(SCANS_AWAY):
            p.get("/auto_scan_start")
            p.wait_idle("/scan_status", "is_scanning")
        kept = files_of(p, drive_prefix)
        os.rename(drive + "-unplugged", drive)
        wait_for(lambda: not status(p)["offline_roots"])
        wait_for(lambda: status(p)["runs_started"] > runs_before)
        idle(p)
        back = files_of(p, drive_prefix)
        read_again = sum(1 for path, mark in stored.items() if back.get(path) != mark)
        print(f"{name:8} a root of {DRIVE_FILES} files unplugged, {SCANS_AWAY} scans meanwhile, "
              f"plugged back: {len(kept)} stayed listed, {read_again} read again "
              f"(last run read {json.loads(p.get('/index_status'))['total_files']})", flush=True)

        os.rename(drive, drive + "-unplugged")
        wait_for(lambda: status(p)["offline_roots"] == [p.system_name(drive)])
        p.get("/scan_start")
        p.wait_idle("/scan_status", "is_scanning")
        os.rename(drive + "-unplugged", drive)
        wait_for(lambda: status(p)["runs_started"] > runs_before + 1)
        idle(p)
        again = files_of(p, drive_prefix)
        read_again = sum(1 for path, mark in stored.items() if again.get(path) != mark)
        print(f"{name:8} the same with one scan asked for while it was away: {read_again} read "
              "again", flush=True)

        if name == "linux":
            pid = p.process.pid
            idle(p)
            before_cpu, started = cpu_seconds(pid), time.monotonic()
            time.sleep(30)
            cpu = cpu_seconds(pid) - before_cpu
            seconds = time.monotonic() - started
            print(f"{name:8} idle and watching {status(p)['watched_folders']} folders for "
                  f"{seconds:.0f} s (a heartbeat a second): {100 * cpu / seconds:.2f} % of a core",
                  flush=True)
    finally:
        p.stop()


def main():
    linux_build, windows_build, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    run("linux", linux_build, None, work)
    if windows_build != "-":
        run("windows", None, windows_build, work)


if __name__ == "__main__":
    main()
