#!/usr/bin/env python3
"""A bounded soak of the task service: mixed good and bad traffic for a while,
then the figures.

    python3 tests/soak/soak.py path/to/task-service [--duration S] [--clients N] [--seed N] [--settle S]

Run it through scripts/soak, which puts it in a network namespace of its own.
Clients send traffic to 127.0.0.1:8080 only. Every good request is checked
byte for byte; bad ones get their fixed answers where the service has one.

The run has two phases with the same traffic: a warm-up (a fifth of the
duration, at least 5 s), then the measured phase. Traffic pauses after each;
once every client connection is closed and the thread count has held still
for a while (workers added under load leave when idle), the service's
resident memory (VmRSS), its descriptors (/proc/PID/fd) and its threads are
read. After the warm-up the pool and the allocator are warm, so the figures at
the end must match those at the start: the lasting descriptors exactly (the
database connections of the pool may be 0 to 2), and the resident memory
within MEMORY_SLACK_KIB (16 MiB). The exit status is 1 when any check fails.
"""

import argparse
import os
import random
import re
import socket
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "e2e"))

import faults  # noqa: E402
import harness  # noqa: E402
from harness import (ACTIVITIES, USERS, Client, canned, expected, json_answer, login_input, login_output,  # noqa: E402
                     login_request, masked, not_found, request, task_array)

MAX_DURATION = 300
# Allowed growth of resident memory from the start of the measured phase to its end.
MEMORY_SLACK_KIB = 16 * 1024

USERS_ROWS = [("alice", "wonderland", "u-1", "admin"), ("bob", "builder", "u-2", "member")]
# Enough tasks for an answer longer than 2048 bytes, so that it is chunked.
TASKS = [(f"t-{i}", f"Task number {i} & <friends>", i * 7 - 50) for i in range(40)]

ALICE = b'{"name": "alice", "password": "wonderland"}'
HIDDEN = b"GET /hidden HTTP/1.1\r\nHost: x\r\n\r\n"
BAD_REQUEST = canned("400 Bad Request", "400 Bad Request")


def redirect_answer():
    body = '<a href="/getTasks">Moved Permanently</a>.\n\n'
    return expected(301, [("Content-Type", "text/html; charset=utf-8"), ("Location", "/getTasks")], body,
                    close=False)


# Good requests on a kept-alive connection: (kind, bytes, answer).
GOOD = [
    ("login 200", login_request(ALICE, close=False),
     json_answer(200, login_output("u-1", "alice", "wonderland", "admin"), close=False)),
    ("login 405", login_request(b'{"name": "bob", "password": "x"}', close=False),
     json_answer(405, login_input("bob", "x"), close=False)),
    ("login 406", login_request(b'{"name": "carol", "password": "x"}', close=False),
     json_answer(406, login_input("carol", "x"), close=False)),
    ("login 400", login_request(b'{"name": true}', close=False), expected(400)),
    ("tasks 200", request("GET", "/getTasks", close=False), None),  # chunked: compared after decoding
    ("not found", request("GET", "/nothing", close=False), not_found(close=False)),
    ("redirect", request("GET", "/getTasks/", close=False), redirect_answer()),
    ("options", b"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", expected(200)),
]

# Bad requests with a fixed answer, each on a connection of its own.
BAD_ANSWERED = [
    ("garbage line", b"GARBAGE\r\n\r\n", BAD_REQUEST),
    ("NUL in the target", b"GET /get\x00Tasks HTTP/1.1\r\nHost: x\r\n\r\n", BAD_REQUEST),
    ("no Host", b"GET /getTasks HTTP/1.1\r\n\r\n",
     canned("400 Bad Request: missing required Host header", "400 Bad Request: missing required Host header")),
    ("two lengths", b"POST /login HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
     BAD_REQUEST),
    ("gzip coding", b"POST /login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n",
     canned("501 Not Implemented", "Unsupported transfer encoding")),
    ("huge chunk", b"POST /login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n{}",
     expected(400, close=True)),
    ("smuggled request", b"POST /login HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\nTransfer-Encoding: chunked\r\n"
     b"\r\n0\r\n\r\n%s" % (5 + len(HIDDEN), HIDDEN), expected(400, close=True)),
    ("header too large", b"GET / HTTP/1.1\r\nHost: x\r\nX-Fill: " + b"f" * (1_048_576 + 4096) + b"\r\n\r\n",
     canned("431 Request Header Fields Too Large", "431 Request Header Fields Too Large")),
]

