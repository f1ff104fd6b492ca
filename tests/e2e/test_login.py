"""POST /login: the look-up, the password check, the answers and what the handler prints."""

import unittest

from harness import (NO_FOLDER, USERS, Rec, Sql, exchange, expected, json_answer, log_pattern, login_input,
                     login_output, login_request, masked, start_service)

NO_ROWS = "sql: no rows in result set"
ALICE = ("alice", "wonderland", "u-1", "admin")


def body_of(name, password):
    """A JSON body; the texts are written with json escapes only where needed."""
    def text(s):
        return '"' + s.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'
    return f'{{"name": {text(name)}, "password": {text(password)}}}'.encode("utf-8")


def null_text(index, name):
    return f'sql: Scan error on column index {index}, name {name}: converting NULL to string is unsupported'


class LoginCases(unittest.TestCase):
    def test_outcomes_by_table_contents(self):
        cases = [
            # name, users table (columns, rows), request body, status, answer body, printed before the record
            ("match", (USERS, [ALICE, ("bob", "builder", "u-2", "member")]), body_of("alice", "wonderland"),
             200, login_output("u-1", "alice", "wonderland", "admin"), "alice"),
            ("password differs in case", (USERS, [ALICE]), body_of("alice", "Wonderland"),
             405, login_input("alice", "Wonderland"), "alice"),
            ("password with a trailing space", (USERS, [ALICE]), body_of("alice", "wonderland "),
             405, login_input("alice", "wonderland "), "alice"),
            ("password in another normal form", (USERS, [("zoe", "caf\u00e9", "u-5", "r")]),
             body_of("zoe", "cafe\u0301"), 405, login_input("zoe", "cafe\u0301"), "zoe"),
            ("no such name", (USERS, [ALICE]), body_of("carol", "x"),
             406, login_input("carol", "x"), "carol" + NO_ROWS),
            ("name differs in case", (USERS, [ALICE]), body_of("Alice", "wonderland"),
             406, login_input("Alice", "wonderland"), "Alice" + NO_ROWS),
            ("NULL password and role", (USERS, [("alice", None, "u-1", None)]), body_of("alice", ""),
             406, login_input("alice", ""), "alice" + null_text(1, '"password"')),
            ("NULL uid", (USERS, [("alice", "wonderland", None, "admin")]), body_of("alice", "wonderland"),
             406, login_input("alice", "wonderland"), "alice" + null_text(2, '"uid"')),
            ("NULL column named with a quote", ('name, "pa""ss", uid, role', [("alice", None, "u", "r")]),
             body_of("alice", "x"), 406, login_input("alice", "x"), "alice" + null_text(1, '"pa\\"ss"')),
            ("five columns", (USERS + ", extra", [ALICE + ("x",)]), body_of("alice", "wonderland"),
             406, login_input("alice", "wonderland"), "alice" + "sql: expected 5 destination arguments in Scan, not 4"),
            ("five columns with a NULL", (USERS + ", extra", [("alice", None, "u-1", "admin", "x")]),
             body_of("alice", "wonderland"), 406, login_input("alice", "wonderland"),
             "alice" + "sql: expected 5 destination arguments in Scan, not 4"),
            ("five columns, no such name", (USERS + ", extra", [ALICE + ("x",)]), body_of("eve", "x"),
             406, login_input("eve", "x"), "eve" + NO_ROWS),
            ("three columns", ("name, password, uid", [("alice", "wonderland", "u-1")]),
             body_of("alice", "wonderland"), 406, login_input("alice", "wonderland"),
             "alice" + "sql: expected 3 destination arguments in Scan, not 4"),
            ("several rows: the first row's password differs", (USERS, [("alice", "first", "u-1", "a"),
                                                                  ("alice", "second", "u-2", "b")]),
             body_of("alice", "second"), 405, login_input("alice", "second"), "alice"),
            ("several rows: the first row's password matches", (USERS, [("alice", "first", "u-1", "a"),
                                                                  ("alice", "second", "u-2", "b")]),
             body_of("alice", "first"), 200, login_output("u-1", "alice", "first", "a"), "alice"),
            ("name with a line break and percent signs", (USERS, [("100%s\n%d x", "pw", "u-9", "r")]),
             body_of("100%s\n%d x", "pw"), 200, login_output("u-9", "100%s\n%d x", "pw", "r"), "100%s\n%d x"),
            ("integer password and uid", (USERS, [("dave", 1234, 7, "r")]), body_of("dave", "1234"),
             200, login_output("7", "dave", "1234", "r"), "dave"),
            ("real password", (USERS, [("dave", 1000000.0, -0.5, 12.5)]), body_of("dave", "1e+06"),
             200, login_output("-0.5", "dave", "1e+06", "12.5"), "dave"),
            ("blob columns", (USERS, [("erin", b"wonderland", b"u-\xff", b"")]), body_of("erin", "wonderland"),
             200, login_output(b"u-\xff", "erin", "wonderland", ""), "erin"),
            ("html characters", (USERS, [("<b>&", "pw", "u-3", "a<b")]), body_of("<b>&", "pw"),
             200, login_output("u-3", "<b>&", "pw", "a<b"), "<b>&"),
            ("html characters in a wrong login", (USERS, [("<b>&", "pw", "u-3", "r")]), body_of("<b>&", "p>w"),
             405, login_input("<b>&", "p>w"), "<b>&"),
            ("empty name and password", (USERS, [ALICE, ("", "", "u-0", "none")]), b"{}",
             200, login_output("u-0", "", "", "none"), ""),
            ("empty object, no empty user", (USERS, [ALICE]), b"{}", 406, login_input("", ""), NO_ROWS),
            ("invalid UTF-8 in the submitted name", (USERS, [ALICE]), b'{"name": "a\xffb", "password": "x"}',
             406, login_input("a\ufffdb", "x"), "a\ufffdb" + NO_ROWS),
            ("stored name that is not UTF-8", (USERS, [(Sql("CAST(X'61ff62' AS TEXT)"), "x", "u", "r")]),
             b'{"name": "a\xffb", "password": "x"}', 406, login_input("a\ufffdb", "x"), "a\ufffdb" + NO_ROWS),
            ("users table with typed columns", ("name TEXT NOT NULL, password TEXT, uid INTEGER, role TEXT",
                                                [("alice", "wonderland", 17, "admin")]),
             body_of("alice", "wonderland"), 200, login_output("17", "alice", "wonderland", "admin"), "alice"),
        ]
        self.assertEqual(len(login_input("", "")), 38)
        for name, users, body, status, answer_body, printed in cases:
            with self.subTest(name):
                svc = start_service(self, db={"users": users})
                answer = exchange(self, login_request(body))
                self.assertEqual(masked(answer.raw), json_answer(status, answer_body))
                self.assertRegex(svc.take_stdout(), "^" + log_pattern(printed, Rec(status, "POST", "/login")) + "$")
                self.assertEqual(svc.stderr(), b"")
                svc.stop()


