"""Clients that go away: before their request has arrived, in the middle of its
body, while it waits for the database, and while its answer is being written."""

import re
import socket
import sqlite3
import threading
import unittest

from faults import (ALICE_BODY, ALICE_OUT, USUAL_TASKS, assert_nothing_left_open, assert_serves, connect,
                    database_handles, half_closed_exchange, lasting_descriptors, many_tasks, reset, wait_for)
from harness import (ACTIVITIES, USERS, Client, Rec, exchange, expected, json_answer, log_pattern, login_request,
                     masked, request, start_service, task_array)

CUT_HEADS = [
    ("inside the method", b"PO"),
    ("inside the target", b"GET /getTa"),
    ("inside a field", b"POST /login HTTP/1.1\r\nHost: x\r\nContent-Len"),
    ("before the empty line", b"GET /getTasks HTTP/1.1\r\nHost: x\r\n"),
    ("half of the final line end", b"GET /getTasks HTTP/1.1\r\nHost: x\r\n\r"),
    ("a long field not ended", b"GET /getTasks HTTP/1.1\r\nHost: x\r\nX-Fill: " + b"f" * 300_000),
]


class BeforeTheRequest(unittest.TestCase):
    def test_client_gone_before_the_head_ends(self):
        svc = start_service(self)
        for name, data in CUT_HEADS:
            with self.subTest(name, close="half"):
                # The service sees the end of the stream: it closes without an answer.
                self.assertEqual(half_closed_exchange(data), b"")
            with self.subTest(name, close="reset"):
                s = connect()
                s.sendall(data)
                reset(s)
        # No record for any of them, and nothing on standard error.
        assert_serves(self, svc)
        self.assertEqual(svc.stderr(), b"")

    def test_requests_sent_before_a_half_close_are_all_answered(self):
        svc = start_service(self)
        c = Client(self)
        c.send(login_request(ALICE_BODY, close=False) + request("GET", "/getTasks", close=False))
        c.sock.shutdown(socket.SHUT_WR)
        self.assertEqual(masked(c.answer().raw), json_answer(200, ALICE_OUT, close=False))
        self.assertEqual(masked(c.answer().raw), json_answer(200, task_array(USUAL_TASKS), close=False))
        self.assertTrue(c.closed_by_server())
        self.assertRegex(svc.take_stdout(2), "^" + log_pattern(
            "alice", Rec(200, "POST", "/login"), Rec(200, "GET", "/getTasks")) + "$")


class InTheBody(unittest.TestCase):
    def test_body_cut_short_by_a_half_close(self):
        svc = start_service(self)
        login_head = b"POST /login HTTP/1.1\r\nHost: x\r\n"
        cases = [
            # name, bytes sent before the half-close, answer, printed before the record, record
            ("declared length, cut inside the JSON", login_head + b"Content-Length: 43\r\n\r\n" + ALICE_BODY[:20],
             expected(400, close=True), "", Rec(400, "POST", "/login")),
            ("declared length, the JSON whole but the rest missing",
             login_head + b"Content-Length: 100\r\n\r\n" + ALICE_BODY,
             json_answer(200, ALICE_OUT), "alice", Rec(200, "POST", "/login")),
            ("chunked, cut inside a chunk",
             login_head + b"Transfer-Encoding: chunked\r\n\r\n2b\r\n" + ALICE_BODY[:20],
             expected(400, close=True), "", Rec(400, "POST", "/login")),
            ("chunked, cut inside a chunk size",
             login_head + b"Transfer-Encoding: chunked\r\n\r\n2",
             expected(400, close=True), "", Rec(400, "POST", "/login")),
            ("chunked, the JSON whole but no last chunk",
             login_head + b"Transfer-Encoding: chunked\r\n\r\n2b\r\n" + ALICE_BODY + b"\r\n",
             json_answer(200, ALICE_OUT), "alice", Rec(200, "POST", "/login")),
            ("task list whose unread body never comes",
             b"GET /getTasks HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n" + b"x" * 10,
             json_answer(200, task_array(USUAL_TASKS)), "", Rec(200, "GET", "/getTasks")),
        ]
        for name, data, answer, printed, record in cases:
            with self.subTest(name):
                self.assertEqual(masked(half_closed_exchange(data)), answer)
                self.assertRegex(svc.take_stdout(), "^" + log_pattern(printed, record) + "$")
        assert_serves(self, svc)
        self.assertEqual(svc.stderr(), b"")

    def test_body_cut_by_a_reset(self):
        svc = start_service(self)
        cases = [
            ("declared length", b"Content-Length: 43", ALICE_BODY[:20]),
            ("chunked", b"Transfer-Encoding: chunked", b"2b\r\n" + ALICE_BODY[:20]),
        ]
        for name, framing, part in cases:
            with self.subTest(name):
                c = Client(self)
                c.send(b"POST /login HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n" + framing + b"\r\n\r\n")
                # The interim answer comes when the handler first reads the body,
                # so the request is surely under way when the client goes.
                self.assertEqual(c.answer().raw, b"HTTP/1.1 100 Continue\r\n\r\n")
                c.send(part)
                c.close()
                # The 400 answer is small, so its lost delivery records no error.
                self.assertRegex(svc.take_stdout(), "^" + log_pattern(Rec(400, "POST", "/login")) + "$")
        assert_serves(self, svc)
        self.assertEqual(svc.stderr(), b"")


