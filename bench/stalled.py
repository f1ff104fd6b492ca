#!/usr/bin/env python3
"""Holds many clients that stall on the service beside wrk load on another
path, and measures what they cost: threads, resident memory per stalled
connection, and the latency of the other clients.

    python3 bench/stalled.py --pid PID [--port 8080] [--idle 5000] [--slow 3000] [--unread 200]
                             [--wrk-threads 4] [--wrk-conns 64] [--duration 3] [--path /no-such-path]

The service's database must hold a long task list (bench/run gives it 100,000
rows). Threads and VmRSS come from /proc/PID/status, at these moments:

  base     after a warm-up (one login, which opens the database, and a
           one-second wrk run); then wrk alone: the latency without stalled
           clients
  idle     IDLE keep-alive connections, each served one request, then silent
  slow     SLOW clients that sent POST /login with Content-Length: 100 and 4
           body bytes; half of them sent Expect: 100-continue and their 4
           bytes only once the 100 Continue came
  unread   UNREAD clients (receive buffer 4 KiB) that sent GET /getTasks and
           read nothing once its first bytes were there
  held     wrk again with all of the above held; the highest thread count
           while it ran
  after    the slow bodies completed (each must be answered 200), then every
           connection above closed; the thread count polled until it is back
           (at most 20 s); then wrk a third time; last, one GET /getTasks read
           whole, whose length is what each non-reader was owed

Each wrk run inherits this process's CPU set. Prints one "stall ..." line.
"""
import argparse
import fcntl
import os
import selectors
import socket
import struct
import subprocess
import termios
import threading
import time

import httpio

HERE = os.path.dirname(os.path.abspath(__file__))
SLOW_HEAD = (b"POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
             b"Content-Length: 100\r\n")
# A whole login padded to the declared 100 bytes: 4 are sent to stall, the
# rest at the end.
SLOW_BODY = b'{"name": "alice", "password": "wonderland"}'.ljust(100)
CONTINUE = b"HTTP/1.1 100 Continue\r\n\r\n"


def settle(pid, seconds=1.0):
    """A moment for freed memory to be given back and new threads to appear."""
    time.sleep(seconds)
    return httpio.proc_status(pid, "Threads"), httpio.proc_status(pid, "VmRSS")


def wrk(args, sampler=None):
    """One wrk run on the path over keep-alive connections; its result fields."""
    cmd = ["wrk", f"-t{args.wrk_threads}", f"-c{args.wrk_conns}", f"-d{args.duration}s", "--timeout", "30s",
           "-s", os.path.join(HERE, "request.lua"), f"http://127.0.0.1:{args.port}{args.path}"]
    env = dict(os.environ, BENCH_METHOD="GET", BENCH_BODY="")
    out = subprocess.run(cmd, env=env, capture_output=True, text=True, check=True).stdout
    line = next(line for line in out.splitlines() if line.startswith("wrk "))
    return dict(p.split("=", 1) for p in line.split()[1:])


class ThreadPeak:
    """The highest thread count of the process while it runs."""

    def __init__(self, pid):
        self.pid, self.peak, self.stop = pid, 0, threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.is_set():
            try:
                self.peak = max(self.peak, httpio.proc_status(self.pid, "Threads"))
            except (OSError, KeyError):
                return
            self.stop.wait(0.02)

    def done(self):
        self.stop.set()
        self.thread.join()
        return self.peak


def connect_many(port, count, rcvbuf=None):
    socks, refused = [], 0
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            s.connect((httpio.HOST, port))
            socks.append(s)
        except OSError:
            s.close()
            refused += 1
    return socks, refused


