#!/usr/bin/env python3
"""Holds many keep-alive connections idle on the service and measures what
they cost in resident memory, then checks that a sample of them is served.

    python3 bench/idle_conns.py --pid PID [--port 8080] [--conns 10000] [--sample 200]

Memory is read from /proc/PID/status (VmRSS) at three moments:
  base    after a warm-up on a few connections (threads started, buffers grown);
  opened  after CONNS connections are accepted and have sent nothing;
  served  after each of them has had one request answered and sits idle again,
          the state of a keep-alive connection between two requests.
Prints one "idle ..." line with the figures.
"""
import argparse
import random
import time

import httpio


def settle(pid, want_fds, timeout=20.0):
    """Waits until the service holds at least want_fds descriptors, then a
    little longer so that freed memory has been given back."""
    deadline = time.monotonic() + timeout
    while httpio.open_fds(pid) < want_fds and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(1.0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pid", type=int, required=True)
    ap.add_argument("--port", type=int, default=8080)
    ap.add_argument("--conns", type=int, default=10000)
    ap.add_argument("--sample", type=int, default=200)
    args = ap.parse_args()

    warm = [httpio.connect(args.port) for _ in range(32)]
    for _ in range(20):
        httpio.exchange_all(warm, httpio.NO_ROUTE, timeout=10)
        httpio.exchange_all(warm, httpio.TASKS, timeout=10)
    for s in warm:
        s.close()
    time.sleep(1.0)
    fds_base = httpio.open_fds(args.pid)
    rss_base = httpio.proc_status(args.pid, "VmRSS")

    socks = []
    refused = 0
    for _ in range(args.conns):
        try:
            socks.append(httpio.connect(args.port))
        except OSError:
            refused += 1
    settle(args.pid, fds_base + len(socks))
    fds_opened = httpio.open_fds(args.pid)
    rss_opened = httpio.proc_status(args.pid, "VmRSS")

    # One request on every connection, then all of them idle again.
    statuses, waiting = httpio.exchange_all(socks, httpio.NO_ROUTE, timeout=60)
    served_once = statuses.get(404, 0)
    settle(args.pid, fds_base + len(socks))
    rss_served = httpio.proc_status(args.pid, "VmRSS")

    sample = random.Random(7).sample(socks, min(args.sample, len(socks)))
    statuses, waiting_sample = httpio.exchange_all(sample, httpio.TASKS, timeout=30)
    fds_end = httpio.open_fds(args.pid)
    for s in socks:
        s.close()

    n = max(len(socks), 1)
    httpio.result(
        "idle",
        conns=len(socks),
        refused=refused,
        service_fds_held=fds_opened - fds_base,
        service_fds_end=fds_end - fds_base,
        rss_base_kib=rss_base,
        rss_opened_kib=rss_opened,
        rss_served_kib=rss_served,
        opened_bytes_per_conn=round((rss_opened - rss_base) * 1024 / n),
        served_bytes_per_conn=round((rss_served - rss_base) * 1024 / n),
        served_once_404=served_once,
        served_once_waiting=waiting,
        sample=len(sample),
        sample_answered_200=statuses.get(200, 0),
        sample_other=sum(v for k, v in statuses.items() if k != 200),
        sample_waiting=waiting_sample,
    )


if __name__ == "__main__":
    main()
