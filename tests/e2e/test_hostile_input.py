"""What a hostile client may send: framing conflicts meant to smuggle a second
request, bad lengths and chunk sizes, control bytes and huge targets, and a
flood of such requests beside good clients. Each gets its fixed answer, and the
service goes on serving everyone else."""

import random
import socket
import threading
import unittest

from faults import (ALICE_BODY, ALICE_OUT, USUAL_TASKS, assert_nothing_left_open, assert_serves, connect,
                    half_closed_exchange, lasting_descriptors, read_to_end, reset, status_field)
from harness import (Client, Rec, canned, exchange, expected, json_answer, log_pattern, login_input, login_request,
                     masked, not_found, request, start_service, task_array)

HEADER_LIMIT = 1_048_576 + 4096
BAD_REQUEST = canned("400 Bad Request", "400 Bad Request")
HIDDEN = b"GET /hidden HTTP/1.1\r\nHost: x\r\n\r\n"


def post_login(fields, body):
    return b"POST /login HTTP/1.1\r\nHost: x\r\n" + b"".join(f + b"\r\n" for f in fields) + b"\r\n" + body


def chunk(data):
    return b"%x\r\n%s\r\n" % (len(data), data)


class Smuggling(unittest.TestCase):
    def test_chunked_coding_frames_the_body_when_a_length_is_given_too(self):
        svc = start_service(self)
        empty_body_400 = expected(400, close=True)
        alice_200 = json_answer(200, ALICE_OUT)
        cases = [
            # name, request bytes, answer, what login prints before its record, status of the record
            ("hidden request after the last chunk, inside the declared length",
             post_login([b"Content-Length: %d" % (5 + len(HIDDEN)), b"Transfer-Encoding: chunked"],
                        b"0\r\n\r\n" + HIDDEN), empty_body_400, "", 400),
            ("length field after the coding",
             post_login([b"Transfer-Encoding: chunked", b"Content-Length: %d" % (5 + len(HIDDEN))],
                        b"0\r\n\r\n" + HIDDEN), empty_body_400, "", 400),
            ("coding in capitals",
             post_login([b"Content-Length: %d" % (5 + len(HIDDEN)), b"Transfer-Encoding: CHUNKED"],
                        b"0\r\n\r\n" + HIDDEN), empty_body_400, "", 400),
            ("a short length and the JSON in a chunk",
             post_login([b"Content-Length: 4", b"Transfer-Encoding: chunked"], chunk(ALICE_BODY) + b"0\r\n\r\n"),
             alice_200, "alice", 200),
            ("a short length and the hidden request inside a chunk",
             post_login([b"Content-Length: 4", b"Transfer-Encoding: chunked"], chunk(HIDDEN) + b"0\r\n\r\n"),
             empty_body_400, "", 400),
            ("the JSON, then a hidden request after the last chunk",
             post_login([b"Content-Length: 1", b"Transfer-Encoding: chunked"],
                        chunk(ALICE_BODY) + b"0\r\n\r\n" + HIDDEN), alice_200, "alice", 200),
        ]
        for name, data, answer, printed, status in cases:
            with self.subTest(name):
                c = Client(self)
                c.send(data)
                self.assertEqual(masked(c.answer().raw), answer)
                # Nothing after the chunked body is read as a request: the
                # connection ends with the answer.
                self.assertTrue(c.closed_by_server())
                self.assertRegex(svc.take_stdout(), "^" + log_pattern(printed, Rec(status, "POST", "/login")) + "$")
        # /hidden was never routed: it would have left a 404 record.
        assert_serves(self, svc)

    def test_task_list_with_both_framings_is_answered_then_closed(self):
        svc = start_service(self)
        c = Client(self)
        c.send(b"GET /getTasks HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\nTransfer-Encoding: chunked\r\n\r\n"
               b"0\r\n\r\n%s" % (5 + len(HIDDEN), HIDDEN))
        self.assertEqual(masked(c.answer().raw), json_answer(200, task_array(USUAL_TASKS)))
        self.assertTrue(c.closed_by_server())
        self.assertRegex(svc.take_stdout(), "^" + log_pattern(Rec(200, "GET", "/getTasks")) + "$")
        assert_serves(self, svc)

    def test_framing_fields_that_are_refused(self):
        svc = start_service(self)
        not_implemented = canned("501 Not Implemented", "Unsupported transfer encoding")
        cases = [
            ("identity coding and a length", [b"Transfer-Encoding: identity", b"Content-Length: 43"], not_implemented),
            ("chunked with a parameter", [b"Transfer-Encoding: chunked;q=1", b"Content-Length: 43"], not_implemented),
            ("chunked twice in one field", [b"Transfer-Encoding: chunked, chunked"], not_implemented),
            ("empty coding", [b"Transfer-Encoding: ", b"Content-Length: 43"], not_implemented),
            # A folded line may be refused, or unfolded into a chunked coding
            # that the body then breaks; either way nothing hidden is answered.
            ("coding split over a folded line", [b"Content-Length: 43", b"Transfer-Encoding:", b" chunked"],
             (BAD_REQUEST, expected(400, close=True))),
            ("a bare CR ending a field", [b"Content-Length: 43\rTransfer-Encoding: chunked"],
             canned("400 Bad Request: invalid header value", "400 Bad Request: invalid header value")),
        ]
        for name, fields, answers in cases:
            with self.subTest(name):
                c = Client(self)
                c.send(post_login(fields, ALICE_BODY + HIDDEN))
                self.assertIn(masked(c.answer().raw), answers if isinstance(answers, tuple) else (answers,))
                self.assertTrue(c.closed_by_server())
                svc.skip_stdout()
        assert_serves(self, svc)

    def test_a_lookalike_field_name_does_not_change_the_framing(self):
        # Transfer_Encoding is another field: the body is framed by its length,
        # and the request after it is a request of its own.
        svc = start_service(self)
        c = Client(self)
        c.send(post_login([b"Transfer_Encoding: chunked", b"Content-Length: 43"], ALICE_BODY)
               + request("GET", "/nothing"))
        self.assertEqual(masked(c.answer().raw), json_answer(200, ALICE_OUT, close=False))
        self.assertEqual(masked(c.answer().raw), not_found())
        self.assertRegex(svc.take_stdout(2), "^" + log_pattern(
            "alice", Rec(200, "POST", "/login"), Rec(404, "GET", "/nothing")) + "$")


