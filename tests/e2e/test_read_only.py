"""The service only reads its database file: no request changes it, a missing
file is created empty and stays so, a file it may only read serves as usual,
and a file it may not open, or that another process holds locked, fails the
requests that need it until the cause goes away."""

import os
import re
import sqlite3
import unittest

from faults import (ALICE_BODY, USUAL_TASKS, assert_serves, database_handles, file_state, launch_as_other_user,
                    next_report_error, open_to_everyone, wait_for)
from harness import (ACTIVITIES, EMPTY_FOLDER, Client, Rec, exchange, expected, json_answer, log_pattern,
                     login_input, login_request, masked, request, start_service, task_array, usual_tables)


def folder_state(svc):
    """What the service must leave as it is: the folder's entries and the database file."""
    folder = os.path.dirname(svc.db_path)
    return sorted(os.listdir(folder)), file_state(svc.db_path)


class FileUnchanged(unittest.TestCase):
    def test_no_kind_of_request_changes_the_file(self):
        fixtures = [
            ("usual tables", usual_tables(), [
                ("login 200", login_request(ALICE_BODY), 200),
                ("login 405", login_request(b'{"name": "alice", "password": "x"}'), 405),
                ("login 406", login_request(b'{"name": "nobody", "password": "x"}'), 406),
                ("login 400", login_request(b'{"name": '), 400),
                ("task list 200", request("GET", "/getTasks"), 200),
                ("not found", request("GET", "/nothing"), 404),
                ("redirect of GET", request("GET", "/getTasks/"), 301),
                ("redirect of POST", request("POST", "/login/", ALICE_BODY), 307),
            ]),
            ("no users table, an unreadable task",
             {"activities": (ACTIVITIES, [("t-1", "Water the plants", 5), ("t-2", None, 20)])}, [
                ("login 500", login_request(ALICE_BODY), 500),
                ("task list 404", request("GET", "/getTasks"), 404),
            ]),
        ]
        for fixture, db, requests in fixtures:
            svc = start_service(self, db=db)
            before = folder_state(svc)
            for name, data, status in requests:
                with self.subTest(fixture=fixture, request=name):
                    self.assertEqual(exchange(self, data).status, status)
                    self.assertEqual(folder_state(svc), before)
            svc.stop()

    def test_a_missing_file_is_created_empty_by_the_first_query_only(self):
        # The service creates the file with its creation mask applied.
        old_mask = os.umask(0o027)
        try:
            svc = start_service(self, db=EMPTY_FOLDER)
        finally:
            os.umask(old_mask)
        folder = os.path.dirname(svc.db_path)
        for data, status in ((request("GET", "/nothing"), 404), (request("GET", "/getTasks/"), 301),
                             (login_request(b"not JSON"), 400), (b"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", 200)):
            self.assertEqual(exchange(self, data).status, status)
        self.assertEqual(os.listdir(folder), [], "a request that needs no database touched the folder")

        self.assertEqual(masked(exchange(self, login_request(ALICE_BODY)).raw), expected(500, close=True))
        self.assertEqual(next_report_error(svc), b"no such table: users")
        created = file_state(svc.db_path)
        self.assertEqual((created["size"], created["mode"]), (0, "-rw-r-----"))
        for data in (request("GET", "/getTasks"), login_request(ALICE_BODY)):
            self.assertEqual(exchange(self, data).status, 500)
        self.assertEqual(os.listdir(folder), ["data.db"])
        self.assertEqual(file_state(svc.db_path), created)


