#!/usr/bin/env python3
"""Where a process's futex calls come from: stops it at each of its next
futex calls with gdb, notes the calling functions, and prints the most common
callers. A futex call is a wait on a contended lock or the wake-up of a
waiter, so this tells whose lock a load fights over.

    python3 bench/futex_callers.py PID [CALLS]

Each stop slows the process down, so the counts say where the calls come
from, not how many there are (perf stat counts those).
"""
import os
import subprocess
import sys
import tempfile

# Runs inside gdb: catch CALLS futex calls, keep each one's first callers
# outside the C library's lock plumbing.
GDB_SCRIPT = r'''
import collections, gdb
counts = collections.Counter()
gdb.execute("catch syscall futex")
for _ in range(CALLS):
    try:
        gdb.execute("continue", to_string=True)
    except gdb.error:
        break
    frame, names = gdb.newest_frame(), []
    while frame is not None and len(names) < 14:
        names.append(frame.name() or "??")
        frame = frame.older()
    callers = [n for n in names if not n.startswith(("__", "futex", "lll", "??", "std::", "_M_"))][:5]
    counts[" < ".join(callers)] += 1
gdb.execute("delete")
for stack, n in counts.most_common(20):
    print("CALLERS %d %s" % (n, stack))
'''


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: futex_callers.py PID [CALLS]")
    pid, calls = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 500
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as f:
        f.write(GDB_SCRIPT.replace("CALLS", str(calls)))
        script = f.name
    try:
        out = subprocess.run(["gdb", "-p", pid, "-batch", "-nx", "-ex", "set pagination off", "-x", script],
                             capture_output=True, text=True, timeout=600).stdout
    finally:
        os.unlink(script)
    lines = [line.split(" ", 2)[1:] for line in out.splitlines() if line.startswith("CALLERS ")]
    total = sum(int(n) for n, _ in lines) or 1
    print(f"futex calls caught: {total}")
    for n, stack in lines:
        print(f"{100 * int(n) / total:5.1f}%  {stack}")


if __name__ == "__main__":
    main()