# Requests the client gives up on part way.
BAD_CUT = [
    ("cut head", b"GET /getTa"),
    ("cut body", b"POST /login HTTP/1.1\r\nHost: x\r\nContent-Length: 43\r\n\r\n{\"name\": \"al"),
    ("cut chunk", b"POST /login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2b\r\n{\"na"),
]


class Tally:
    def __init__(self):
        self.lock = threading.Lock()
        self.served = {}
        self.errors = []

    def count(self, kind):
        with self.lock:
            self.served[kind] = self.served.get(kind, 0) + 1

    def error(self, text):
        with self.lock:
            self.errors.append(text)


def good_step(state, rng, tally, tasks_body):
    if state.get("client") is None:
        state["client"] = Client()
    c = state["client"]
    kind, data, answer = GOOD[rng.randrange(len(GOOD))]
    c.send(data)
    got = c.answer()
    if answer is None:
        ok = got.status == 200 and got.body == tasks_body
    else:
        ok = masked(got.raw) == answer
    if not ok:
        tally.error(f"{kind}: got {got.raw[:300]!r}")
        c.close()
        state["client"] = None
        return
    tally.count(kind)
    if rng.randrange(50) == 0:  # connections come and go
        c.close()
        state["client"] = None


def bad_step(rng, tally):
    choice = rng.randrange(3)
    if choice == 0:
        kind, data, answer = BAD_ANSWERED[rng.randrange(len(BAD_ANSWERED))]
        got = masked(faults.half_closed_exchange(data))
        if got != answer:
            tally.error(f"{kind}: got {got[:300]!r}")
            return
    elif choice == 1:
        kind, data = BAD_CUT[rng.randrange(len(BAD_CUT))]
        s = faults.connect()
        s.sendall(data)
        if rng.randrange(2):
            faults.reset(s)
        else:
            s.shutdown(socket.SHUT_WR)
            faults.read_to_end(s)
            faults.reset(s)
    else:
        kind = "noise"
        noise = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 300)))
        faults.half_closed_exchange(noise + b"\r\n\r\n")
    tally.count(kind)


def client_loop(seed, until, tally, tasks_body):
    rng = random.Random(seed)
    state = {}
    try:
        while time.monotonic() < until:
            try:
                if rng.randrange(10) < 7:
                    good_step(state, rng, tally, tasks_body)
                else:
                    bad_step(rng, tally)
            except (AssertionError, OSError) as e:
                tally.error(f"client {seed}: {e!r}"[:400])
                if state.get("client") is not None:
                    state["client"].close()
                    state["client"] = None
    finally:
        if state.get("client") is not None:
            state["client"].close()