class ContentLengths(unittest.TestCase):
    def test_repeated_and_malformed_lengths(self):
        svc = start_service(self)
        n = len(ALICE_BODY)
        cases = [
            # name, Content-Length fields, accepted
            ("the same value twice", [b"Content-Length: %d" % n] * 2, True),
            ("the same value, names in two letter cases", [b"Content-Length: %d" % n, b"content-length: %d" % n],
             True),
            ("leading zeros", [b"Content-Length: 00%d" % n], True),
            ("two different values", [b"Content-Length: %d" % n, b"Content-Length: %d" % (n + 1)], False),
            ("two different values in a list", [b"Content-Length: %d, %d" % (n, n + 1)], False),
            ("a list with an empty element", [b"Content-Length: %d," % n], False),
            ("empty", [b"Content-Length: "], False),
            ("a plus sign", [b"Content-Length: +%d" % n], False),
            ("negative", [b"Content-Length: -1"], False),
            ("hexadecimal", [b"Content-Length: 0x2b"], False),
            ("a blank inside", [b"Content-Length: 4 3"], False),
            ("beyond 64 bits", [b"Content-Length: 99999999999999999999"], False),
            ("just beyond the largest signed 64-bit number", [b"Content-Length: 9223372036854775808"], False),
        ]
        for name, fields, accepted in cases:
            with self.subTest(name):
                c = Client(self)
                # A second request right behind the body shows that exactly the
                # declared bytes were taken as the body.
                c.send(post_login(fields, ALICE_BODY) + request("GET", "/nothing"))
                if accepted:
                    self.assertEqual(masked(c.answer().raw), json_answer(200, ALICE_OUT, close=False))
                    self.assertEqual(masked(c.answer().raw), not_found())
                    self.assertRegex(svc.take_stdout(2), "^" + log_pattern(
                        "alice", Rec(200, "POST", "/login"), Rec(404, "GET", "/nothing")) + "$")
                else:
                    self.assertEqual(c.answer().raw, BAD_REQUEST)
                    self.assertTrue(c.closed_by_server())
        assert_serves(self, svc)


