"""Clients that stall: a head that never ends, a body that stops short (with
and without an interim 100 Continue), an answer that is never read, and a
connection the service closes while the client neither reads nor goes.

However many of them wait, everyone else is served byte for byte, and the
service's thread count (Threads: in /proc/PID/status) stays where it stood
before they came: a waiting client costs a connection, not a thread. Run as
another user under a low task limit, a thread the kernel refuses does not end
the process. And on a slowly read pipe no record lands inside another."""

import os
import re
import shlex
import shutil
import socket
import sqlite3
import subprocess
import threading
import time
import unittest

from faults import (ALICE_BODY, ALICE_OUT, AS_NOBODY, NOBODY, USUAL_TASKS, assert_serves, launch_as_other_user,
                    many_tasks, open_to_everyone, status_field, wait_for)
from harness import (ACTIVITIES, JSON_TYPE, USERS, Client, canned, expected, json_answer, login_request, masked,
                     not_found, record_pattern, request, start_service, task_array)

# Threads the service may add, above its count before the stalled clients
# came, while it holds them. The count before is taken once the service has
# served each kind of request, so every thread it starts for good is in it.
MARGIN = 8
# How long the stalled clients are held while others are served.
HOLD = 1.0
# How long the thread count may take to come back down once they have gone:
# a limit for a broken service, not a figure of speed.
SETTLE = 30.0

LOGIN_HEAD = b"POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 100\r\n"
# The 100 bytes a slow client declares: a whole login padded with blanks. It
# sends the first 4, and the rest only at the end of the test.
SLOW_BODY = ALICE_BODY.ljust(100)
CONTINUE = b"HTTP/1.1 100 Continue\r\n\r\n"


def threads(svc):
    return status_field(svc.proc.pid, "Threads")


def user_tasks(uid):
    """How many tasks (threads of every process) the user has on the machine, as far as this process sees."""
    total = 0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/status") as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
        except OSError:
            continue
        if int(fields["Uid"].split()[0]) == uid:
            total += int(fields["Threads"])
    return total


def set_task_limit(pid, limit):
    """Lowers the process's task limit (RLIMIT_NPROC), which counts every task
    of its user. It is done as the process's own user, who may lower its limits
    without a capability that root here may lack."""
    subprocess.run(shlex.split(AS_NOBODY) + ["prlimit", f"--pid={pid}", f"--nproc={limit}:{limit}"],
                   check=True, stdin=subprocess.DEVNULL)


def open_clients(test, svc, count, rcvbuf=None):
    try:
        return [Client(test, rcvbuf=rcvbuf) for _ in range(count)]
    except OSError:
        assert_not_ending(test, svc)
        raise


def run_steps(test, svc, clients, steps):
    """Runs each step on every client before the next step, so that the
    clients wait side by side. A step is ("send", bytes), ("answer", bytes:
    the next answer, Date masked, or the interim answer), ("begun", bytes: the
    first bytes of an answer are there, left unread) or ("closed",)."""
    for step in steps:
        for c in clients:
            try:
                if step[0] == "send":
                    c.send(step[1])
                elif step[0] == "answer":
                    test.assertEqual(masked(c.answer().raw), step[1])
                elif step[0] == "begun":
                    wait_for(lambda: len(c.sock.recv(len(step[1]), socket.MSG_PEEK)) >= len(step[1]),
                             "the answer has begun")
                    test.assertEqual(c.sock.recv(len(step[1]), socket.MSG_PEEK), step[1])
                elif step[0] == "closed":
                    test.assertTrue(c.closed_by_server())
            except (AssertionError, OSError):
                assert_not_ending(test, svc)
                raise


def assert_alive(test, svc):
    code = svc.proc.poll()
    if code is not None:
        test.fail(f"the service exited with status {code}; stderr ends: {svc.stderr()[-600:]!r}")


def assert_not_ending(test, svc):
    """After a connection failed, which may be the first sign that the service
    is ending: fails saying so if it is."""
    try:
        svc.proc.wait(timeout=2)
    except subprocess.TimeoutExpired:
        pass
    assert_alive(test, svc)


