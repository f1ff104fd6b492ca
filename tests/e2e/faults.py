"""Shared pieces of the fault tests: starting the service in unusual
surroundings, looking into the running process, and clients that misbehave.

The service is started by harness.start_service() as usual. A test that needs
other surroundings (another user, a standard stream closed or redirected, a
signal ignored) first calls launch_through(), which makes the executable run
through a small shell launcher; the launcher ends in exec, so the process keeps
its pid and everything in harness (wait_ready, stop, the output files) works
unchanged.
"""

import hashlib
import os
import shlex
import shutil
import socket
import stat
import struct
import subprocess
import tempfile
import time

import harness
from harness import (DEADLINE, HOST, PORT, REPORT, Rec, exchange, json_answer, log_pattern, login_output,
                     login_request, masked, not_found, request, task_array)

ALICE_BODY = b'{"name": "alice", "password": "wonderland"}'
ALICE_OUT = login_output("u-1", "alice", "wonderland", "admin")
USUAL_TASKS = [("t-1", "Water the plants", 5), ("t-2", "Write the weekly report", 20)]

NOBODY = 65534
AS_NOBODY = f"setpriv --reuid={NOBODY} --regid={NOBODY} --clear-groups"


# ---- launching -------------------------------------------------------------

_launchers = {}  # launcher path -> the executable it runs


def real_executable():
    """The executable under test, even while a launcher stands in for it."""
    return _launchers.get(harness.EXECUTABLE, harness.EXECUTABLE)


def launch_through(test, line, executable=None):
    """Makes this test's next start_service() run `line` in sh, where "$EXE"
    names the executable (the one under test unless given). The line must exec
    it, as in 'exec setpriv ... "$EXE"' or 'exec "$EXE" 2>/dev/full'."""
    real = real_executable()
    folder = tempfile.mkdtemp(prefix="task-service-launch-")
    path = os.path.join(folder, "launch")
    with open(path, "w") as f:
        f.write(f"#!/bin/sh\nEXE={shlex.quote(os.path.abspath(executable or real))}\n{line}\n")
    os.chmod(path, 0o755)
    _launchers[path] = real
    harness.EXECUTABLE = path

    def restore():
        harness.EXECUTABLE = real
        del _launchers[path]
        os.remove(path)
        os.rmdir(folder)

    test.addCleanup(restore)