class ChunkSizes(unittest.TestCase):
    def test_chunk_sizes_beyond_64_bits_fail_the_request(self):
        svc = start_service(self)
        cases = ["ffffffffffffffffff", "10000000000000000", "ffffffffffffffff0", "-1", "zz", ""]
        for size in cases:
            for target, answer, status in (("/login", expected(400, close=True), 400),
                                           ("/getTasks", json_answer(200, task_array(USUAL_TASKS)), 200)):
                with self.subTest(size=size, target=target):
                    method = b"POST" if target == "/login" else b"GET"
                    data = (method + b" " + target.encode() + b" HTTP/1.1\r\nHost: x\r\n"
                            b"Transfer-Encoding: chunked\r\n\r\n" + size.encode() + b"\r\n" + ALICE_BODY + b"\r\n"
                            b"0\r\n\r\n" + HIDDEN)
                    c = Client(self)
                    c.send(data)
                    self.assertEqual(masked(c.answer().raw), answer)
                    self.assertTrue(c.closed_by_server())
                    self.assertRegex(svc.take_stdout(), "^" + log_pattern(Rec(status, method.decode(), target)) + "$")
        assert_serves(self, svc)

    def test_a_huge_declared_chunk_costs_only_the_bytes_that_arrive(self):
        svc = start_service(self)
        before = status_field(svc.proc.pid, "VmRSS")
        # The largest chunk sizes a 64-bit count holds; the client sends a
        # megabyte of white space and the login in it, then ends its side.
        for size in (b"7fffffffffffffff", b"40000000"):
            with self.subTest(size=size):
                data = (b"POST /login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + size + b"\r\n"
                        + b" " * 1_000_000 + ALICE_BODY)
                self.assertEqual(masked(half_closed_exchange(data)), json_answer(200, ALICE_OUT))
                self.assertRegex(svc.take_stdout(), "^" + log_pattern("alice", Rec(200, "POST", "/login")) + "$")
        grown_mib = (status_field(svc.proc.pid, "VmRSS") - before) / 1024
        # A buffer of the declared size (1 GiB for the second) would show here.
        self.assertLess(grown_mib, 128, f"resident memory grew by {grown_mib:.0f} MiB")
        assert_serves(self, svc)


