"""Start-up: the mode variable, the start-up lines, the trusted-proxies setting, a taken port."""

import signal
import unittest

from harness import (DEBUG_BANNER, DEBUG_BANNER_HEAD, LISTENING_LINE, TRUSTED_ALL_WARNING, Client, Rec,
                     exchange, log_pattern, masked, not_found, occupy_port, request, start_service)


class StartupLines(unittest.TestCase):
    def test_debug_mode_writes_the_banner_and_nothing_else(self):
        for env in ({}, {"WEFT_MODE": ""}, {"WEFT_MODE": "debug"}):
            with self.subTest(env=env):
                svc = start_service(self, env=env)
                self.assertEqual(svc.stdout(), DEBUG_BANNER)
                self.assertEqual(svc.stderr(), b"")
                svc.stop()

    def test_trusted_all_warning_only_for_ranges_holding_the_any_address(self):
        cases = [
            ("0.0.0.0/0", True),
            ("::/0", True),
            ("0.0.0.0", True),
            ("10.0.0.0/8,0.0.0.0/8", True),
            ("10.0.0.0/8,::1/128", False),
            ("127.0.0.1", False),
            ("", False),
        ]
        for value, warned in cases:
            with self.subTest(ranges=value):
                svc = start_service(self, env={"WEFT_TRUSTED_PROXIES": value})
                warning = TRUSTED_ALL_WARNING if warned else b""
                self.assertEqual(svc.stdout(), DEBUG_BANNER_HEAD + warning + LISTENING_LINE)
                svc.stop()

    def test_release_and_test_modes_are_silent_but_still_log_requests(self):
        for mode in ("release", "test"):
            with self.subTest(mode=mode):
                svc = start_service(self, env={"WEFT_MODE": mode})
                self.assertEqual(svc.stdout(), b"")
                # A redirect writes its debug line only in debug mode.
                redirect = exchange(self, request("GET", "/getTasks/"))
                self.assertEqual(redirect.status, 301)
                self.assertEqual(masked(exchange(self, request("GET", "/nothing")).raw), not_found(close=True))
                self.assertRegex(svc.take_stdout(), "^" + log_pattern(Rec(404, "GET", "/nothing")) + "$")
                self.assertEqual(svc.stderr(), b"")
                svc.stop()


class StartupFailures(unittest.TestCase):
    def test_unknown_mode_exits_with_status_2(self):
        for value in ("Release", "debug ", "DEBUG", "production"):
            with self.subTest(mode=value):
                svc = start_service(self, env={"WEFT_MODE": value}, wait=False)
                self.assertEqual(svc.wait_exit(), 2)
                self.assertEqual(svc.stdout(), b"")
                message = f"weft mode unknown: {value} (available mode: debug release test)".encode()
                self.assertIn(message, svc.stderr())

    def test_malformed_trusted_ranges_exit_with_status_2(self):
        for value in ("banana", "10.0.0.0/33", "::1/129", "10.0.0.256", "10.0.0.0/8;::1", "10.0.0.0/x"):
            with self.subTest(ranges=value):
                svc = start_service(self, env={"WEFT_TRUSTED_PROXIES": value}, wait=False)
                self.assertEqual(svc.wait_exit(), 2)
                self.assertNotEqual(svc.stderr().strip(), b"")
                self.assertNotIn(LISTENING_LINE, svc.stdout())

    def test_taken_port_ends_the_process_with_status_0(self):
        cases = [
            ({}, DEBUG_BANNER, b"[WEFT-debug] [ERROR] listen tcp 127.0.0.1:8080: bind: address already in use\n"),
            ({"WEFT_MODE": "release"}, b"", b""),
        ]
        for env, out, err in cases:
            with self.subTest(env=env):
                blocker = occupy_port()
                try:
                    svc = start_service(self, env=env, wait=False, port_free=False)
                    self.assertEqual(svc.wait_exit(), 0)
                finally:
                    blocker.close()
                self.assertEqual(svc.stdout(), out)
                self.assertEqual(svc.stderr(), err)


class BrokenStreams(unittest.TestCase):
    def test_standard_output_without_a_reader_ends_the_process(self):
        svc = start_service(self, pipe=True)
        self.assertEqual(svc.pipe.read(len(DEBUG_BANNER)), DEBUG_BANNER)
        svc.pipe.close()
        svc.pipe = None
        # The request's record is the next write to standard output.
        c = Client(self)
        c.send(request("GET", "/nothing"))
        self.assertEqual(svc.wait_exit(), -signal.SIGPIPE)


if __name__ == "__main__":
    unittest.main()
