#!/usr/bin/env python3
"""Peak memory of one login whose name is very long: the service binds it,
prints it, looks it up (no such user) and answers 406 with the name in its
body.

    python3 bench/big_login.py --pid PID --port PORT --mib 200

Prints one "biglogin" line: the request body's size, the answer's status and
size, and VmHWM of the service before and after.
"""
import argparse
import time

import httpio


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pid", type=int, required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--mib", type=int, default=200)
    args = ap.parse_args()

    name = b"n" * (args.mib << 20)
    body = b'{"name": "' + name + b'", "password": "p"}'
    del name
    data = httpio.request("POST", "/login", body)
    hwm_before = httpio.proc_status(args.pid, "VmHWM")
    start = time.monotonic()
    sock = httpio.connect(args.port)
    sock.sendall(data)
    del data
    ans = httpio.Answer()
    while True:
        chunk = sock.recv(1 << 20)
        if not chunk:
            raise ConnectionError("closed before the answer was complete")
        if ans.feed(chunk):
            break
    seconds = time.monotonic() - start
    sock.close()
    answer_bytes = len(ans.buf) - ans.body_start
    hwm_after = httpio.proc_status(args.pid, "VmHWM")
    httpio.result("biglogin", body_bytes=len(body), status=ans.status, answer_bytes=answer_bytes,
                  hwm_before_kib=hwm_before, hwm_kib=hwm_after, seconds=f"{seconds:.2f}")


if __name__ == "__main__":
    main()
