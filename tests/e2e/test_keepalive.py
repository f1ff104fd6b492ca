"""Persistent connections: several requests on one connection, and what closes it."""

import socket
import unittest

from harness import (NOT_FOUND_BODY, USERS, Client, Rec, expected, http10_closing, json_answer, log_pattern,
                     login_input, login_output, login_request, masked, not_found, request, start_service,
                     task_array)

USUAL_TASKS = [("t-1", "Water the plants", 5), ("t-2", "Write the weekly report", 20)]
ALICE = b'{"name": "alice", "password": "wonderland"}'


class KeepAlive(unittest.TestCase):
    def test_requests_sent_back_to_back_are_answered_in_order(self):
        svc = start_service(self)
        c = Client(self)
        c.send(request("GET", "/getTasks", close=False)
               + login_request(b'{"name": "bob", "password": "x"}', close=False)
               + login_request(ALICE, close=True))
        self.assertEqual(masked(c.answer().raw), json_answer(200, task_array(USUAL_TASKS), close=False))
        self.assertEqual(masked(c.answer().raw), json_answer(405, login_input("bob", "x"), close=False))
        self.assertEqual(masked(c.answer().raw), json_answer(200, login_output("u-1", "alice", "wonderland", "admin")))
        self.assertTrue(c.closed_by_server())
        self.assertRegex(svc.take_stdout(3), "^" + log_pattern(
            Rec(200, "GET", "/getTasks"), "bob", Rec(405, "POST", "/login"), "alice", Rec(200, "POST", "/login"))
            + "$")

    def test_connection_goes_on_after_a_500_a_400_and_a_404(self):
        svc = start_service(self, db={"users": (USERS, [("alice", "wonderland", "u-1", "admin")])})
        c = Client(self)
        c.send(request("GET", "/getTasks", close=False))
        self.assertEqual(masked(c.answer().raw), expected(500))
        c.send(login_request(b"this is not JSON", close=False))
        self.assertEqual(masked(c.answer().raw), expected(400))
        c.send(request("HEAD", "/nothing", close=False))
        self.assertEqual(masked(c.answer(head=True).raw), not_found(close=False)[:-len(NOT_FOUND_BODY)])
        c.send(login_request(ALICE))
        self.assertEqual(masked(c.answer().raw), json_answer(200, login_output("u-1", "alice", "wonderland", "admin")))
        self.assertRegex(svc.take_stdout(4), "^" + log_pattern(
            Rec(500, "GET", "/getTasks"), Rec(400, "POST", "/login"), Rec(404, "HEAD", "/nothing"),
            "alice", Rec(200, "POST", "/login")) + "$")

    def test_http10_client_that_asks_for_keep_alive(self):
        start_service(self)
        c = Client(self)
        for _ in range(2):
            c.send(b"GET /getTasks HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
            self.assertEqual(masked(c.answer().raw),
                             json_answer(200, task_array(USUAL_TASKS), close=False, keep_alive=True))
        c.send(b"GET /getTasks HTTP/1.0\r\n\r\n")
        self.assertIn(masked(c.answer().raw), http10_closing(json_answer(200, task_array(USUAL_TASKS), close=True)))
        self.assertTrue(c.closed_by_server())

    def test_request_arriving_in_pieces(self):
        svc = start_service(self)
        data = login_request(ALICE, close=False) + request("GET", "/getTasks")
        c = Client(self)
        c.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        cuts = [1, 4, 5, 17, 30, data.index(b"\r\n\r\n") + 1, data.index(b"\r\n\r\n") + 3,
                data.index(b"{") + 7, data.index(b"GET") + 2, len(data) - 1, len(data)]
        start = 0
        for cut in cuts:
            c.send(data[start:cut])
            start = cut
        self.assertEqual(masked(c.answer().raw),
                         json_answer(200, login_output("u-1", "alice", "wonderland", "admin"), close=False))
        self.assertEqual(masked(c.answer().raw), json_answer(200, task_array(USUAL_TASKS)))
        self.assertRegex(svc.take_stdout(2), "^" + log_pattern(
            "alice", Rec(200, "POST", "/login"), Rec(200, "GET", "/getTasks")) + "$")


class UnreadBody(unittest.TestCase):
    def test_a_short_rest_of_the_body_is_dropped_and_the_connection_kept(self):
        start_service(self)
        body = ALICE + b" trailing words that are never parsed " * 2700  # about 100 KiB
        c = Client(self)
        c.send(request("POST", "/login", body, close=False))
        self.assertEqual(masked(c.answer().raw),
                         json_answer(200, login_output("u-1", "alice", "wonderland", "admin"), close=False))
        c.send(request("GET", "/getTasks"))
        self.assertEqual(masked(c.answer().raw), json_answer(200, task_array(USUAL_TASKS)))

    def test_a_long_rest_of_the_body_closes_the_connection(self):
        start_service(self)
        # The declared body goes 300 KiB past the JSON object, which is all that is sent.
        c = Client(self)
        c.send(b"POST /login HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n%s"
               % (len(ALICE) + 300 * 1024, ALICE))
        self.assertEqual(masked(c.answer().raw),
                         json_answer(200, login_output("u-1", "alice", "wonderland", "admin"), close=True))
        self.assertTrue(c.closed_by_server())


if __name__ == "__main__":
    unittest.main()