def wait_each(socks, verdict, timeout):
    """Waits on each socket until verdict(bytes received so far) is True (it
    got what it waits for) or False (it got something else); None means not
    yet. The bytes are peeked, left unread. Returns the sockets that got theirs."""
    sel = selectors.DefaultSelector()
    for s in socks:
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ)
    done = set()
    deadline = time.monotonic() + timeout
    while sel.get_map() and time.monotonic() < deadline:
        for key, _ in sel.select(timeout=0.5):
            try:
                data = key.fileobj.recv(256, socket.MSG_PEEK)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                data = b""
            ok = verdict(data) if data else False
            if ok is None:
                continue
            if ok:
                done.add(key.fileobj)
            sel.unregister(key.fileobj)
    sel.close()
    for s in socks:
        s.setblocking(True)
    return done


def starts_with(expected):
    """A verdict for wait_each: the bytes begin with `expected`."""
    def verdict(data):
        if len(data) < len(expected):
            return None if expected.startswith(data) else False
        return data.startswith(expected)
    return verdict


def drop(sock, n):
    """Reads and drops n bytes already there."""
    while n:
        n -= len(sock.recv(n))


def queued_bytes(sock):
    """Bytes in the socket's receive queue, not yet read."""
    return struct.unpack("i", fcntl.ioctl(sock, termios.FIONREAD, b"\0\0\0\0"))[0]


def service_send_queues(port, client_ports):
    """Bytes in the service's send queues of these connections (ss, the kernel's view)."""
    out = subprocess.run(["ss", "-Htn", "state", "established", f"sport = :{port}"],
                         capture_output=True, text=True, check=True).stdout
    total = 0
    for line in out.splitlines():
        fields = line.split()
        # Recv-Q Send-Q Local:Port Peer:Port
        if len(fields) >= 4 and int(fields[3].rsplit(":", 1)[1]) in client_ports:
            total += int(fields[1])
    return total


