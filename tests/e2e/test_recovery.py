"""The failure report on standard error and the 500 answer when a handler's query cannot run."""

import threading
import unittest

from harness import (REPORT, Client, Rec, expected, http10_closing, log_pattern, masked, parse_stack, source_line,
                     start_service)

# A database file with neither users nor activities: both handlers' statements fail.
NO_TABLES = {"other": ("x", [])}

PASSWORD = b"s3cret-in-the-body"
LOGIN_BODY = b'{"name": "alice", "password": "' + PASSWORD + b'"}'


def login_with_credentials(target=b"/login"):
    return (b"POST " + target + b" HTTP/1.1\r\n"
            b"Host: 127.0.0.1:8080\r\n"
            b"User-Agent: e2e\r\n"
            b"authorization: Basic YWxpY2U6d29uZGVybGFuZA==\r\n"
            b"Authorization: Bearer second-token\r\n"
            b"Proxy-Authorization: Basic cHJveHk=\r\n"
            b"Cookie: session=abc123\r\n"
            b"X-Custom: one\r\n"
            b"x-custom: two\r\n"
            b"Accept: */*\r\n"
            b"Content-Type: application/json\r\n"
            b"Content-Length: %d\r\n"
            b"Connection: close\r\n\r\n" % len(LOGIN_BODY)) + LOGIN_BODY


SORTED_MASKED_FIELDS = (
    b"Accept: */*\r\n"
    b"Authorization: *\r\n"
    b"Authorization: *\r\n"
    b"Connection: close\r\n"
    b"Content-Length: %d\r\n"
    b"Content-Type: application/json\r\n"
    b"Cookie: *\r\n"
    b"Proxy-Authorization: *\r\n"
    b"User-Agent: e2e\r\n"
    b"X-Custom: one\r\n"
    b"X-Custom: two\r\n"
    b"\r\n" % len(LOGIN_BODY))

CHUNKED_LOGIN = (b"POST /login HTTP/1.1\r\nHost: example.test\r\nTransfer-Encoding: chunked\r\n"
                 b"Connection: close\r\n\r\n2\r\n{}\r\n0\r\n\r\n")


class FailureReport(unittest.TestCase):
    def check_report(self, report, dump, error, handler):
        """Checks one report's whole text: dump (None in release and test), error text and stack."""
        m = REPORT.fullmatch(report)
        self.assertIsNotNone(m, f"malformed report: {report!r}")
        rest = m.group("rest")
        if dump is not None:
            self.assertTrue(rest.startswith(dump + b"\n"), f"dump differs: {rest!r}")
            rest = rest[len(dump) + 1:]
        error_line, _, listing = rest.partition(b"\n")
        self.assertEqual(error_line, error)
        entries = parse_stack(listing)
        self.assertGreaterEqual(len(entries), 3, listing)
        first, second = entries[0], entries[1]
        for entry, func in ((first, b"checkErr"), (second, handler)):
            self.assertTrue(entry.group("path").endswith(b"src/main.cpp"), entry.group(0))
            self.assertEqual(entry.group("func"), func, entry.group(0))
        self.assertIn(b"checkErr(", second.group("source"))
        # Every entry whose source file is readable shows that line of it, trimmed.
        for entry in entries:
            text = source_line(entry.group("path").decode(), int(entry.group("line")))
            if text is None:
                self.assertIsNone(entry.group("source"), entry.group(0))
            else:
                self.assertEqual(entry.group("source"), text, entry.group(0))

    def test_debug_report_dumps_the_request_with_credentials_masked(self):
        cases = [
            # name, request, expected dump, error text, handler, status line of the record
            ("credentials masked", login_with_credentials(),
             b"POST /login HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n" + SORTED_MASKED_FIELDS,
             b"no such table: users", b"login", ("POST", "/login")),
            ("absolute target has no host line", login_with_credentials(b"http://127.0.0.1:8080/login"),
             b"POST http://127.0.0.1:8080/login HTTP/1.1\r\n" + SORTED_MASKED_FIELDS,
             b"no such table: users", b"login", ("POST", "/login")),
            ("HTTP/1.0 without a host", b"GET /getTasks?a=%20b HTTP/1.0\r\nAccept: text/plain\r\n\r\n",
             b"GET /getTasks?a=%20b HTTP/1.0\r\nAccept: text/plain\r\n\r\n",
             b"no such table: activities", b"getTasks", ("GET", "/getTasks?a=%20b")),
            ("transfer coding", CHUNKED_LOGIN,
             b"POST /login HTTP/1.1\r\nHost: example.test\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n",
             b"no such table: users", b"login", ("POST", "/login")),
        ]
        svc = start_service(self, db=NO_TABLES)
        for name, data, dump, error, handler, (method, path) in cases:
            with self.subTest(name):
                c = Client(self)
                c.send(data)
                self.assertIn(masked(c.answer().raw), http10_closing(expected(500, close=True)))
                report = svc.take_stderr(REPORT.pattern)
                self.check_report(report, dump, error, handler)
                for secret in (PASSWORD, b"YWxpY2U6", b"second-token", b"cHJveHk=", b"abc123"):
                    self.assertNotIn(secret, report)
                # The report came before the record, which shows 500; no name was printed.
                self.assertRegex(svc.take_stdout(), "^" + log_pattern(Rec(500, method, path)) + "$")

    def test_release_and_test_reports_have_no_dump(self):
        for mode in ("release", "test"):
            with self.subTest(mode=mode):
                svc = start_service(self, env={"WEFT_MODE": mode}, db=NO_TABLES)
                c = Client(self)
                c.send(login_with_credentials())
                self.assertEqual(masked(c.answer().raw), expected(500, close=True))
                self.check_report(svc.take_stderr(REPORT.pattern), None, b"no such table: users", b"login")
                self.assertRegex(svc.take_stdout(), "^" + log_pattern(Rec(500, "POST", "/login")) + "$")
                svc.stop()

    def test_concurrent_failures_give_whole_reports(self):
        svc = start_service(self, db=NO_TABLES)
        clients = [Client(self) for _ in range(6)]
        barrier = threading.Barrier(len(clients))

        def send(c):
            barrier.wait()
            c.send(b"GET /getTasks HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")

        threads = [threading.Thread(target=send, args=(c,)) for c in clients]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for c in clients:
            self.assertEqual(c.answer().status, 500)
        data = svc.take_stderr(REPORT.pattern, count=len(clients))
        pos = 0
        dump = b"GET /getTasks HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
        for _ in clients:
            m = REPORT.match(data, pos)
            self.assertIsNotNone(m, f"reports interleaved or malformed at byte {pos}: {data!r}")
            self.check_report(m.group(0), dump, b"no such table: activities", b"getTasks")
            pos = m.end()
        self.assertEqual(pos, len(data))
        self.assertEqual(svc.stderr(), data)
        self.assertRegex(svc.take_stdout(len(clients)),
                         "^" + log_pattern(*[Rec(500, "GET", "/getTasks")] * len(clients)) + "$")


if __name__ == "__main__":
    unittest.main()
