"""What the HTTP server answers by itself, and how answers are framed."""

import unittest

from harness import (ACTIVITIES, JSON_TYPE, USERS, Client, Rec, canned, exchange, expected, http10_closing,
                     json_answer, log_pattern, login_output, masked, request, start_service, task_array)

HEADER_LIMIT = 1_048_576 + 4096


def sentinel(test, svc):
    """Asserts that nothing was logged since the last record: the next record is the sentinel's."""
    exchange(test, request("GET", "/nothing"))
    test.assertRegex(svc.take_stdout(), "^" + log_pattern(Rec(404, "GET", "/nothing")) + "$")


class CannedAnswers(unittest.TestCase):
    def test_requests_that_cannot_be_read(self):
        svc = start_service(self)
        bad_request = ("400 Bad Request", "400 Bad Request")
        cases = [
            ("chunked with another coding",
             b"GET /getTasks HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
             ("501 Not Implemented", "Unsupported transfer encoding")),
            ("gzip coding", b"POST /login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n",
             ("501 Not Implemented", "Unsupported transfer encoding")),
            ("two chunked fields", b"POST /login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
             b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", ("501 Not Implemented", "Unsupported transfer encoding")),
            ("no Host", b"GET /getTasks HTTP/1.1\r\n\r\n",
             ("400 Bad Request: missing required Host header",) * 2),
            ("Host with a blank", b"GET /getTasks HTTP/1.1\r\nHost: exa mple\r\n\r\n",
             ("400 Bad Request: malformed Host header",) * 2),
            ("Host with angle brackets", b"GET /getTasks HTTP/1.1\r\nHost: <x>\r\n\r\n",
             ("400 Bad Request: malformed Host header",) * 2),
            ("name with a blank", b"GET /getTasks HTTP/1.1\r\nHost: x\r\nBad Name: 1\r\n\r\n",
             ("400 Bad Request: invalid header name",) * 2),
            ("blank before the colon", b"GET /getTasks HTTP/1.1\r\nHost: x\r\nAccept : 1\r\n\r\n",
             ("400 Bad Request: invalid header name",) * 2),
            ("control byte in a value", b"GET /getTasks HTTP/1.1\r\nHost: x\r\nX-A: a\x01b\r\n\r\n",
             ("400 Bad Request: invalid header value",) * 2),
            ("DEL in a value", b"GET /getTasks HTTP/1.1\r\nHost: x\r\nX-A: a\x7f\r\n\r\n",
             ("400 Bad Request: invalid header value",) * 2),
            ("HTTP/2.1", b"GET /getTasks HTTP/2.1\r\nHost: x\r\n\r\n",
             ("505 HTTP Version Not Supported: unsupported protocol version",) * 2),
            ("HTTP/3.0", b"GET /getTasks HTTP/3.0\r\nHost: x\r\n\r\n",
             ("505 HTTP Version Not Supported: unsupported protocol version",) * 2),
            ("garbage line", b"GARBAGE\r\n\r\n", bad_request),
            ("line without version", b"GET /getTasks\r\nHost: x\r\n\r\n", bad_request),
            ("field without colon", b"GET /getTasks HTTP/1.1\r\nHost: x\r\nNoColon\r\n\r\n", bad_request),
            ("name with @", b"GET /getTasks HTTP/1.1\r\nHost: x\r\nX@Y: 1\r\n\r\n", bad_request),
            ("two Host fields", b"GET /getTasks HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", bad_request),
        ]
        for name, data, (status_line, body) in cases:
            with self.subTest(name):
                c = Client(self)
                c.send(data)
                self.assertEqual(c.answer().raw, canned(status_line, body))
                self.assertTrue(c.closed_by_server())
        sentinel(self, svc)
        self.assertEqual(svc.stderr(), b"")

    def test_header_block_limit(self):
        svc = start_service(self)

        def head_of(size):
            start = b"GET /nothing HTTP/1.1\r\nHost: x\r\nX-Fill: "
            end = b"\r\nConnection: close\r\n\r\n"
            return start + b"a" * (size - len(start) - len(end)) + end

        answer = exchange(self, head_of(HEADER_LIMIT))
        self.assertEqual(answer.status, 404)
        self.assertRegex(svc.take_stdout(), "^" + log_pattern(Rec(404, "GET", "/nothing")) + "$")

        c = Client(self)
        c.send(head_of(HEADER_LIMIT + 1))
        self.assertEqual(c.answer().raw,
                         canned("431 Request Header Fields Too Large", "431 Request Header Fields Too Large"))
        self.assertTrue(c.closed_by_server())
        sentinel(self, svc)

    def test_expect_without_100_continue_is_refused(self):
        svc = start_service(self)
        c = Client(self)
        c.send(b"POST /login HTTP/1.1\r\nHost: x\r\nExpect: something-else\r\nContent-Length: 2\r\n\r\n{}")
        self.assertEqual(masked(c.answer().raw), expected(417, close=True))
        self.assertTrue(c.closed_by_server())
        sentinel(self, svc)

    def test_expect_100_continue_gets_the_interim_answer_before_the_body(self):
        svc = start_service(self)
        body = b'{"name": "alice", "password": "wonderland"}'
        c = Client(self)
        c.send(b"POST /login HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nConnection: close\r\n"
               b"Content-Length: %d\r\n\r\n" % len(body))
        self.assertEqual(c.answer().raw, b"HTTP/1.1 100 Continue\r\n\r\n")
        c.send(body)
        self.assertEqual(masked(c.answer().raw), json_answer(200, login_output("u-1", "alice", "wonderland", "admin")))
        self.assertRegex(svc.take_stdout(), "^" + log_pattern("alice", Rec(200, "POST", "/login")) + "$")

    def test_options_star_is_answered_without_a_chain(self):
        svc = start_service(self)
        c = Client(self)
        c.send(b"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertEqual(masked(c.answer().raw), expected(200))
        # The connection stays open, and the only record is the next request's.
        c.send(request("GET", "/nothing"))
        self.assertEqual(c.answer().status, 404)
        self.assertRegex(svc.take_stdout(), "^" + log_pattern(Rec(404, "GET", "/nothing")) + "$")

    def test_http2_preface_gets_the_not_found_answer_and_a_close(self):
        start_service(self)
        c = Client(self)
        c.send(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n")
        answer = c.answer()
        self.assertEqual(answer.status, 404)
        self.assertEqual(answer.body, b"404 page not found")
        self.assertTrue(c.closed_by_server())


def one_task_with_name_length(n):
    return {"users": (USERS, []), "activities": (ACTIVITIES, [("t", "x" * n, 0)])}


class BodyFraming(unittest.TestCase):
    # One task with a one-byte tid and 0 points renders as 116 bytes plus its name.
    def test_bodies_up_to_2048_bytes_carry_their_length(self):
        start_service(self, db=one_task_with_name_length(2048 - 116))
        body = task_array([("t", "x" * (2048 - 116), 0)])
        self.assertEqual(len(body), 2048)
        self.assertEqual(masked(exchange(self, request("GET", "/getTasks")).raw), json_answer(200, body))

    def test_longer_bodies_are_chunked_for_http11(self):
        start_service(self, db=one_task_with_name_length(2049 - 116))
        body = task_array([("t", "x" * (2049 - 116), 0)])
        self.assertEqual(len(body), 2049)
        for close in (True, False):
            with self.subTest(close=close):
                answer = exchange(self, request("GET", "/getTasks", close=close))
                head = expected(200, [("Content-Type", JSON_TYPE)], close=close, framing="chunked")
                self.assertEqual(masked(answer.raw[:answer.raw.index(b"\r\n\r\n") + 4]), head)
                self.assertEqual(answer.body, body)

    def test_http10_gets_long_bodies_unframed_then_a_close(self):
        start_service(self, db=one_task_with_name_length(3000))
        body = task_array([("t", "x" * 3000, 0)])
        c = Client(self)
        c.send(b"GET /getTasks HTTP/1.0\r\n\r\n")
        answer = c.answer()
        self.assertIn(masked(answer.raw),
                      http10_closing(expected(200, [("Content-Type", JSON_TYPE)], body, close=True, framing="none")))

    def test_http10_short_answer_and_ignored_transfer_coding(self):
        start_service(self)
        body = login_output("u-1", "alice", "wonderland", "admin")
        login = b'{"name": "alice", "password": "wonderland"}'
        cases = [
            ("no Host needed", b"POST /login HTTP/1.0\r\nContent-Length: %d\r\n\r\n%s" % (len(login), login)),
            ("coding ignored", b"POST /login HTTP/1.0\r\nTransfer-Encoding: gzip\r\n"
             b"Content-Length: %d\r\n\r\n%s" % (len(login), login)),
        ]
        for name, data in cases:
            with self.subTest(name):
                c = Client(self)
                c.send(data)
                self.assertIn(masked(c.answer().raw), http10_closing(json_answer(200, body, close=True)))
                self.assertTrue(c.closed_by_server())

    def test_chunked_request_body_binds(self):
        svc = start_service(self)
        body = b'{"name": "bob", "password": "builder"}'
        pieces = [body[:5], body[5:31], body[31:]]
        chunks = b"%x\r\n%s\r\n" % (len(pieces[0]), pieces[0])
        chunks += b"%x;ext=1\r\n%s\r\n" % (len(pieces[1]), pieces[1])
        chunks += b"%X\r\n%s\r\n0\r\n\r\n" % (len(pieces[2]), pieces[2])
        data = b"POST /login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\nConnection: close\r\n\r\n" + chunks
        answer = exchange(self, data)
        self.assertEqual(masked(answer.raw), json_answer(200, login_output("u-2", "bob", "builder", "member")))
        self.assertRegex(svc.take_stdout(), "^" + log_pattern("bob", Rec(200, "POST", "/login")) + "$")

    def test_task_list_ignores_body_and_query(self):
        svc = start_service(self)
        plain = exchange(self, request("GET", "/getTasks"))
        with_both = exchange(self, request("GET", "/getTasks?page=2&x", b'{"tid": "t-9"}'))
        self.assertEqual(masked(with_both.raw), masked(plain.raw))
        self.assertRegex(svc.take_stdout(2), "^" + log_pattern(
            Rec(200, "GET", "/getTasks"), Rec(200, "GET", "/getTasks?page=2&x")) + "$")


class QuerySemicolon(unittest.TestCase):
    def test_semicolon_in_the_query_is_served_and_noted_on_stderr(self):
        svc = start_service(self)
        plain = exchange(self, request("GET", "/getTasks"))
        answer = exchange(self, request("GET", "/getTasks?a;b"))
        self.assertEqual(masked(answer.raw), masked(plain.raw))
        self.assertRegex(svc.take_stdout(2), "^" + log_pattern(
            Rec(200, "GET", "/getTasks"), Rec(200, "GET", "/getTasks?a;b")) + "$")
        line = (rb"\d{4}/[01]\d/[0-3]\d [0-2]\d:[0-5]\d:[0-6]\d http: URL query contains semicolon, which is no "
                rb"longer a supported separator; parts of the query may be stripped when parsed; see "
                rb"README\.md#query-semicolons\n")
        # The plain query was answered first and left nothing before the warning.
        self.assertRegex(svc.take_stderr(line), b"^" + line + b"$")
        self.assertRegex(svc.stderr(), b"^" + line + b"$")


if __name__ == "__main__":
    unittest.main()
