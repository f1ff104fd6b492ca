"""GET /getTasks: the rows of activities as tasks, and the 404 at a row that cannot be read."""

import unittest

from harness import (ACTIVITIES, Rec, Sql, exchange, json_answer, log_pattern, masked, request, start_service,
                     task_array, task_list)

I64_MAX = 9223372036854775807
I64_MIN = -9223372036854775808
GOOD = [("t-1", "Water the plants", 5), ("t-2", "Write the weekly report", 20)]


def ok(tasks):
    return 200, task_array(tasks)


def unreadable(tasks_before=None):
    return 404, task_list(tasks_before)


def points(value):
    """One activity whose points column holds value, in an untyped column."""
    return (ACTIVITIES, [("t", "n", value)])


class TaskListCases(unittest.TestCase):
    def test_answers_by_table_contents(self):
        cases = [
            # name, activities table (columns, rows), expected (status, body)
            ("empty table", (ACTIVITIES, []), ok(None)),
            ("rows in table order", (ACTIVITIES, GOOD + [("t-0", "", -3)]), ok(GOOD + [("t-0", "", -3)])),
            ("first row unreadable", (ACTIVITIES, [(None, "a", 1)] + GOOD), unreadable(None)),
            ("third row unreadable", (ACTIVITIES, GOOD + [("t-3", None, 1), ("t-4", "d", 4)]), unreadable(GOOD)),
            ("NULL points", points(None), unreadable()),
            ("whole REAL", (ACTIVITIES, [("a", "n", 5.0), ("b", "n", -999999.0)]),
             ok([("a", "n", 5), ("b", "n", -999999)])),
            ("REAL with a fraction", points(2.5), unreadable()),
            ("REAL of a million", points(1e6), unreadable()),
            ("texts that are base-10 integers", (ACTIVITIES, [("a", "n", "+42"), ("b", "n", "007"),
                                                             ("c", "n", "-9223372036854775808")]),
             ok([("a", "n", 42), ("b", "n", 7), ("c", "n", I64_MIN)])),
            ("text with a leading space", points(" 42"), unreadable()),
            ("text of 2^63", points("9223372036854775808"), unreadable()),
            ("text with a point", points("42.0"), unreadable()),
            ("text with an underscore", points("4_2"), unreadable()),
            ("empty text", points(""), unreadable()),
            ("integer extremes", (ACTIVITIES, [("a", "n", I64_MAX), ("b", "n", I64_MIN)]),
             ok([("a", "n", I64_MAX), ("b", "n", I64_MIN)])),
            ("blob of digits", points(b"17"), ok([("t", "n", 17)])),
            ("empty blob", points(b""), unreadable()),
            ("integer in a BOOLEAN column", ("tid, name, points BOOLEAN", [("t", "n", 1)]), unreadable()),
            ("integer in a DateTime column", ("tid, name, points DateTime", [("t", "n", 0)]), unreadable()),
            ("integer in a Timestamp column", ("tid, name, points Timestamp", [("t", "n", 1)]), unreadable()),
            ("integer in a BOOL column", ("tid, name, points BOOL", [("t", "n", 1)]), ok([("t", "n", 1)])),
            ("integer in a DATETIME(3) column", ("tid, name, points DATETIME(3)", [("t", "n", 5)]),
             ok([("t", "n", 5)])),
            ("two columns", ("tid, name", [("t", "n")]), unreadable()),
            ("two columns, no rows", ("tid, name", []), ok(None)),
            ("four columns", (ACTIVITIES + ", extra", [("t", "n", 1, "x")]), unreadable()),
            ("texts from a DATETIME column", ("tid, name DATETIME, points", [
                ("a", 0, 1), ("b", "2023-05-16 12:36:15", 2), ("c", "2023-05-16T12:36:15.500+02:00", 3),
                ("d", 10**12 + 1, 4), ("e", "2023-02-29", 5), ("f", "16/05/2023", 6),
                ("g", "2023-05-16   12:36:15Z", 7), ("h", -1, 8), ("i", 2.5, 9)]),
             ok([("a", "1970-01-01T00:00:00Z", 1), ("b", "2023-05-16T12:36:15Z", 2),
                 ("c", "2023-05-16T12:36:15.5+02:00", 3), ("d", "2001-09-09T01:46:40.001Z", 4),
                 ("e", "0001-01-01T00:00:00Z", 5), ("f", "0001-01-01T00:00:00Z", 6),
                 ("g", "2023-05-16T12:36:15Z", 7), ("h", "1969-12-31T23:59:59Z", 8), ("i", "2.5", 9)])),
            ("text in a DATETIME(6) column", ("tid, name DATETIME(6), points", [("a", "2023-05-16 12:36:15", 1)]),
             ok([("a", "2023-05-16 12:36:15", 1)])),
            ("texts from boolean columns", ("tid BOOLEAN, name boolean, points", [(3, 0, 1), (-3, "yes", 2)]),
             ok([("true", "false", 1), ("false", "yes", 2)])),
            ("numbers as texts", ("tid INTEGER, name, points", [
                (7, 1e6, 1), (-7, 0.1 + 0.2, 2), (b"17", 15e-6, 3), (0, 100.0, 4), (1, 0.0001, 5), (2, 1e100, 6)]),
             ok([("7", "1e+06", 1), ("-7", "0.30000000000000004", 2), ("17", "1.5e-05", 3), ("0", "100", 4),
                 ("1", "0.0001", 5), ("2", "1e+100", 6)])),
            ("characters that are escaped", (ACTIVITIES, [
                ("<a & b>", 'say "hi"\\', 1), ("tab\there\x08\x1b", "\x7f/ \u2028\u2029 \ufffd", 2),
                (b"bad \xff\xfe", Sql("CAST(X'e282' AS TEXT)"), 3)]),
             ok([("<a & b>", 'say "hi"\\', 1), ("tab\there\x08\x1b", "\x7f/ \u2028\u2029 \ufffd", 2),
                 (b"bad \xff\xfe", b"\xe2\x82", 3)])),
        ]
        self.assertEqual(len(task_array(None)), 21)
        self.assertEqual(len(task_array([("", "", 0)])), 115)
        self.assertEqual(len(task_list([("", "", 0)])), 74)
        for name, activities, (status, body) in cases:
            with self.subTest(name):
                svc = start_service(self, db={"activities": activities})
                answer = exchange(self, request("GET", "/getTasks"))
                self.assertEqual(masked(answer.raw), json_answer(status, body))
                self.assertRegex(svc.take_stdout(), "^" + log_pattern(Rec(status, "GET", "/getTasks")) + "$")
                self.assertEqual(svc.stderr(), b"")
                svc.stop()

    def test_escaped_characters_byte_for_byte(self):
        # The same escapes as above, written out, so that the expected bodies'
        # builder is itself checked against the service once.
        start_service(self, db={"activities": (ACTIVITIES, [("<&>", "a\tb\x08\x7f\u2028/", 1)])})
        body = ('{\n    "tasks": [\n        {\n            "tid": "\\u003c\\u0026\\u003e",\n'
                '            "name": "a\\tb\\u0008\x7f\\u2028/",\n            "points": 1\n        }\n    ]\n}')
        self.assertEqual(masked(exchange(self, request("GET", "/getTasks")).raw), json_answer(200, body.encode()))


if __name__ == "__main__":
    unittest.main()