class Others:
    """The clients served beside the stalled ones: a keep-alive connection and
    a new connection for each round, each answer compared byte for byte."""

    def __init__(self, test, tasks):
        self.test = test
        self.tasks_body = task_array(tasks)
        self.kept = Client(test)

    def exchange(self, c, data, answer):
        c.send(data)
        self.test.assertEqual(masked(c.answer().raw), answer)

    def check_tasks(self, answer):
        """A task list answer: held whole and sent with its length when short, streamed chunked when long."""
        if len(self.tasks_body) <= 2048:
            self.test.assertEqual(masked(answer.raw), json_answer(200, self.tasks_body, close=False))
        else:
            head = masked(answer.raw[:answer.raw.index(b"\r\n\r\n") + 4])
            self.test.assertEqual(head, expected(200, [("Content-Type", JSON_TYPE)], framing="chunked"))
            self.test.assertTrue(answer.body == self.tasks_body, "the long task list differs")

    def round(self, with_tasks=True):
        fresh = Client()
        try:
            self.exchange(fresh, request("GET", "/nothing"), not_found())
            self.test.assertTrue(fresh.closed_by_server())
        finally:
            fresh.close()
        self.exchange(self.kept, login_request(ALICE_BODY, close=False), json_answer(200, ALICE_OUT, close=False))
        if with_tasks:
            self.kept.send(request("GET", "/getTasks", close=False))
            self.check_tasks(self.kept.answer())


class StalledClients(unittest.TestCase):
    def start(self, db=None, tasks=USUAL_TASKS):
        svc = start_service(self, db=db)
        others = Others(self, tasks)
        others.round()
        return svc, others, threads(svc)

    def hold(self, svc, others, before):
        """Serves the others for HOLD seconds while the stalled clients wait;
        fails when the thread count rose above the bound meanwhile."""
        peak = threads(svc)
        end = time.monotonic() + HOLD
        first = True
        while time.monotonic() < end:
            # One task list per hold: a long one takes a while to read.
            others.round(with_tasks=first)
            first = False
            peak = max(peak, threads(svc))
        assert_alive(self, svc)
        self.assertLessEqual(peak, before + MARGIN,
                             f"the thread count followed the stalled clients: {before} before, up to {peak}")

    def assert_back_to_normal(self, svc, others, before, stalled):
        for c in stalled:
            c.close()
        deadline = time.monotonic() + SETTLE
        while threads(svc) > before + MARGIN:
            self.assertLess(time.monotonic(), deadline,
                            f"{threads(svc)} threads {SETTLE} s after the stalled clients left, {before} before")
            time.sleep(0.05)
        others.round()
        self.assertEqual(svc.stderr(), b"")

    def test_clients_that_have_not_sent_their_whole_request(self):
        # The answer the slow bodies get once they are whole (they keep their
        # connection).
        alice = json_answer(200, ALICE_OUT, close=False)
        cases = [
            # name, what each stalled client sends and waits for, what it does at the end
            ("a head that never ends",
             [("send", b"GET /getTasks HTTP/1.1\r\nHost: x\r\n")],
             [("send", b"\r\n"), ("answer", json_answer(200, task_array(USUAL_TASKS), close=False))]),
            ("a body that stops short",
             [("send", LOGIN_HEAD + b"\r\n" + SLOW_BODY[:4])],
             [("send", SLOW_BODY[4:]), ("answer", alice)]),
            ("a body that stops short after 100 Continue",
             [("send", LOGIN_HEAD + b"Expect: 100-continue\r\n\r\n"), ("answer", CONTINUE), ("send", SLOW_BODY[:4])],
             [("send", SLOW_BODY[4:]), ("answer", alice)]),
        ]
        for name, stall, finish in cases:
            with self.subTest(name):
                svc, others, before = self.start()
                try:
                    stalled = open_clients(self, svc, 200)
                    run_steps(self, svc, stalled, stall)
                    self.hold(svc, others, before)
                    # The requests they were in the middle of go on where they stopped.
                    run_steps(self, svc, stalled, finish)
                    self.assert_back_to_normal(svc, others, before, stalled)
                finally:
                    svc.stop()

    def test_clients_that_do_not_read_a_long_answer(self):
        # Well over what the service's send buffer (which the kernel may grow
        # up to the largest tcp_wmem) and the client's shrunk receive buffer
        # hold, so each answer waits on its client.
        with open("/proc/sys/net/ipv4/tcp_wmem") as f:
            send_buffer_max = int(f.read().split()[2])
        rows = many_tasks(2 * send_buffer_max)
        svc, others, before = self.start(db={"users": (USERS, [("alice", "wonderland", "u-1", "admin")]),
                                              "activities": (ACTIVITIES, rows)}, tasks=rows)
        # Each holds an answer of megabytes in the service, so fewer of them.
        stalled = open_clients(self, svc, 32, rcvbuf=4096)
        run_steps(self, svc, stalled, [("send", request("GET", "/getTasks", close=False)),
                                       ("begun", b"HTTP/1.1 200 OK\r\n")])
        self.hold(svc, others, before)
        # One of them reads its answer at last, and all of it is there.
        others.check_tasks(stalled[0].answer())
        self.assert_back_to_normal(svc, others, before, stalled)

    def test_clients_the_service_closes_that_neither_read_nor_go(self):
        cases = [
            # name, request, its answer
            ("closed on the client's word", request("GET", "/nothing"), not_found()),
            ("a canned answer", b"GET /getTasks HTTP/1.1\r\n\r\n",
             canned("400 Bad Request: missing required Host header", "400 Bad Request: missing required Host header")),
        ]
        for name, data, answer in cases:
            with self.subTest(name):
                svc, others, before = self.start()
                try:
                    stalled = open_clients(self, svc, 200)
                    run_steps(self, svc, stalled, [("send", data)])
                    self.hold(svc, others, before)
                    # Each answer was sent whole before the service closed.
                    run_steps(self, svc, stalled, [("answer", answer), ("closed",)])
                    self.assert_back_to_normal(svc, others, before, stalled)
                finally:
                    svc.stop()


