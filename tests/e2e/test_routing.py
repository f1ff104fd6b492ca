"""Routing: the two routes, the not-found answer and the trailing-slash redirects."""

import unittest

from harness import (NOT_FOUND_BODY, Rec, exchange, expected, json_answer, log_pattern, masked,
                     not_found, request, start_service, task_array)

USUAL_TASKS = [("t-1", "Water the plants", 5), ("t-2", "Write the weekly report", 20)]


class NotFound(unittest.TestCase):
    def test_paths_and_methods_without_a_route_get_the_plain_404(self):
        svc = start_service(self)
        cases = [
            # method, request target, the path the record shows
            ("GET", "/login", "/login"),
            ("POST", "/getTasks", "/getTasks"),
            ("PUT", "/getTasks", "/getTasks"),
            ("DELETE", "/login", "/login"),
            ("post", "/login", "/login"),
            ("GET", "/", "/"),
            ("POST", "/", "/"),
            ("GET", "/nothing", "/nothing"),
            ("GET", "/getTasks//", "/getTasks//"),
            ("GET", "//getTasks", "//getTasks"),
            ("GET", "/GetTasks", "/GetTasks"),
            ("GET", "/./getTasks", "/./getTasks"),
            ("GET", "/login/", "/login/"),      # GET has no /login route to redirect to
            ("POST", "/getTasks/", "/getTasks/"),
            ("PUT", "/login/", "/login/"),
        ]
        for method, target, path in cases:
            with self.subTest(method=method, target=target):
                body = b'{"name": "alice", "password": "wonderland"}' if method.upper() == "POST" else b""
                answer = exchange(self, request(method, target, body))
                self.assertEqual(masked(answer.raw), not_found())
                self.assertRegex(svc.take_stdout(), "^" + log_pattern(Rec(404, method, path)) + "$")

    def test_head_gets_the_404_head_without_its_body(self):
        svc = start_service(self)
        answer = exchange(self, request("HEAD", "/getTasks"), head=True)
        self.assertEqual(masked(answer.raw), not_found()[:-len(NOT_FOUND_BODY)])
        self.assertRegex(svc.take_stdout(), "^" + log_pattern(Rec(404, "HEAD", "/getTasks")) + "$")

    def test_percent_escapes_are_resolved_before_routing(self):
        svc = start_service(self)
        for target in ("/getTask%73", "/%67etTasks", "/getTasks?x=%2F"):
            with self.subTest(target=target):
                answer = exchange(self, request("GET", target))
                self.assertEqual(masked(answer.raw), json_answer(200, task_array(USUAL_TASKS)))
                path = "/getTasks" + target.partition("?")[1] + target.partition("?")[2]
                self.assertRegex(svc.take_stdout(), "^" + log_pattern(Rec(200, "GET", path)) + "$")


def redirect_answer(status, location, with_body):
    if not with_body:
        return expected(status, [("Location", location)], close=True)
    href = "".join({"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&#34;", "'": "&#39;"}.get(ch, ch)
                   for ch in location)
    body = f'<a href="{href}">Moved Permanently</a>.\n\n'
    return expected(status, [("Content-Type", "text/html; charset=utf-8"), ("Location", location)], body,
                    close=True)


class TrailingSlash(unittest.TestCase):
    def test_redirects_to_the_route_without_running_a_chain(self):
        svc = start_service(self)
        login_body = b'{"name": "alice", "password": "wonderland"}'
        cases = [
            # method, target, headers, status, location, the debug line's target path and target
            ("GET", "/getTasks/", [], 301, "/getTasks", "/getTasks", "/getTasks"),
            ("GET", "/getTasks/?", [], 301, "/getTasks?", "/getTasks", "/getTasks?"),
            ("GET", "/getTasks/?a=%20b&c", [], 301, "/getTasks?a=%20b&c", "/getTasks", "/getTasks?a=%20b&c"),
            ("POST", "/login/?a=1", [], 307, "/login?a=1", "/login", "/login?a=1"),
            ("GET", "/getTasks/", ["X-Forwarded-Prefix: /api"], 301, "/api/getTasks",
             "/api//getTasks", "/api//getTasks"),
            ("GET", "/getTasks/", ["X-Forwarded-Prefix: /a<b>c/"], 301, "/abc/getTasks",
             "/abc//getTasks", "/abc//getTasks"),
            ("GET", "/getTasks/", ["X-Forwarded-Prefix: //evil.example"], 301, "/evilexample/getTasks",
             "/evilexample//getTasks", "/evilexample//getTasks"),
            # A prefix that would leave a target beginning with "//" (another host)
            # or a relative one is ignored.
            ("GET", "/getTasks/", ["X-Forwarded-Prefix: %%%"], 301, "/getTasks", "/getTasks", "/getTasks"),
            ("GET", "/getTasks/", ["X-Forwarded-Prefix: api"], 301, "/getTasks", "/getTasks", "/getTasks"),
            ("POST", "/login/", ["X-Forwarded-Prefix: ."], 307, "/login", "/login", "/login"),
        ]
        for method, target, headers, status, location, debug_path, debug_target in cases:
            with self.subTest(method=method, target=target, headers=headers):
                body = login_body if method == "POST" else b""
                answer = exchange(self, request(method, target, body, headers=headers))
                self.assertEqual(masked(answer.raw), redirect_answer(status, location, method == "GET"))
                # The login handler never ran (it would print the name), and the
                # redirect left no record: the next record is the sentinel's.
                exchange(self, request("GET", "/nothing"))
                debug = f"[WEFT-debug] redirecting request {status}: {debug_path} --> {debug_target}\n"
                self.assertRegex(svc.take_stdout(), "^" + log_pattern(debug, Rec(404, "GET", "/nothing")) + "$")


if __name__ == "__main__":
    unittest.main()