def run_phase(seconds, clients, seed, tasks_body):
    tally = Tally()
    until = time.monotonic() + seconds
    threads = [threading.Thread(target=client_loop, args=(seed + i, until, tally, tasks_body))
               for i in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return tally


class RecordCounter:
    """Reads the service's standard output from its pipe and counts records by status."""

    RECORD = re.compile(rb"^\[WEFT\] [^|]*\| *(\d{3}) \|")

    def __init__(self, pipe):
        self.by_status = {}
        self.error_lines = 0
        self.thread = threading.Thread(target=self._read, args=(pipe,), daemon=True)
        self.thread.start()

    def _read(self, pipe):
        for line in pipe:
            # A login's name comes before its record on the same line.
            at = line.find(b"[WEFT] ")
            m = self.RECORD.match(line[at:]) if at >= 0 else None
            if m:
                status = int(m.group(1))
                self.by_status[status] = self.by_status.get(status, 0) + 1
            elif line.startswith(b"Error #"):
                self.error_lines += 1


class ThreadPeak:
    """Watches the service's thread count while traffic runs and keeps its peak."""

    def __init__(self, pid):
        self.pid = pid
        self.peak = 0
        self.running = True
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        while self.running:
            try:
                self.peak = max(self.peak, faults.status_field(self.pid, "Threads"))
            except (OSError, AssertionError):
                return
            time.sleep(0.1)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.peak


def sample(svc, settle):
    """The figures once traffic has stopped: every client connection closed,
    and the thread count unchanged for `settle` seconds, so that workers added
    under load have left and both samples see the same threads."""
    faults.wait_for(lambda: faults.client_connections(svc) == 0, "every client connection is closed")
    pid = svc.proc.pid
    threads = faults.status_field(pid, "Threads")
    still_since = time.monotonic()
    give_up = still_since + max(60.0, 3 * settle)
    while time.monotonic() - still_since < settle and time.monotonic() < give_up:
        time.sleep(0.25)
        now = faults.status_field(pid, "Threads")
        if now != threads:
            threads, still_since = now, time.monotonic()
    return {
        "rss_kib": faults.status_field(pid, "VmRSS"),
        "threads": threads,
        "lasting": faults.lasting_descriptors(svc),
        "descriptors": len(faults.fd_targets(pid)),
        "db_connections": faults.database_handles(svc),
    }


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("executable")
    parser.add_argument("--duration", type=float, default=60, help="seconds of measured traffic (default 60)")
    parser.add_argument("--clients", type=int, default=8, help="client threads (default 8)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--settle", type=float, default=12,
                        help="seconds the thread count must hold still before a sample (default 12)")
    args = parser.parse_args(argv[1:])
    if not 0 < args.duration <= MAX_DURATION:
        parser.error(f"the duration must lie in (0, {MAX_DURATION}] seconds")
    harness.EXECUTABLE = os.path.abspath(args.executable)
    harness.wait_port_free()

    workdir = tempfile.TemporaryDirectory(prefix="task-service-soak-")
    db = {"users": (USERS, USERS_ROWS), "activities": (ACTIVITIES, TASKS)}
    svc = harness.Service(workdir.name, {"WEFT_MODE": "release"}, db, pipe=True)
    failures = []
    try:
        svc.wait_ready()
        records = RecordCounter(svc.pipe)
        tasks_body = task_array(TASKS)
        warm_up = max(5.0, args.duration / 5)
        print(f"soak: warm-up {warm_up:.0f} s, then {args.duration:.0f} s, {args.clients} clients", flush=True)
        watch = ThreadPeak(svc.proc.pid)
        warm = run_phase(warm_up, args.clients, args.seed, tasks_body)
        warm_peak = watch.stop()
        start = sample(svc, args.settle)
        watch = ThreadPeak(svc.proc.pid)
        t0 = time.monotonic()
        measured = run_phase(args.duration, args.clients, args.seed + 1000, tasks_body)
        elapsed = time.monotonic() - t0
        measured_peak = watch.stop()
        end = sample(svc, args.settle)
        alive = svc.proc.poll() is None

        served = sum(measured.served.values())
        good = sum(n for k, n in measured.served.items() if any(k == g[0] for g in GOOD))
        print(f"requests served: {served} in {elapsed:.1f} s ({served / elapsed:.0f}/s): "
              f"{good} good, {served - good} bad")
        for kind in sorted(measured.served):
            print(f"  {kind:18} {measured.served[kind]}")
        errors = warm.errors + measured.errors
        print(f"errors: {len(errors)}")
        for text in errors[:10]:
            print(f"  {text}")
        statuses = ", ".join(f"{s}: {n}" for s, n in sorted(records.by_status.items()))
        print(f"request-log records (both phases): {sum(records.by_status.values())} ({statuses}); "
              f"error lines: {records.error_lines}")
        reports = svc.stderr().count(b"panic recovered")
        print(f"failure reports on stderr: {reports}")
        growth = end["rss_kib"] - start["rss_kib"]
        print(f"VmRSS: start {start['rss_kib']} KiB, end {end['rss_kib']} KiB, growth {growth} KiB "
              f"(allowed {MEMORY_SLACK_KIB} KiB)")
        print(f"open descriptors: start {start['descriptors']}, end {end['descriptors']} "
              f"(database connections {start['db_connections']} and {end['db_connections']}, at most 2)")
        print(f"threads: start {start['threads']}, end {end['threads']} (peak under traffic: warm-up {warm_peak}, "
              f"measured {measured_peak})")

        if not alive:
            failures.append(f"the service exited with status {svc.proc.poll()}")
        if errors:
            failures.append(f"{len(errors)} wrong or missing answers")
        if reports:
            failures.append(f"{reports} failure reports")
        if growth > MEMORY_SLACK_KIB:
            failures.append(f"resident memory grew by {growth} KiB")
        if end["lasting"] != start["lasting"]:
            failures.append(f"descriptors changed: {start['lasting']} -> {end['lasting']}")
        if end["db_connections"] > 2:
            failures.append(f"{end['db_connections']} database connections left open")
    finally:
        svc.stop()
        workdir.cleanup()
    print("soak: " + ("FAILED: " + "; ".join(failures) if failures else "passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