class Permissions(unittest.TestCase):
    """Run as another user, since permission bits do not bind root."""

    def start_as_nobody(self, folder_mode, file_mode):
        launch_as_other_user(self)
        svc = start_service(self)
        open_to_everyone(svc.workdir)
        os.chmod(svc.db_path, file_mode)
        os.chmod(os.path.dirname(svc.db_path), folder_mode)
        return svc

    def test_a_file_that_cannot_be_opened_fails_until_it_can(self):
        denied = b"unable to open database file: permission denied"
        cases = [
            # name, folder mode, file mode
            ("file closed to the service", 0o755, 0o600),
            ("folder closed to the service", 0o700, 0o644),
        ]
        for name, folder_mode, file_mode in cases:
            with self.subTest(name):
                svc = self.start_as_nobody(folder_mode, file_mode)
                self.assertEqual(masked(exchange(self, login_request(ALICE_BODY)).raw), expected(500, close=True))
                self.assertEqual(next_report_error(svc), denied)
                self.assertEqual(masked(exchange(self, request("GET", "/getTasks")).raw), expected(500, close=True))
                self.assertEqual(next_report_error(svc), denied)
                self.assertRegex(svc.take_stdout(2), "^" + log_pattern(
                    Rec(500, "POST", "/login"), Rec(500, "GET", "/getTasks")) + "$")
                # A failed open leaves nothing behind: once allowed, the next
                # requests succeed without a restart.
                os.chmod(os.path.dirname(svc.db_path), 0o755)
                os.chmod(svc.db_path, 0o644)
                assert_serves(self, svc)
                svc.stop()

    def test_a_file_that_may_only_be_read_serves_as_usual(self):
        cases = [
            ("read-only file", 0o755, 0o444),
            ("read-only file in a read-only folder", 0o555, 0o444),
        ]
        for name, folder_mode, file_mode in cases:
            with self.subTest(name):
                svc = self.start_as_nobody(folder_mode, file_mode)
                before = folder_state(svc)
                assert_serves(self, svc)
                self.assertEqual(masked(exchange(self, login_request(b'{"name": "bob", "password": "x"}')).raw),
                                 json_answer(405, login_input("bob", "x")))
                self.assertEqual(folder_state(svc), before)
                self.assertEqual(svc.stderr(), b"")
                svc.stop()


class Locked(unittest.TestCase):
    def lock(self, svc):
        holder = sqlite3.connect(svc.db_path, isolation_level=None)
        self.addCleanup(holder.close)
        holder.execute("BEGIN EXCLUSIVE")
        return holder

    def test_a_lock_held_beyond_the_busy_timeout(self):
        svc = start_service(self)

        # No connection is open yet: each request opens one, and its set-up
        # gives up after the busy timeout.
        holder = self.lock(svc)
        login, tasks = Client(self), Client(self)
        login.send(login_request(ALICE_BODY))
        tasks.send(request("GET", "/getTasks"))
        self.assertEqual(masked(login.answer().raw), expected(500, close=True))
        self.assertEqual(masked(tasks.answer().raw), expected(500, close=True))
        holder.execute("COMMIT")
        self.assertEqual([next_report_error(svc) for _ in range(2)], [b"database is locked"] * 2)
        records = svc.take_stdout(2)
        for pattern in (Rec(500, "POST", "/login").pattern, Rec(500, "GET", "/getTasks").pattern):
            self.assertEqual(len(re.findall(pattern, records)), 1, records)
        self.assertEqual(database_handles(svc), 0, "a failed set-up left its connection open")
        assert_serves(self, svc)

        # Warm the pool with two connections, held at the same time by two
        # requests that wait for a short lock.
        holder.execute("BEGIN EXCLUSIVE")
        first, second = Client(self), Client(self)
        first.send(request("GET", "/getTasks"))
        second.send(request("GET", "/getTasks"))
        wait_for(lambda: database_handles(svc) == 2, "both requests hold a connection")
        holder.execute("COMMIT")
        for c in (first, second):
            self.assertEqual(masked(c.answer().raw), json_answer(200, task_array(USUAL_TASKS)))
        svc.take_stdout(2)

        # On ready connections the statements are prepared, and it is their
        # first step that gives up: login answers 406 and prints the error; the
        # task list ends early and answers 200 with no rows.
        holder.execute("BEGIN EXCLUSIVE")
        login, tasks = Client(self), Client(self)
        login.send(login_request(ALICE_BODY))
        tasks.send(request("GET", "/getTasks"))
        self.assertEqual(masked(login.answer().raw), json_answer(406, login_input("alice", "wonderland")))
        self.assertEqual(masked(tasks.answer().raw), json_answer(200, task_array(None)))
        holder.execute("COMMIT")
        out = svc.take_stdout(2)
        tasks_record = Rec(200, "GET", "/getTasks").pattern
        self.assertEqual(len(re.findall(tasks_record, out)), 1, out)
        self.assertRegex(re.sub(tasks_record, "", out),
                         "^" + log_pattern("alice", "database is locked", Rec(406, "POST", "/login")) + "$")
        self.assertEqual(database_handles(svc), 2)
        assert_serves(self, svc)
        # The two reports of the cold pool are the only ones.
        self.assertEqual(svc.stderr().count(b"panic recovered"), 2)


if __name__ == "__main__":
    unittest.main()