def nested(levels):
    """An object whose ignored member opens lists until `levels` values are open, the object included."""
    return (b'{"x": ' + b"[" * (levels - 1) + b"]" * (levels - 1)
            + b', "name": "alice", "password": "wonderland"}')


NOT_BINDING = [
    ("no body", b""),
    ("white space", b" \r\n\t "),
    ("not JSON", b"name=alice&password=wonderland"),
    ("ends inside the object", b'{"name": "alice", "password": "wonderland"'),
    ("byte-order mark", b'\xef\xbb\xbf{"name": "alice", "password": "wonderland"}'),
    ("a list", b'[{"name": "alice", "password": "wonderland"}]'),
    ("a text", b'"alice"'),
    ("a number", b"42"),
    ("true", b"true"),
    ("name is a number", b'{"name": 5, "password": "wonderland"}'),
    ("password is true", b'{"name": "alice", "password": true}'),
    ("name is an object", b'{"name": {"first": "alice"}, "password": "x"}'),
    ("name is a list", b'{"password": "x", "name": ["alice"]}'),
    ("capitalised key holding a number", b'{"NAME": 5, "password": "x"}'),
    ("raw control character in a text", b'{"name": "al\x01ice", "password": "x"}'),
    ("malformed ignored member", b'{"name": "alice", "password": "wonderland", "other": [1, 2,]}'),
    ("nested one level too deep", nested(10001)),
]

