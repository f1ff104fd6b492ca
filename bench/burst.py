#!/usr/bin/env python3
"""Opens many connections at the same moment, each sending one request, and
counts how many are answered.

    python3 bench/burst.py [--port 8080] [--conns 2000] [--path /getTasks]

Every connect is started (non-blocking) before any answer is read, so the
service sees the whole burst in its accept queue at once. Prints one
"burst ..." line: connections refused or reset, answers by status, and how
long the last answer took.
"""
import argparse
import errno
import selectors
import socket
import time

import httpio


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=8080)
    ap.add_argument("--conns", type=int, default=2000)
    ap.add_argument("--path", default="/getTasks")
    args = ap.parse_args()
    data = httpio.request("GET", args.path)

    sel = selectors.DefaultSelector()
    t0 = time.monotonic()
    refused = 0
    for _ in range(args.conns):
        s = httpio.connect(args.port, blocking=False)
        s.setblocking(False)
        rc = s.connect_ex((httpio.HOST, args.port))
        if rc not in (0, errno.EINPROGRESS):
            refused += 1
            s.close()
            continue
        sel.register(s, selectors.EVENT_WRITE, [httpio.Answer(), False])
    t_opened = time.monotonic()

    statuses = {}
    reset = 0
    pending = args.conns - refused
    deadline = time.monotonic() + 60
    while pending and time.monotonic() < deadline:
        for key, _ in sel.select(timeout=0.5):
            s, (ans, sent) = key.fileobj, key.data
            if not sent:
                err = s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                if err:
                    refused += 1
                    pending -= 1
                    sel.unregister(s)
                    s.close()
                    continue
                s.send(data)
                key.data[1] = True
                sel.modify(s, selectors.EVENT_READ, key.data)
                continue
            outcome = httpio.receive(s, ans)
            if outcome is None:
                continue
            if outcome == "done":
                statuses[ans.status] = statuses.get(ans.status, 0) + 1
            else:
                reset += 1
            pending -= 1
            sel.unregister(s)
            s.close()
    t_end = time.monotonic()
    for key in list(sel.get_map().values()):
        key.fileobj.close()

    httpio.result(
        "burst",
        conns=args.conns,
        path=args.path,
        open_ms=round((t_opened - t0) * 1000, 1),
        refused=refused,
        closed_without_answer=reset,
        answered_200=statuses.get(200, 0),
        answered_other=sum(v for k, v in statuses.items() if k != 200),
        unanswered=pending,
        last_answer_ms=round((t_end - t0) * 1000, 1),
    )


if __name__ == "__main__":
    main()
