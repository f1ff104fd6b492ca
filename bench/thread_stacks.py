#!/usr/bin/env python3
"""Samples where the threads of a process are, running or waiting, by taking
the call stacks of all of them with gdb a few times, and prints the most
common stacks.

    python3 bench/thread_stacks.py PID [SAMPLES]

A CPU profile shows only time spent running; this shows the waits too (a
lock, the database, epoll), which is where a service that is slower than its
CPU use explains hides its time. Each sample stops the process for a moment.
"""
import collections
import re
import subprocess
import sys
import time

FRAME = re.compile(r"^#\d+\s+(?:0x[0-9a-f]+ in )?(\S+)", re.M)
# Library plumbing that says nothing about where the time goes.
NOISE = ("std::", "__gnu_cxx::", "??")


def sample(pid):
    out = subprocess.run(
        ["gdb", "-p", str(pid), "-batch", "-nx", "-ex", "set pagination off", "-ex", "thread apply all bt 24"],
        capture_output=True, text=True, timeout=60,
    ).stdout
    stacks = []
    for block in out.split("\nThread ")[1:]:
        frames = [f for f in FRAME.findall(block) if not f.startswith(NOISE)]
        stacks.append(" < ".join(frames[:7]))
    return stacks


def main():
    pid = int(sys.argv[1])
    samples = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    counts = collections.Counter()
    threads = 0
    for _ in range(samples):
        stacks = sample(pid)
        threads = max(threads, len(stacks))
        counts.update(stacks)
        time.sleep(0.2)
    total = sum(counts.values())
    print(f"threads: up to {threads}; {total} thread stacks in {samples} samples")
    for stack, n in counts.most_common(12):
        print(f"{100 * n / total:5.1f}%  {stack[:300]}")


if __name__ == "__main__":
    main()
