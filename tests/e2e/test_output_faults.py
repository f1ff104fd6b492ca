"""Standard output and standard error that cannot be written: a pipe whose
reader has gone ends the process at its next write; any other failed write is
ignored; and descriptors that were closed at start never end up carrying a log
line into a client's connection or the database file."""

import signal
import unittest

from faults import ALICE_BODY, ALICE_OUT, Fifo, connect, file_state, half_closed_exchange, launch_through, read_to_end
from harness import (USERS, exchange, expected, json_answer, login_request, masked, not_found, request,
                     start_service, usual_tables)

NO_TASKS_TABLE = {"users": (USERS, [("alice", "wonderland", "u-1", "admin")])}


class BrokenPipes(unittest.TestCase):
    def test_next_write_to_a_stream_without_reader_ends_the_process(self):
        cases = [
            # name, the stream on a pipe, mode, database, request whose handling writes to that stream next
            ("stdout, a record in release mode", "stdout", "release", None, request("GET", "/nothing")),
            ("stdout, the name login prints", "stdout", "debug", None, login_request(ALICE_BODY)),
            ("stderr, a failure report", "stderr", "debug", NO_TASKS_TABLE, request("GET", "/getTasks")),
            ("stderr, a failure report in release mode", "stderr", "release", NO_TASKS_TABLE,
             request("GET", "/getTasks")),
            ("stderr, the server log in release mode", "stderr", "release", None, request("GET", "/getTasks?a;b")),
        ]
        for name, stream, mode, db, data in cases:
            with self.subTest(name):
                pipe = Fifo(self, stream)
                launch_through(self, f'exec "$EXE" {">" if stream == "stdout" else "2>"}{pipe.path}')
                svc = start_service(self, env={"WEFT_MODE": mode}, db=db)
                pipe.close_reader()
                s = connect()
                s.sendall(data)
                received = read_to_end(s)
                s.close()
                self.assertEqual(svc.wait_exit(), -signal.SIGPIPE)
                if "server log" not in name:
                    # The write comes before the answer is sent, so none of it is.
                    self.assertEqual(received, b"")
                svc.stop()

    def test_with_the_signal_ignored_a_broken_pipe_is_only_a_failed_write(self):
        out, err = Fifo(self, "stdout"), Fifo(self, "stderr")
        launch_through(self, f"trap '' PIPE; exec \"$EXE\" >{out.path} 2>{err.path}")
        svc = start_service(self, db=NO_TASKS_TABLE)
        out.close_reader()
        err.close_reader()
        for _ in range(2):
            self.assertEqual(masked(exchange(self, login_request(ALICE_BODY)).raw), json_answer(200, ALICE_OUT))
            self.assertEqual(masked(exchange(self, request("GET", "/getTasks")).raw), expected(500, close=True))
            self.assertEqual(masked(exchange(self, request("GET", "/nothing?a;b")).raw), not_found())
        self.assertIsNone(svc.proc.poll())


class FullDevice(unittest.TestCase):
    def test_writes_that_fail_for_another_reason_are_ignored(self):
        launch_through(self, 'exec "$EXE" >/dev/full 2>/dev/full')
        svc = start_service(self, db=NO_TASKS_TABLE)
        for _ in range(2):
            self.assertEqual(masked(exchange(self, login_request(ALICE_BODY)).raw), json_answer(200, ALICE_OUT))
            self.assertEqual(masked(exchange(self, request("GET", "/getTasks")).raw), expected(500, close=True))
            self.assertEqual(masked(exchange(self, request("GET", "/nothing?a;b")).raw), not_found())
        self.assertIsNone(svc.proc.poll())


class ClosedStreams(unittest.TestCase):
    def test_descriptors_closed_at_start_are_not_taken_by_sockets_or_files(self):
        # A descriptor the service opens later (its listening socket, a client's
        # connection, the database file) must never become standard output or
        # standard error: a record or a failure report would then be written
        # into it.
        db = {"users": usual_tables()["users"], "other": ("x", [])}
        cases = [
            ("standard output", ">&-"),
            ("standard error", "2>&-"),
            ("all three", "<&- >&- 2>&-"),
        ]
        for name, redirections in cases:
            with self.subTest(name):
                launch_through(self, f'exec "$EXE" {redirections}')
                svc = start_service(self, db=db)
                before = file_state(svc.db_path)
                for _ in range(2):
                    for data, answer in ((login_request(ALICE_BODY), json_answer(200, ALICE_OUT)),
                                         (request("GET", "/getTasks", headers=["Authorization: secret"]),
                                          expected(500, close=True)),
                                         (request("GET", "/nothing?a;b"), not_found())):
                        self.assertIsNone(svc.proc.poll(), f"the service has exited with status {svc.proc.poll()}")
                        # Every byte the client receives belongs to its answer.
                        self.assertEqual(masked(half_closed_exchange(data)), answer)
                self.assertIsNone(svc.proc.poll(), f"the service has exited with status {svc.proc.poll()}")
                self.assertEqual(file_state(svc.db_path), before)
                svc.stop()


if __name__ == "__main__":
    unittest.main()