def launch_as_other_user(test):
    """Makes this test's next start_service() run the service as user 65534.

    As root, file permissions do not apply, so a permission fault can only be
    shown by a service that runs as another user. The executable is copied to a
    folder that user may enter, since the build tree may lie in one it may not.
    Skips the test when this cannot be done.
    """
    if os.geteuid() != 0:
        test.skipTest("needs root to start the service as another user")
    if shutil.which("setpriv") is None:
        test.skipTest("needs setpriv (util-linux) to start the service as another user")
    folder = tempfile.mkdtemp(prefix="task-service-other-user-")
    test.addCleanup(shutil.rmtree, folder)
    os.chmod(folder, 0o755)
    copy = os.path.join(folder, "task-service")
    shutil.copy2(real_executable(), copy)
    os.chmod(copy, 0o755)
    probe = subprocess.run(shlex.split(AS_NOBODY) + ["sh", "-c", 'test -x "$1"', "sh", copy],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if probe.returncode != 0:
        test.skipTest(f"user {NOBODY} cannot run {copy}: a folder above it is closed to that user")
    launch_through(test, f'exec {AS_NOBODY} "$EXE"', executable=copy)


def open_to_everyone(workdir):
    """Lets another user enter the service's working directory (it is made 0700)."""
    os.chmod(workdir, 0o755)


class Fifo:
    """A named pipe whose reading end is open until close_reader().

    The reader is opened first, without waiting, so that a launcher which
    redirects a stream into the pipe does not block in its open.
    """

    def __init__(self, test, name):
        self.folder = tempfile.mkdtemp(prefix="task-service-fifo-")
        self.path = os.path.join(self.folder, name)
        os.mkfifo(self.path)
        self._reader = os.open(self.path, os.O_RDONLY | os.O_NONBLOCK)
        test.addCleanup(self._remove)

    def close_reader(self):
        """The reader goes: the next write into the pipe fails with a broken pipe."""
        if self._reader is not None:
            os.close(self._reader)
            self._reader = None

    def _remove(self):
        self.close_reader()
        os.remove(self.path)
        os.rmdir(self.folder)


# ---- the running process ---------------------------------------------------

def fd_targets(pid):
    """{fd: what it points to} for the open descriptors of the process."""
    out = {}
    folder = f"/proc/{pid}/fd"
    for fd in os.listdir(folder):
        try:
            out[int(fd)] = os.readlink(os.path.join(folder, fd))
        except OSError:
            pass
    return out


def database_handles(svc):
    """How many descriptors of the service point at its database file: one per open SQLite connection."""
    path = os.path.realpath(svc.db_path)
    return sum(1 for target in fd_targets(svc.proc.pid).values() if target == path)


def client_connections(svc):
    """How many client connections the service holds open."""
    listening = harness._listening_inodes(None)
    return sum(1 for target in fd_targets(svc.proc.pid).values()
               if target.startswith("socket:[") and target[8:-1] not in listening)


def lasting_descriptors(svc):
    """The descriptors that live as long as the process: everything but the
    database connections and the client connections, as {fd: target}."""
    path = os.path.realpath(svc.db_path)
    listening = harness._listening_inodes(None)
    return {fd: target for fd, target in fd_targets(svc.proc.pid).items()
            if target != path and not (target.startswith("socket:[") and target[8:-1] not in listening)}


def assert_nothing_left_open(test, svc, lasting):
    """Every client connection is closed again, the lasting descriptors are the
    ones given, and the pool keeps at most its two idle connections."""
    wait_for(lambda: client_connections(svc) == 0, "every client connection is closed")
    test.assertEqual(lasting_descriptors(svc), lasting)
    test.assertLessEqual(database_handles(svc), 2)


def status_field(pid, name):
    """A number from /proc/PID/status, such as VmRSS (in KiB) or Threads."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {name} in /proc/{pid}/status")


def wait_for(predicate, what):
    """Polls until predicate() is true; fails after the harness deadline."""
    deadline = time.monotonic() + DEADLINE
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting until {what}")
        time.sleep(0.005)


def file_state(path):
    """What must not change about a file the service only reads: bytes, size, times, inode, mode."""
    st = os.stat(path)
    with open(path, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    return {"sha256": digest, "size": st.st_size, "mtime_ns": st.st_mtime_ns, "ctime_ns": st.st_ctime_ns,
            "inode": st.st_ino, "mode": stat.filemode(st.st_mode)}


# ---- clients ---------------------------------------------------------------

def connect(rcvbuf=None):
    """A raw TCP socket to the service; rcvbuf shrinks its receive buffer before connecting."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf is not None:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.settimeout(DEADLINE)
    s.connect((HOST, PORT))
    return s


def reset(sock):
    """Closes abortively: the service sees a reset instead of an orderly end."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def read_to_end(sock):
    """Every byte until the service closes the connection (a reset ends it too)."""
    data = b""
    while True:
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            return data
        except socket.timeout:
            raise AssertionError(f"the service kept the connection open; received: {data[:300]!r}") from None
        if not chunk:
            return data
        data += chunk


def half_closed_exchange(data):
    """Sends data, ends the sending side, and reads until the service closes."""
    s = connect()
    try:
        s.sendall(data)
        s.shutdown(socket.SHUT_WR)
        return read_to_end(s)
    finally:
        reset(s)


def many_tasks(total_bytes):
    """An activities table whose task list renders to at least total_bytes."""
    name = "n" * 200
    count = total_bytes // 250 + 1
    return [(f"t-{i}", name, i) for i in range(count)]


# ---- checks ----------------------------------------------------------------

def next_report_error(svc):
    """The error text of the next failure report on standard error (debug mode)."""
    m = REPORT.fullmatch(svc.take_stderr(REPORT.pattern))
    if m is None:
        raise AssertionError("standard error holds something else before the failure report")
    _dump, _, rest = m.group("rest").partition(b"\r\n\r\n\n")
    return rest.partition(b"\n")[0]


def assert_serves(test, svc, with_database=True):
    """The service still answers good requests byte for byte, and the next
    records on standard output are theirs: nothing was logged in between.

    with_database=False checks only the not-found answer, for a test whose
    database is not the usual one.
    """
    test.assertIsNone(svc.proc.poll(), "the service has exited")
    test.assertEqual(masked(exchange(test, request("GET", "/nothing")).raw), not_found())
    parts = [Rec(404, "GET", "/nothing")]
    if with_database:
        test.assertEqual(masked(exchange(test, login_request(ALICE_BODY)).raw), json_answer(200, ALICE_OUT))
        test.assertEqual(masked(exchange(test, request("GET", "/getTasks")).raw),
                         json_answer(200, task_array(USUAL_TASKS)))
        parts += ["alice", Rec(200, "POST", "/login"), Rec(200, "GET", "/getTasks")]
    test.assertRegex(svc.take_stdout(3 if with_database else 1), "^" + log_pattern(*parts) + "$")