class Targets(unittest.TestCase):
    def test_control_bytes_and_bad_escapes_in_the_target(self):
        svc = start_service(self)
        cases = [
            # name, request target, the record's quoted path (None: refused with 400 and no record)
            ("raw NUL", b"/get\x00Tasks", None),
            ("raw NUL in the query", b"/getTasks?a=\x00", None),
            ("raw tab", b"/get\tTasks", None),
            ("raw CR", b"/get\rTasks", None),
            ("raw DEL", b"/get\x7fTasks", None),
            ("raw escape byte", b"/get\x1bTasks", None),
            ("a % without digits", b"/get%", None),
            ("a % with one digit", b"/get%4", None),
            ("a % with letters that are not hex", b"/get%zzTasks", None),
            ("escaped NUL", b"/get%00Tasks", '"/get\\x00Tasks"'),
            ("escaped NUL in the query", b"/nothing?a=%00", '"/nothing?a=%00"'),
            ("a raw byte that is not UTF-8", b"/a\xffb", '"/a\\xffb"'),
            ("raw UTF-8", b"/caf\xc3\xa9", '"/caf\u00e9"'),
        ]
        for name, target, path in cases:
            with self.subTest(name):
                c = Client(self)
                c.send(b"GET " + target + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                if path is None:
                    self.assertEqual(c.answer().raw, BAD_REQUEST)
                    self.assertTrue(c.closed_by_server())
                else:
                    self.assertEqual(masked(c.answer().raw), not_found())
                    self.assertRegex(svc.take_stdout(), "^" + log_pattern(Rec(404, "GET", None, quoted_path=path))
                                     + "$")
        assert_serves(self, svc)

    def test_very_long_paths(self):
        svc = start_service(self)
        tail = b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
        # The whole head is exactly as long as allowed; the path fills it.
        fitting = b"/" + b"p" * (HEADER_LIMIT - len(b"GET /") - len(tail))
        c = Client(self)
        c.send(b"GET " + fitting + tail)
        self.assertEqual(masked(c.answer().raw), not_found())
        self.assertRegex(svc.take_stdout(), "^" + log_pattern(Rec(404, "GET", fitting.decode())) + "$")

        # Escapes count as the bytes sent, not as the bytes they decode to.
        escaped = b"/" + b"%41" * 300_000
        self.assertEqual(masked(exchange(self, b"GET " + escaped + tail).raw), not_found())
        self.assertRegex(svc.take_stdout(), "^" + log_pattern(Rec(404, "GET", "/" + "A" * 300_000)) + "$")

        for name, data in (("one byte too long", b"GET " + fitting + b"p" + tail),
                           ("a path that never ends", b"GET /" + b"p" * (HEADER_LIMIT + 65536))):
            with self.subTest(name):
                c = Client(self)
                c.send(data)
                self.assertEqual(c.answer().raw,
                                 canned("431 Request Header Fields Too Large", "431 Request Header Fields Too Large"))
                self.assertTrue(c.closed_by_server())
        assert_serves(self, svc)

    def test_a_head_of_many_tiny_fields_up_to_the_limit(self):
        svc = start_service(self)
        start = b"GET /nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
        field = b"A: b\r\n"
        count = (HEADER_LIMIT - len(start) - 2) // len(field)
        pad = HEADER_LIMIT - len(start) - 2 - count * len(field)
        head = start + field * (count - 1) + b"A: b" + b"b" * pad + b"\r\n" + b"\r\n"
        self.assertEqual(len(head), HEADER_LIMIT)
        c = Client(self)
        c.send(head)
        self.assertEqual(masked(c.answer().raw), not_found())
        self.assertRegex(svc.take_stdout(), "^" + log_pattern(Rec(404, "GET", "/nothing")) + "$")
        c = Client(self)
        c.send(head[:-2] + field + b"\r\n")
        self.assertEqual(c.answer().raw,
                         canned("431 Request Header Fields Too Large", "431 Request Header Fields Too Large"))
        assert_serves(self, svc)


# ---- a flood of bad requests beside good clients ----------------------------------

GOOD = [
    (login_request(ALICE_BODY, close=False), json_answer(200, ALICE_OUT, close=False)),
    (login_request(b'{"name": "alice", "password": "x"}', close=False),
     json_answer(405, login_input("alice", "x"), close=False)),
    (login_request(b'{"name": "mallory", "password": "x"}', close=False),
     json_answer(406, login_input("mallory", "x"), close=False)),
    (login_request(b'{"name": 1}', close=False), expected(400)),
    (request("GET", "/getTasks", close=False), json_answer(200, task_array(USUAL_TASKS), close=False)),
    (request("GET", "/nothing", close=False), not_found(close=False)),
]

# Bad requests whose answer is fixed: sent whole, answered, closed.
BAD_ANSWERED = [
    (b"GARBAGE\r\n\r\n", BAD_REQUEST),
    (b"GET /get\x00Tasks HTTP/1.1\r\nHost: x\r\n\r\n", BAD_REQUEST),
    (b"GET /getTasks HTTP/1.1\r\n\r\n", canned("400 Bad Request: missing required Host header",
                                              "400 Bad Request: missing required Host header")),
    (b"GET / HTTP/7.0\r\nHost: x\r\n\r\n", canned("505 HTTP Version Not Supported: unsupported protocol version",
                                                 "505 HTTP Version Not Supported: unsupported protocol version")),
    (post_login([b"Content-Length: 3", b"Content-Length: 4"], b"{}"), BAD_REQUEST),
    (post_login([b"Transfer-Encoding: gzip"], b""), canned("501 Not Implemented", "Unsupported transfer encoding")),
    (post_login([b"Transfer-Encoding: chunked"], b"ffffffffffffffffff\r\n{}"), expected(400, close=True)),
    (post_login([b"Content-Length: %d" % (5 + len(HIDDEN)), b"Transfer-Encoding: chunked"], b"0\r\n\r\n" + HIDDEN),
     expected(400, close=True)),
]

# Bad requests the client gives up on: a part of each is sent, then the
# connection is reset or its sending side ended.
BAD_CUT = [
    b"GET /getTa",
    b"POST /login HTTP/1.1\r\nHost: x\r\nContent-Length: 43\r\n\r\n{\"name\": \"al",
    b"POST /login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2b\r\n{\"na",
    b"GET /getTasks HTTP/1.1\r\nHost: x\r\nX-Fill: " + b"f" * 200_000,
]


class Flood(unittest.TestCase):
    def test_malformed_flood_beside_good_clients(self):
        svc = start_service(self)
        # Warm the pool so that its connections are in the baseline.
        exchange(self, request("GET", "/getTasks"))
        svc.skip_stdout()
        lasting = lasting_descriptors(svc)
        failures = []
        lock = threading.Lock()

        def note(text):
            with lock:
                failures.append(text)

        def good_client(seed):
            rng = random.Random(seed)
            c = Client()
            try:
                for i in range(60):
                    data, answer = GOOD[rng.randrange(len(GOOD))]
                    c.send(data)
                    got = masked(c.answer().raw)
                    if got != answer:
                        note(f"good client {seed}, request {i}: sent {data!r}, got {got!r}")
                        return
            except (AssertionError, OSError) as e:
                note(f"good client {seed}: {e}")
            finally:
                c.close()

        def bad_client(seed):
            rng = random.Random(seed)
            try:
                for _ in range(40):
                    kind = rng.randrange(3)
                    if kind == 0:
                        data, answer = BAD_ANSWERED[rng.randrange(len(BAD_ANSWERED))]
                        got = masked(half_closed_exchange(data))
                        if got != answer:
                            note(f"bad client {seed}: sent {data[:80]!r}, got {got[:300]!r}")
                    elif kind == 1:
                        s = connect()
                        s.sendall(BAD_CUT[rng.randrange(len(BAD_CUT))])
                        if rng.randrange(2):
                            reset(s)
                        else:
                            s.shutdown(socket.SHUT_WR)
                            read_to_end(s)
                            reset(s)
                    else:
                        noise = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 400)))
                        half_closed_exchange(noise + b"\r\n\r\n")
            except (AssertionError, OSError) as e:
                note(f"bad client {seed}: {e!r}")

        threads = [threading.Thread(target=good_client, args=(i,)) for i in range(4)]
        threads += [threading.Thread(target=bad_client, args=(100 + i,)) for i in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(failures, [])
        self.assertIsNone(svc.proc.poll())
        self.assertEqual(svc.stderr(), b"")
        assert_nothing_left_open(self, svc, lasting)
        svc.skip_stdout()
        assert_serves(self, svc)


if __name__ == "__main__":
    unittest.main()