class WhileWaiting(unittest.TestCase):
    def test_client_gone_while_its_request_waits_for_the_database(self):
        svc = start_service(self)
        holder = sqlite3.connect(svc.db_path, isolation_level=None)
        self.addCleanup(holder.close)
        holder.execute("BEGIN EXCLUSIVE")
        try:
            s = connect()
            s.sendall(request("GET", "/getTasks"))
            # The request has opened its connection and waits for the lock.
            wait_for(lambda: database_handles(svc) == 1, "the request has opened the database")
            reset(s)
        finally:
            holder.execute("COMMIT")
        # The work is not cut short: the task list is read and the record
        # written; the short answer's lost delivery records no error.
        self.assertRegex(svc.take_stdout(), "^" + log_pattern(Rec(200, "GET", "/getTasks")) + "$")
        # Its connection went back to the pool.
        self.assertEqual(database_handles(svc), 1)
        assert_serves(self, svc)
        self.assertEqual(database_handles(svc), 1)


def write_error(port):
    """The error line of an answer whose writing failed; its text names the connection."""
    return rf"Error #01: [^\n]*127\.0\.0\.1:{port}\b[^\n]*\n"


class InTheAnswer(unittest.TestCase):
    # Well over what the socket buffers of both ends can hold, so the service
    # is still writing when the client goes.
    ROWS = many_tasks(16 << 20)

    def start(self):
        return start_service(self, db={"users": (USERS, [("alice", "wonderland", "u-1", "admin")]),
                                       "activities": (ACTIVITIES, self.ROWS)})

    def reset_mid_answer(self, data):
        """Sends data, reads the start of the answer, resets; gives the client's port."""
        s = connect(rcvbuf=4096)
        port = s.getsockname()[1]
        s.sendall(data)
        got = b""
        while len(got) < 17:
            got += s.recv(1024)
        self.assertTrue(got.startswith(b"HTTP/1.1 200 OK\r\n"), got)
        reset(s)
        return port

    def test_reset_mid_answer_records_the_write_error(self):
        svc = self.start()
        cases = [
            ("chunked, kept alive", request("GET", "/getTasks", close=False)),
            ("chunked, closing", request("GET", "/getTasks")),
            ("HTTP/1.0, unframed", b"GET /getTasks HTTP/1.0\r\n\r\n"),
        ]
        for name, data in cases:
            with self.subTest(name):
                port = self.reset_mid_answer(data)
                self.assertRegex(svc.take_stdout(), "^" + log_pattern(
                    Rec(200, "GET", "/getTasks", errors=write_error(port))) + "$")
        # The next request, on a context that an aborted answer used before,
        # is answered whole and has no error line of its own.
        answer = exchange(self, request("GET", "/getTasks"))
        self.assertEqual(answer.body, task_array(self.ROWS))
        self.assertRegex(svc.take_stdout(), "^" + log_pattern(Rec(200, "GET", "/getTasks")) + "$")
        self.assertEqual(svc.stderr(), b"")

    def test_resets_mid_answer_beside_a_client_that_reads_everything(self):
        svc = self.start()
        exchange(self, login_request(ALICE_BODY))
        svc.skip_stdout()
        lasting = lasting_descriptors(svc)
        ports, bodies, errors = [], [], []

        def resetter():
            try:
                ports.append(self.reset_mid_answer(request("GET", "/getTasks")))
            except (AssertionError, OSError) as e:
                errors.append(repr(e))

        def reader():
            try:
                bodies.append(exchange(self, request("GET", "/getTasks")).body)
            except (AssertionError, OSError) as e:
                errors.append(repr(e))

        threads = [threading.Thread(target=resetter) for _ in range(4)] + [threading.Thread(target=reader)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        self.assertEqual(bodies, [task_array(self.ROWS)])
        records = svc.take_stdout(5)
        for port in ports:
            self.assertEqual(len(re.findall(write_error(port), records)), 1, records)
        self.assertEqual(records.count("Error #"), 4, records)
        self.assertEqual(records.count('"/getTasks"\n'), 5, records)
        assert_nothing_left_open(self, svc, lasting)
        self.assertEqual(masked(exchange(self, login_request(ALICE_BODY)).raw), json_answer(200, ALICE_OUT))


if __name__ == "__main__":
    unittest.main()