def reset(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pid", type=int, required=True)
    ap.add_argument("--port", type=int, default=8080)
    ap.add_argument("--idle", type=int, default=5000)
    ap.add_argument("--slow", type=int, default=3000)
    ap.add_argument("--unread", type=int, default=200)
    ap.add_argument("--wrk-threads", type=int, default=4)
    ap.add_argument("--wrk-conns", type=int, default=64)
    ap.add_argument("--duration", type=int, default=3)
    ap.add_argument("--path", default="/no-such-path")
    args = ap.parse_args()
    pid = args.pid
    r = {}

    # ---- base: a login (the database opened), two task lists read at once
    # (so that both connections the pool keeps hold the table's pages in
    # their caches, as they will while the unread answers are made: that is
    # the database's memory, not the stalled clients'), a wrk warm-up, then
    # wrk alone
    with httpio.connect(args.port) as s:
        login = httpio.exchange(s, httpio.LOGIN)
    warm = [httpio.connect(args.port) for _ in range(2)]
    httpio.exchange_all(warm, httpio.TASKS, timeout=60)
    for s in warm:
        s.close()
    wrk(argparse.Namespace(**dict(vars(args), duration=1)))
    fds_base = httpio.open_fds(pid)
    threads_base, rss_base = settle(pid)
    base = wrk(args)

    # ---- idle keep-alive connections, served once
    idle, idle_refused = connect_many(args.port, args.idle)
    statuses, _ = httpio.exchange_all(idle, httpio.NO_ROUTE, timeout=60)
    idle_served = statuses.get(404, 0)
    threads_idle, rss_idle = settle(pid)

    # ---- slow bodies, half of them after a 100 Continue
    slow, slow_refused = connect_many(args.port, args.slow)
    plain, expecting = slow[: len(slow) // 2], slow[len(slow) // 2:]
    for s in plain:
        s.sendall(SLOW_HEAD + b"\r\n" + SLOW_BODY[:4])
    for s in expecting:
        s.sendall(SLOW_HEAD + b"Expect: 100-continue\r\n\r\n")
    continued = wait_each(expecting, starts_with(CONTINUE), 60)
    for s in expecting:
        # A client that got no interim answer sends its body all the same.
        if s in continued:
            drop(s, len(CONTINUE))
        s.sendall(SLOW_BODY[:4])
    slow_sent = len(plain) * len(SLOW_HEAD + b"\r\n" + SLOW_BODY[:4])
    slow_sent += len(expecting) * len(SLOW_HEAD + b"Expect: 100-continue\r\n\r\n" + SLOW_BODY[:4])
    threads_slow, rss_slow = settle(pid)

    # ---- answers that are never read
    unread, unread_refused = connect_many(args.port, args.unread, rcvbuf=4096)
    for s in unread:
        s.sendall(httpio.TASKS)
    begun = len(wait_each(unread, starts_with(b"HTTP/1.1 200 OK\r\n"), 60))
    threads_unread, rss_unread = settle(pid, 2.0)
    received = sum(queued_bytes(s) for s in unread)
    in_kernel = service_send_queues(args.port, {s.getsockname()[1] for s in unread})

    # ---- wrk with everything held
    peak = ThreadPeak(pid)
    held = wrk(args)
    threads_held = peak.done()
    rss_held = httpio.proc_status(pid, "VmRSS")

    # ---- they leave: the slow bodies complete first
    # The rest of each body is the request that exchange_all sends.
    statuses, _ = httpio.exchange_all(slow, SLOW_BODY[4:], timeout=60)
    slow_answered = statuses.get(200, 0)
    for s in unread:
        reset(s)
    for s in slow + idle:
        s.close()
    t_left = time.monotonic()
    while time.monotonic() - t_left < 20 and (
            httpio.proc_status(pid, "Threads") > threads_base + 8 or httpio.open_fds(pid) > fds_base + 8):
        time.sleep(0.1)
    back_s = time.monotonic() - t_left
    threads_after, rss_after = settle(pid)
    after = wrk(args)

    # The length of the answer each non-reader is owed, read whole only now:
    # while the service writes it, it is not in the state measured above.
    with httpio.connect(args.port) as s:
        s.sendall(httpio.TASKS)
        ans = httpio.Answer()
        while not ans.feed(s.recv(1 << 20)):
            pass
        answer_bytes = len(ans.buf)
    owed = len(unread) * answer_bytes - received

    stalled = len(slow)
    for name, w in (("base", base), ("held", held), ("after", after)):
        for k in ("requests", "connect", "read", "write", "status", "timeout", "p50_us", "p99_us", "max_us"):
            r[f"wrk_{name}_{k}"] = w[k]
    httpio.result(
        "stall",
        path=args.path,
        wrk_conns=args.wrk_conns,
        login_before=login,
        answer_bytes=answer_bytes,
        idle=len(idle), idle_refused=idle_refused, idle_served=idle_served,
        slow=stalled, slow_refused=slow_refused, expecting=len(expecting), continues=len(continued),
        slow_sent_bytes=slow_sent, slow_answered_200=slow_answered,
        unread=len(unread), unread_refused=unread_refused, unread_begun_200=begun,
        unread_owed_bytes=owed, unread_in_service_send_queues=in_kernel,
        threads_base=threads_base, threads_idle=threads_idle, threads_slow=threads_slow,
        threads_unread=threads_unread, threads_held_peak=threads_held, threads_after=threads_after,
        rss_base_kib=rss_base, rss_idle_kib=rss_idle, rss_slow_kib=rss_slow, rss_unread_kib=rss_unread,
        rss_held_kib=rss_held, rss_after_kib=rss_after,
        idle_bytes_per_conn=round((rss_idle - rss_base) * 1024 / max(len(idle), 1)),
        slow_bytes_per_conn=round(((rss_slow - rss_idle) * 1024 - slow_sent) / max(stalled, 1)),
        unread_bytes_per_conn=round(((rss_unread - rss_slow) * 1024 - owed) / max(len(unread), 1)),
        back_after_s=round(back_s, 1),
        **r,
    )


if __name__ == "__main__":
    main()