# Threads the service may add under the task limit before the kernel refuses one.
HEADROOM = 4


class ThreadLimit(unittest.TestCase):
    def test_a_refused_thread_does_not_end_the_service(self):
        # The task limit binds only a process that runs as another user than root.
        if shutil.which("prlimit") is None:
            self.skipTest("needs prlimit (util-linux) to lower the service's task limit")
        launch_as_other_user(self)
        svc = start_service(self)
        open_to_everyone(svc.workdir)
        assert_serves(self, svc)
        limit = user_tasks(NOBODY) + HEADROOM
        set_task_limit(svc.proc.pid, limit)

        # Clients that wait with a part of their request sent, and some that
        # the service closes but that neither read nor go.
        slow = open_clients(self, svc, 100)
        run_steps(self, svc, slow, [("send", LOGIN_HEAD + b"\r\n" + SLOW_BODY[:4])])
        expecting = open_clients(self, svc, 50)
        run_steps(self, svc, expecting, [("send", LOGIN_HEAD + b"Expect: 100-continue\r\n\r\n"),
                                         ("answer", CONTINUE), ("send", SLOW_BODY[:4])])
        closing = open_clients(self, svc, 50)
        run_steps(self, svc, closing, [("send", request("GET", "/nothing"))])

        # Logins that wait on another process's exclusive lock: they need a
        # thread each, more than the limit lets the service have.
        holder = sqlite3.connect(svc.db_path, isolation_level=None)
        self.addCleanup(holder.close)
        holder.execute("BEGIN EXCLUSIVE")
        logins = open_clients(self, svc, 30)
        run_steps(self, svc, logins, [("send", login_request(ALICE_BODY))])
        peak = 0
        end = time.monotonic() + 1.5  # well within the busy timeout of 5 s
        while time.monotonic() < end:
            assert_alive(self, svc)
            peak = max(peak, user_tasks(NOBODY))
        holder.execute("COMMIT")
        # Else the test shows nothing: the service never met the limit.
        self.assertGreaterEqual(peak, limit, "the service did not come up to its task limit")

        run_steps(self, svc, logins, [("answer", json_answer(200, ALICE_OUT))])
        alice = json_answer(200, ALICE_OUT, close=False)
        run_steps(self, svc, slow + expecting, [("send", SLOW_BODY[4:]), ("answer", alice)])
        run_steps(self, svc, closing, [("answer", not_found()), ("closed",)])
        for c in slow + expecting + closing + logins:
            c.close()
        assert_alive(self, svc)
        self.assertNotIn(b"terminate called", svc.stderr())
        # The server log may say once that a worker could not be added; it
        # says nothing else.
        lines = svc.stderr().splitlines()
        self.assertLessEqual(len(lines), 1, lines)
        for line in lines:
            self.assertIn(b"http: ", line)
            self.assertIn(b"worker", line)

        # Everything is served again, also many clients at once, with no
        # more threads than the limit allowed.
        svc.skip_stdout()
        assert_serves(self, svc)
        burst = open_clients(self, svc, 50)
        run_steps(self, svc, burst, [("send", request("GET", "/getTasks")),
                                     ("answer", json_answer(200, task_array(USUAL_TASKS)))])
        assert_alive(self, svc)


