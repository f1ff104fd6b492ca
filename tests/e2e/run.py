#!/usr/bin/env python3
"""Runs the end-to-end suite against one executable, one test at a time.

    python3 tests/e2e/run.py path/to/task-service [name filter ...]

Every test starts its own service on 127.0.0.1:8080, so nothing runs in
parallel. The exit status is 1 when any test fails or errs.
"""

import os
import sys
import unittest

here = os.path.dirname(os.path.abspath(__file__))


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    executable = os.path.abspath(argv[1])
    if not os.access(executable, os.X_OK):
        print(f"not an executable: {executable}", file=sys.stderr)
        return 2
    os.environ["TASK_SERVICE"] = executable
    sys.path.insert(0, here)
    import harness
    harness.EXECUTABLE = executable
    try:
        harness.wait_port_free()
    except AssertionError as e:
        print(f"e2e: cannot run: {e}", file=sys.stderr)
        return 2

    loader = unittest.TestLoader()
    if len(argv) > 2:
        loader.testNamePatterns = [f"*{p}*" for p in argv[2:]]
    suite = loader.discover(here, pattern="test_*.py", top_level_dir=here)
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    # A test whose table rows fail counts once, however many rows failed.
    failed_tests = {getattr(t, "test_case", t).id() for t, _ in result.failures + result.errors}
    failed = len(failed_tests) + len(result.unexpectedSuccesses)
    passed = result.testsRun - failed - len(result.skipped)
    print(f"e2e: {passed} passed, {failed} failed, {len(result.skipped)} skipped")
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
