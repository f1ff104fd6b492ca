#!/usr/bin/env python3
"""Blocks the service's database with an exclusive lock while many logins wait
on it, and measures whether requests that need no database stay fast.

    python3 bench/blocked_db.py --db PATH [--port 8080] [--logins 200] [--probes 4] [--hold 3]

This process takes an exclusive lock on the database file (BEGIN EXCLUSIVE),
sends one login on each of LOGINS connections of their own, and keeps PROBES
other connections busy with back-to-back requests for a path with no route.
After HOLD seconds it commits, which lifts the lock; the waiting logins must
then all be answered 200 (the service's busy timeout is 5 s, longer than the
hold). Prints one "lock ..." line.
"""
import argparse
import selectors
import sqlite3
import time

import httpio


def percentile(sorted_values, q):
    if not sorted_values:
        return 0.0
    i = min(len(sorted_values) - 1, int(q * len(sorted_values)))
    return sorted_values[i]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--db", required=True)
    ap.add_argument("--port", type=int, default=8080)
    ap.add_argument("--logins", type=int, default=200)
    ap.add_argument("--probes", type=int, default=4)
    ap.add_argument("--hold", type=float, default=3.0)
    args = ap.parse_args()

    # The login must work before the lock, or the figures below mean nothing.
    with httpio.connect(args.port) as s:
        before = httpio.exchange(s, httpio.LOGIN)

    logins = [httpio.connect(args.port) for _ in range(args.logins)]
    probes = [httpio.connect(args.port) for _ in range(args.probes)]

    lock = sqlite3.connect(args.db, isolation_level=None, timeout=0)
    lock.execute("BEGIN EXCLUSIVE")
    t_lock = time.monotonic()
    unlock_at = t_lock + args.hold

    sel = selectors.DefaultSelector()
    for s in logins:
        s.sendall(httpio.LOGIN)
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ, ["login", httpio.Answer(), 0.0])
    t_sent = time.monotonic()
    for s in probes:
        s.setblocking(False)
        s.send(httpio.NO_ROUTE)
        sel.register(s, selectors.EVENT_READ, ["probe", httpio.Answer(), time.monotonic()])

    t_unlock = None
    login_done = []  # (time answered, status)
    probe_lat = []  # (time sent, latency) for answers that came in while locked
    probe_other = 0
    closed = {"login": 0, "probe": 0}
    while True:
        now = time.monotonic()
        if t_unlock is None and now >= unlock_at:
            lock.execute("COMMIT")
            t_unlock = time.monotonic()
        if t_unlock is not None and (len(login_done) + closed["login"] >= len(logins) or now > t_unlock + 10):
            break
        wait = 0.002 if t_unlock is None else 0.05
        for key, _ in sel.select(timeout=wait):
            kind, ans, sent = key.data
            outcome = httpio.receive(key.fileobj, ans)
            if outcome is None:
                continue
            if outcome == "closed":
                closed[kind] += 1
                sel.unregister(key.fileobj)
                continue
            done = time.monotonic()
            if kind == "login":
                login_done.append((done, ans.status))
                sel.unregister(key.fileobj)
                continue
            if ans.status != 404:
                probe_other += 1
            if t_unlock is None:
                probe_lat.append((sent, done - sent))
            key.data[1] = httpio.Answer()
            key.data[2] = time.monotonic()
            key.fileobj.send(httpio.NO_ROUTE)
    lock.close()
    for s in logins + probes:
        s.close()

    during = sorted(lat for sent, lat in probe_lat if sent >= t_sent)
    answered_early = sum(1 for t, _ in login_done if t < t_unlock)
    ok_after = sum(1 for t, st in login_done if t >= t_unlock and st == 200)
    last = max((t for t, _ in login_done), default=t_unlock)
    httpio.result(
        "lock",
        login_before_lock=before,
        hold_s=args.hold,
        logins=len(logins),
        logins_answered=len(login_done),
        logins_200_after_unlock=ok_after,
        logins_answered_while_locked=answered_early,
        logins_other_status=sum(1 for _, st in login_done if st != 200),
        logins_closed=closed["login"],
        last_login_after_unlock_ms=round((last - t_unlock) * 1000, 1),
        probe_conns=len(probes),
        probe_answers_while_locked=len(during),
        probe_other_status=probe_other,
        probe_closed=closed["probe"],
        probe_p50_ms=round(percentile(during, 0.50) * 1000, 3),
        probe_p99_ms=round(percentile(during, 0.99) * 1000, 3),
        probe_max_ms=round((during[-1] if during else 0.0) * 1000, 3),
    )


if __name__ == "__main__":
    main()