ALICE_OUT = login_output("u-1", "alice", "wonderland", "admin")
EMPTY_OUT = login_output("u-0", "", "", "none")

BINDING = [
    # name, body, status, answer body, printed
    ("null", b"null", 200, EMPTY_OUT, ""),
    ("null within white space", b" \n null \t", 200, EMPTY_OUT, ""),
    ("keys in other letter cases", b'{"NAME": "alice", "Password": "wonderland"}', 200, ALICE_OUT, "alice"),
    ("long s in the key", '{"name": "alice", "pa\u017f\u017fword": "wonderland"}'.encode(), 200, ALICE_OUT,
     "alice"),
    ("escaped key", b'{"\\u006eame": "alice", "password": "wonderland"}', 200, ALICE_OUT, "alice"),
    ("escape in a value", b'{"name": "al\\u0069ce", "password": "wonder\\/land"}', 405,
     login_input("alice", "wonder/land"), "alice"),
    ("later name wins", b'{"name": "bob", "name": "alice", "password": "wonderland"}', 200, ALICE_OUT, "alice"),
    ("later null keeps the name", b'{"name": "alice", "name": null, "password": "wonderland"}', 200, ALICE_OUT,
     "alice"),
    ("anything after the object", b'{"name": "alice", "password": "wonderland"} {"x": 1} <not json', 200,
     ALICE_OUT, "alice"),
    ("ignored members", b'{"extra": {"deep": [1, {"x": null}]}, "name": "alice", "e": 1.5e3, "password": "wonderland"}',
     200, ALICE_OUT, "alice"),
    ("nested as deep as allowed", nested(10000), 200, ALICE_OUT, "alice"),
    ("NUL escape in the password", b'{"name": "alice", "password": "wonder\\u0000land"}', 405,
     login_input("alice", "wonder\x00land"), "alice"),
    ("surrogate escapes", b'{"name": "\\ud83d\\ude00\\ud800", "password": ""}', 406,
     login_input("\U0001F600\ufffd", ""), "\U0001F600\ufffd" + NO_ROWS),
]


class Binding(unittest.TestCase):
    def test_bodies_that_bind(self):
        svc = start_service(self, db={"users": (USERS, [ALICE, ("", "", "u-0", "none")])})
        for name, body, status, answer_body, printed in BINDING:
            with self.subTest(name):
                answer = exchange(self, login_request(body))
                self.assertEqual(masked(answer.raw), json_answer(status, answer_body))
                self.assertRegex(svc.take_stdout(), "^" + log_pattern(printed, Rec(status, "POST", "/login")) + "$")

    def test_bodies_that_do_not_bind_get_400_without_touching_the_database(self):
        # With no database folder any look-up would fail with 500: a 400 shows
        # that the handler returned before it.
        svc = start_service(self, db=NO_FOLDER)
        for name, body in NOT_BINDING:
            with self.subTest(name):
                answer = exchange(self, login_request(body))
                self.assertEqual(masked(answer.raw), expected(400, close=True))
                self.assertRegex(svc.take_stdout(), "^" + log_pattern(Rec(400, "POST", "/login")) + "$")
        self.assertEqual(svc.stderr(), b"")


if __name__ == "__main__":
    unittest.main()
