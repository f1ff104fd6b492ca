"""The database file missing, empty, not a database, locked, or changed while the service runs."""

import hashlib
import os
import sqlite3
import time
import unittest

from harness import (ACTIVITIES, EMPTY_FOLDER, FOLDER_AS_FILE, NO_FOLDER, REPORT, TEXT_FILE, USERS, Client, Rec,
                     exchange, expected, json_answer, log_pattern, login_output, login_request, make_database,
                     masked, request, start_service, task_array, usual_tables)

ALICE = b'{"name": "alice", "password": "wonderland"}'
ALICE_OUT = login_output("u-1", "alice", "wonderland", "admin")
USUAL_TASKS = [("t-1", "Water the plants", 5), ("t-2", "Write the weekly report", 20)]


def next_error(svc):
    """The error text of the next failure report (debug mode) on standard error."""
    m = REPORT.fullmatch(svc.take_stderr(REPORT.pattern))
    dump, _, rest = m.group("rest").partition(b"\r\n\r\n\n")
    return rest.partition(b"\n")[0]


class DatabaseFaults(unittest.TestCase):
    def fails_with(self, svc, error):
        """Both routes answer 500 with this error in their reports; login prints no name."""
        self.assertEqual(masked(exchange(self, login_request(ALICE)).raw), expected(500, close=True))
        self.assertEqual(next_error(svc), error)
        self.assertEqual(masked(exchange(self, request("GET", "/getTasks")).raw), expected(500, close=True))
        self.assertEqual(next_error(svc), error.replace(b"users", b"activities"))
        self.assertRegex(svc.take_stdout(2), "^" + log_pattern(
            Rec(500, "POST", "/login"), Rec(500, "GET", "/getTasks")) + "$")

    def test_missing_folder_fails_until_the_database_appears(self):
        svc = start_service(self, db=NO_FOLDER)
        self.fails_with(svc, b"unable to open database file: no such file or directory")
        self.assertFalse(os.path.exists(os.path.dirname(svc.db_path)))
        make_database(svc.db_path, usual_tables())
        self.assertEqual(masked(exchange(self, login_request(ALICE)).raw), json_answer(200, ALICE_OUT))
        self.assertEqual(masked(exchange(self, request("GET", "/getTasks")).raw),
                         json_answer(200, task_array(USUAL_TASKS)))
        self.assertRegex(svc.take_stdout(2), "^" + log_pattern(
            "alice", Rec(200, "POST", "/login"), Rec(200, "GET", "/getTasks")) + "$")

    def test_missing_file_is_created_empty_and_stays_empty(self):
        svc = start_service(self, db=EMPTY_FOLDER)
        self.assertFalse(os.path.exists(svc.db_path), "the file was touched at start")
        self.fails_with(svc, b"no such table: users")
        self.assertEqual(os.path.getsize(svc.db_path), 0)
        self.assertEqual(os.listdir(os.path.dirname(svc.db_path)), ["data.db"])

    def test_text_file_is_not_a_database(self):
        svc = start_service(self, db=TEXT_FILE)
        with open(svc.db_path, "rb") as f:
            before = f.read()
        self.fails_with(svc, b"file is not a database")
        with open(svc.db_path, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_folder_in_place_of_the_file(self):
        svc = start_service(self, db=FOLDER_AS_FILE)
        self.fails_with(svc, b"unable to open database file: is a directory")

    def test_table_created_while_the_service_runs(self):
        svc = start_service(self, db={"activities": (ACTIVITIES, [])})
        self.assertEqual(masked(exchange(self, login_request(ALICE)).raw), expected(500, close=True))
        self.assertEqual(next_error(svc), b"no such table: users")
        make_database(svc.db_path, {"users": (USERS, [("alice", "wonderland", "u-1", "admin")])})
        self.assertEqual(masked(exchange(self, login_request(ALICE)).raw), json_answer(200, ALICE_OUT))
        self.assertRegex(svc.take_stdout(2), "^" + log_pattern(
            Rec(500, "POST", "/login"), "alice", Rec(200, "POST", "/login")) + "$")

    def test_the_service_only_reads(self):
        svc = start_service(self)
        folder = os.path.dirname(svc.db_path)

        def state():
            with open(svc.db_path, "rb") as f:
                return sorted(os.listdir(folder)), hashlib.sha256(f.read()).hexdigest()

        before = state()
        for body in (ALICE, b'{"name": "alice", "password": "x"}', b'{"name": "nobody"}', b"{}"):
            exchange(self, login_request(body))
        exchange(self, request("GET", "/getTasks"))
        svc.take_stdout(5)
        self.assertEqual(state(), before)

    def test_a_locked_database_is_waited_for(self):
        svc = start_service(self)
        holder = sqlite3.connect(svc.db_path, isolation_level=None)
        self.addCleanup(holder.close)
        holder.execute("BEGIN EXCLUSIVE")
        try:
            waiting = Client(self)
            waiting.send(request("GET", "/getTasks"))
            # Another connection is served while the first waits for the lock.
            self.assertEqual(masked(exchange(self, request("GET", "/nothing")).raw)[:22], b"HTTP/1.1 404 Not Found")
            self.assertTrue(waiting.nothing_yet())
            # Hold the lock a little longer so that the waiting request has surely
            # met it; without a busy timeout it would fail at once.
            time.sleep(0.3)
            self.assertTrue(waiting.nothing_yet())
        finally:
            holder.execute("COMMIT")
        self.assertEqual(masked(waiting.answer().raw), json_answer(200, task_array(USUAL_TASKS)))
        self.assertEqual(svc.stderr(), b"")


if __name__ == "__main__":
    unittest.main()