class RecordsOnAPipe(unittest.TestCase):
    def test_long_records_and_short_ones_stay_whole_on_a_slowly_read_pipe(self):
        svc = start_service(self, env={"WEFT_MODE": "release"}, pipe=True)
        out = bytearray()
        stop = threading.Event()

        def read_slowly():
            fd = svc.pipe.fileno()
            while not stop.is_set():
                data = os.read(fd, 1024)
                if not data:
                    break
                out.extend(data)
                time.sleep(0.001)

        reader = threading.Thread(target=read_slowly, daemon=True)
        reader.start()
        self.addCleanup(stop.set)

        # Records of a long path are longer than PIPE_BUF (4096 bytes), which
        # the kernel writes to a pipe in parts when it is nearly full.
        senders, per_sender = 8, 60
        paths = {}
        for s in range(senders):
            for i in range(per_sender):
                path = f"/L{s}-{i}-" + "x" * 6000 if i % 3 == 0 else f"/s{s}-{i}"
                paths[(s, i)] = path
        failures = []

        def send(s):
            c = Client()
            try:
                for i in range(per_sender):
                    c.send(request("GET", paths[(s, i)], close=False))
                    got = masked(c.answer().raw)
                    if got != not_found(close=False):
                        failures.append(f"sender {s}, request {i}: {got!r}")
            except (AssertionError, OSError) as e:
                failures.append(f"sender {s}: {e!r}")
            finally:
                c.close()

        workers = [threading.Thread(target=send, args=(s,)) for s in range(senders)]
        for t in workers:
            t.start()
        for t in workers:
            t.join()
        self.assertEqual(failures, [])
        wait_for(lambda: out.count(b"\n") >= len(paths), "every record has come through the pipe")
        stop.set()

        expected = {f'"{p}"': p for p in paths.values()}
        seen = set()
        broken = []
        for line in bytes(out).decode("utf-8", "surrogateescape").splitlines(keepends=True):
            m = re.search(r' ("[^"]*")\n\Z', line)
            path = expected.get(m.group(1)) if m else None
            if path is None or path in seen or not re.fullmatch(record_pattern(404, "GET", path), line):
                broken.append(line[:100] + ("..." if len(line) > 100 else ""))
            else:
                seen.add(path)
        if broken:
            self.fail(f"{len(broken)} lines are not one whole record each, of {len(paths)} records; "
                      f"the first: {broken[:3]}")
        self.assertEqual(len(seen), len(paths))


if __name__ == "__main__":
    unittest.main()
