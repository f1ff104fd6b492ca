"""The request log: one record per routed request, its fields, colours and error lines."""

import re
import socket
import struct
import threading
import unittest

from harness import (ACTIVITIES, HOST, PORT, USERS, Client, Rec, exchange, log_pattern, login_request,
                     request, start_service)


class RecordFields(unittest.TestCase):
    def test_path_is_decoded_and_quoted(self):
        svc = start_service(self)
        cases = [
            # request target, status, the quoted path of the record
            ("/get%20Tasks", 404, '"/get Tasks"'),
            ("/get%0ATasks", 404, '"/get\\nTasks"'),
            ("/a%22b", 404, '"/a\\"b"'),
            ("/a%5Cb", 404, '"/a\\\\b"'),
            ("/a%FFb", 404, '"/a\\xffb"'),
            ("/caf%C3%A9", 404, '"/café"'),
            ("/e%F0%9F%98%80", 404, '"/e\U0001F600"'),
            ("/a%09b%07%0D%0B%0C%08", 404, '"/a\\tb\\a\\r\\v\\f\\b"'),
            ("/a%7Fb%01", 404, '"/a\\x7fb\\x01"'),
            ("/zw%E2%80%8Bsp", 404, '"/zw\\u200bsp"'),
            ("/p%EE%80%80", 404, '"/p\\ue000"'),
            ("/t%F3%A0%80%81", 404, '"/t\\U000e0001"'),
            ("/getTasks?a=%20b", 200, '"/getTasks?a=%20b"'),
            ("/getTasks?", 200, '"/getTasks"'),
            ("/nothing?q=%22", 404, '"/nothing?q=%22"'),
        ]
        for target, status, path in cases:
            with self.subTest(target=target):
                self.assertEqual(exchange(self, request("GET", target)).status, status)
                self.assertRegex(svc.take_stdout(), "^" + log_pattern(Rec(status, "GET", None, quoted_path=path)) + "$")

    def test_long_method_is_written_whole(self):
        svc = start_service(self)
        self.assertEqual(exchange(self, request("PROPFIND", "/x")).status, 404)
        self.assertRegex(svc.take_stdout(), "^" + log_pattern(Rec(404, "PROPFIND", "/x")) + "$")
        self.assertIn('| PROPFIND  "/x"\n', svc.stdout().decode())

    def test_concurrent_requests_give_whole_records(self):
        svc = start_service(self)
        count = 8
        clients = [Client(self) for _ in range(count)]
        barrier = threading.Barrier(count)

        def send(i):
            barrier.wait()
            clients[i].send(request("GET", f"/nothing/{i}") if i % 2 else request("GET", "/getTasks"))

        threads = [threading.Thread(target=send, args=(i,)) for i in range(count)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for c in clients:
            c.answer()
        # Each line is one whole record, and every request has its own.
        expected = [Rec(200, "GET", "/getTasks")] * (count // 2)
        expected += [Rec(404, "GET", f"/nothing/{i}") for i in range(1, count, 2)]
        lines = svc.take_stdout(count).splitlines(keepends=True)
        self.assertEqual(len(lines), count)
        for line in lines:
            match = next((r for r in expected if re.fullmatch(r.pattern, line)), None)
            self.assertIsNotNone(match, f"not a whole record, or one too many: {line!r}")
            expected.remove(match)

    def test_failed_answer_write_adds_an_error_line(self):
        # An answer of tens of megabytes cannot sit in the socket buffers, so the
        # service is still writing it when the client resets the connection.
        rows = [(f"t-{i}", "n" * 250, i) for i in range(100_000)]
        svc = start_service(self, db={"activities": (ACTIVITIES, rows)})
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.settimeout(10)
        s.connect((HOST, PORT))
        s.sendall(request("GET", "/getTasks"))
        self.assertTrue(s.recv(1024).startswith(b"HTTP/1.1 200 OK\r\n"))
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
        self.assertRegex(svc.take_stdout(), "^" + log_pattern(
            Rec(200, "GET", "/getTasks", errors="Error #01: [^\n]+\n")) + "$")
        # The service goes on serving.
        self.assertEqual(exchange(self, request("GET", "/nothing")).status, 404)


class ClientAddress(unittest.TestCase):
    def test_forwarding_headers_from_trusted_peers(self):
        svc = start_service(self, env={"WEFT_TRUSTED_PROXIES": "127.0.0.0/8"})
        cases = [
            # headers, client address
            (["X-Forwarded-For: 203.0.113.7, 127.0.0.5"], "203.0.113.7"),
            (["X-Forwarded-For: 198.51.100.1, 203.0.113.7"], "203.0.113.7"),
            (["X-Forwarded-For: 127.0.0.5"], "127.0.0.5"),
            (["X-Forwarded-For:  203.0.113.9 "], "203.0.113.9"),
            (["X-Forwarded-For: local, 127.0.0.9", "X-Real-IP: 192.0.2.44"], "192.0.2.44"),
            (["X-Forwarded-For: local, 127.0.0.9"], "127.0.0.1"),
            (["X-Forwarded-For: 1.2.3.4:80"], "127.0.0.1"),
            (["X-Forwarded-For: 01.2.3.4"], "127.0.0.1"),
            (["X-Forwarded-For: 203.0.113.7,"], "127.0.0.1"),
            (["X-Forwarded-For: ::FFFF:1.2.3.4"], "::FFFF:1.2.3.4"),
            (["X-Forwarded-For: 2001:db8::1234:5678:9abc"], "2001:db8::1234:5678:9abc"),
            (["X-Forwarded-For: 203.0.113.7", "X-Forwarded-For: 198.51.100.9"], "203.0.113.7"),
            (["x-forwarded-for: 203.0.113.8"], "203.0.113.8"),
            (["X-Real-IP: 192.0.2.5"], "192.0.2.5"),
            (["X-Forwarded-For: ", "X-Real-IP: 192.0.2.6"], "192.0.2.6"),
        ]
        for headers, client in cases:
            with self.subTest(headers=headers):
                exchange(self, request("GET", "/nothing", headers=headers))
                self.assertRegex(svc.take_stdout(), "^" + log_pattern(Rec(404, "GET", "/nothing", client=client)) + "$")

    def test_forwarding_headers_from_untrusted_peers_are_not_consulted(self):
        for ranges in ({}, {"WEFT_TRUSTED_PROXIES": "10.0.0.0/8,::1/128"}):
            with self.subTest(env=ranges):
                svc = start_service(self, env=ranges)
                exchange(self, request("GET", "/nothing",
                                       headers=["X-Forwarded-For: 203.0.113.7", "X-Real-IP: 192.0.2.5"]))
                self.assertRegex(svc.take_stdout(), "^" + log_pattern(Rec(404, "GET", "/nothing")) + "$")
                svc.stop()


ESC = "\x1b"


def coloured(status, status_colour, method, method_colour, path):
    return ("\\[WEFT\\] \\d{4}/\\d\\d/\\d\\d - \\d\\d:\\d\\d:\\d\\d \\|"
            + re.escape(f"{ESC}{status_colour} {status} {ESC}[0m")
            + "\\| [ 0-9.a-zµ]{13} \\| " + re.escape(f"{'127.0.0.1':>15} |{ESC}{method_colour} {method:<7} {ESC}[0m ")
            + re.escape(f'"{path}"') + "\n")


class Colours(unittest.TestCase):
    REQUESTS = [
        # request, status, status colour, method, method colour, path
        (login_request(b'{"name": "alice", "password": "wonderland"}'), 200, "[97;42m", "POST", "[97;46m", "/login"),
        (login_request(b'{"name": "alice", "password": "x"}'), 405, "[90;43m", "POST", "[97;46m", "/login"),
        (request("GET", "/getTasks"), 500, "[97;41m", "GET", "[97;44m", "/getTasks"),
        (request("PUT", "/x"), 404, "[90;43m", "PUT", "[90;43m", "/x"),
        (request("DELETE", "/x"), 404, "[90;43m", "DELETE", "[97;41m", "/x"),
        (request("PATCH", "/x"), 404, "[90;43m", "PATCH", "[97;42m", "/x"),
        (request("OPTIONS", "/x"), 404, "[90;43m", "OPTIONS", "[90;47m", "/x"),
        (request("PROPFIND", "/x"), 404, "[90;43m", "PROPFIND", "[0m", "/x"),
        (request("get", "/x"), 404, "[90;43m", "get", "[0m", "/x"),
    ]

    def run_requests(self, env):
        svc = start_service(self, env=dict(env, WEFT_MODE="release"), tty=True,
                            db={"users": (USERS, [("alice", "wonderland", "u-1", "admin")])})
        for data, *_ in self.REQUESTS:
            exchange(self, data)
        c = Client(self)
        c.send(request("HEAD", "/getTasks"))
        c.answer(head=True)
        return svc, svc.take_stdout(len(self.REQUESTS) + 1).replace("\r\n", "\n")

    def test_records_on_a_terminal_are_coloured(self):
        _, out = self.run_requests({})
        pattern = "alice" + coloured(*self.REQUESTS[0][1:]) + "alice" + coloured(*self.REQUESTS[1][1:])
        pattern += "".join(coloured(*r[1:]) for r in self.REQUESTS[2:])
        pattern += coloured(404, "[90;43m", "HEAD", "[97;45m", "/getTasks")
        self.assertRegex(out, "^" + pattern + "$")

    def test_dumb_terminal_gets_no_colour(self):
        _, out = self.run_requests({"TERM": "dumb"})
        self.assertNotIn(ESC, out)
        self.assertEqual(out.count("[WEFT] "), len(self.REQUESTS) + 1)


if __name__ == "__main__":
    unittest.main()
