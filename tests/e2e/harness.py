"""Runs the real task-service executable for the end-to-end tests and talks to it.

A test starts the service with start_service(): a fresh temporary working
directory, a database laid out as asked (a SQLite file made from a small
description, no folder, an empty folder, a text file or a folder in place of the
file), standard output and standard error captured to files, and the process
killed again when the test ends. Client speaks raw bytes over a TCP socket and
reads one answer at a time, framed by Content-Length, chunked coding or close.

The service always listens on 127.0.0.1:8080, so tests run one after another.
"""

import os
import re
import select
import signal
import socket
import sqlite3
import struct
import subprocess
import tempfile
import threading
import time

HOST = "127.0.0.1"
PORT = 8080
# Generous enough for a loaded machine or a sanitizer build; nothing waits this
# long unless something is broken.
DEADLINE = 10.0

_here = os.path.dirname(os.path.abspath(__file__))
EXECUTABLE = os.environ.get("TASK_SERVICE") or os.path.join(_here, "..", "..", "build", "task-service")


# ---- fixed texts -----------------------------------------------------------

DEBUG_BANNER_HEAD = (
    b"[WEFT-debug] [WARNING] Creating an engine with the request log and failure recovery already attached.\n\n"
    b"[WEFT-debug] [WARNING] Running in \"debug\" mode. Switch to \"release\" mode in production.\n"
    b" - using env:\texport WEFT_MODE=release\n"
    b" - using code:\tweft::set_mode(weft::release)\n\n"
    b"[WEFT-debug] POST   /login                    --> main.login (3 handlers)\n"
    b"[WEFT-debug] GET    /getTasks                 --> main.getTasks (3 handlers)\n"
)
TRUSTED_ALL_WARNING = (
    b"[WEFT-debug] [WARNING] You trusted all proxies, this is NOT safe. We recommend you to set a value.\n"
    b"Please check README.md#trusted-proxies for details.\n"
)
LISTENING_LINE = b"[WEFT-debug] Listening and serving HTTP on localhost:8080\n"
DEBUG_BANNER = DEBUG_BANNER_HEAD + LISTENING_LINE

JSON_TYPE = "application/json; charset=utf-8"


# ---- database fixtures -----------------------------------------------------

# Layouts of ./database that are not a database made from a description.
NO_FOLDER = "no folder"
EMPTY_FOLDER = "empty folder"
TEXT_FILE = "text file"
FOLDER_AS_FILE = "folder in place of the file"

USERS = "name, password, uid, role"
ACTIVITIES = "tid, name, points"


def make_database(path, tables):
    """Writes a SQLite file at path from {table: (column definitions, [rows])}.

    Row values keep their Python kinds: str becomes TEXT, int INTEGER, float
    REAL, bytes BLOB and None NULL (columns without a declared type store them
    unchanged). A value may also be a Sql object, an expression written as is.
    """
    os.makedirs(os.path.dirname(path), exist_ok=True)
    db = sqlite3.connect(path)
    try:
        for name, (columns, rows) in tables.items():
            db.execute(f"CREATE TABLE {name} ({columns})")
            for row in rows:
                params = [v for v in row if not isinstance(v, Sql)]
                marks = ", ".join(v.text if isinstance(v, Sql) else "?" for v in row)
                db.execute(f"INSERT INTO {name} VALUES ({marks})", params)
        db.commit()
    finally:
        db.close()


class Sql:
    """A value written into the INSERT as an SQL expression."""

    def __init__(self, text):
        self.text = text


def lay_out_database(workdir, db):
    """Lays out ./database under workdir: a description, or one of the layouts."""
    folder = os.path.join(workdir, "database")
    path = os.path.join(folder, "data.db")
    if db == NO_FOLDER:
        return path
    if db == EMPTY_FOLDER:
        os.mkdir(folder)
    elif db == TEXT_FILE:
        os.mkdir(folder)
        with open(path, "w") as f:
            f.write("These are the minutes of the meeting, not a database.\n" * 40)
    elif db == FOLDER_AS_FILE:
        os.makedirs(path)
    else:
        make_database(path, db)
    return path


# ---- the port ----------------------------------------------------------------

def _port_bindable():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        # The service binds with address reuse on, so connections of an earlier
        # run left in TIME_WAIT do not keep it out; test the same way.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((HOST, PORT))
        s.listen(1)
        return True
    except OSError:
        return False
    finally:
        s.close()


def _listening_inodes(port=PORT):
    """The inodes of the sockets listening on the port (any port when None), from the kernel's tables."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if fields[3] == "0A" and (port is None or fields[1].endswith(f":{port:04X}")):
                        inodes.add(fields[9])
        except OSError:
            pass
    return inodes


def _socket_inodes(pid):
    inodes = set()
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
    except OSError:
        pass
    return inodes


def listens_on_port(pid):
    """Whether the process holds a socket listening on port 8080."""
    return bool(_listening_inodes() & _socket_inodes(pid))


def port_holders():
    """The processes that listen on port 8080, as "pid (command)" texts."""
    listening = _listening_inodes()
    holders = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        if listening & _socket_inodes(pid):
            try:
                with open(f"/proc/{pid}/comm") as f:
                    holders.append(f"{pid} ({f.read().strip()})")
            except OSError:
                holders.append(pid)
    return holders


def wait_port_free():
    # Other programs on a shared machine may use the port for a while.
    deadline = time.monotonic() + 3 * DEADLINE
    while not _port_bindable():
        if time.monotonic() > deadline:
            raise AssertionError(f"port {PORT} stays taken by another process: {', '.join(port_holders()) or '?'}")
        time.sleep(0.02)


def occupy_port():
    """Listens on 127.0.0.1:8080 so that the service cannot bind it.

    Address reuse stays off, as a foreign server would have it. Only when an
    old connection still lingers in TIME_WAIT on the port (which refuses such a
    bind) is reuse switched on: a listening socket blocks the service's bind
    either way.
    """
    wait_port_free()
    for reuse in (0, 1):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, reuse)
        try:
            s.bind((HOST, PORT))
            s.listen(1)
            return s
        except OSError:
            s.close()
    raise AssertionError(f"cannot occupy port {PORT}")


# ---- the service -----------------------------------------------------------

def _base_env(env):
    base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"):
        if name in os.environ:
            base[name] = os.environ[name]
    base.update(env or {})
    return base


class Service:
    """One run of the executable in its own working directory."""

    def __init__(self, workdir, env, db, tty=False, pipe=False):
        self.workdir = workdir
        self.db_path = lay_out_database(workdir, db)
        self.out_path = os.path.join(workdir, "stdout")
        self.err_path = os.path.join(workdir, "stderr")
        self._out_cursor = 0
        self._err_cursor = 0
        self._pty_thread = None
        self.pipe = None  # with pipe, the reading end of standard output
        out = open(self.out_path, "wb")
        err = open(self.err_path, "wb")
        child_out = subprocess.PIPE if pipe else out
        if tty:
            # Standard output on a terminal: a reader copies the terminal's
            # output into the stdout file so the child never blocks on it.
            master, slave = os.openpty()
            child_out = slave
            self._pty_thread = threading.Thread(target=self._copy_pty, args=(master, out), daemon=True)
        try:
            self.proc = subprocess.Popen(
                [os.path.abspath(EXECUTABLE)], cwd=workdir, env=_base_env(env),
                stdin=subprocess.DEVNULL, stdout=child_out, stderr=err)
        finally:
            err.close()
            if tty:
                os.close(slave)
            else:
                out.close()
        if self._pty_thread:
            self._pty_thread.start()
        if pipe:
            self.pipe = self.proc.stdout

    @staticmethod
    def _copy_pty(master, out):
        try:
            while True:
                try:
                    data = os.read(master, 65536)
                except OSError:
                    break
                if not data:
                    break
                out.write(data)
                out.flush()
        finally:
            out.close()
            os.close(master)

    # -- life

    def wait_ready(self):
        """Waits until this process listens on port 8080; fails when it exits first.

        The listening socket is looked up in the kernel's tables rather than
        probed with a connection, which could reach another program's server.
        """
        deadline = time.monotonic() + DEADLINE
        while not listens_on_port(self.proc.pid):
            code = self.proc.poll()
            if code is not None:
                raise AssertionError(
                    f"the service exited with status {code} before it listened on port {PORT}\n"
                    f"stdout: {self.stdout()!r}\nstderr: {self.stderr()!r}")
            if time.monotonic() > deadline:
                raise AssertionError(f"the service does not listen on 127.0.0.1:{PORT}")
            time.sleep(0.005)

    def wait_exit(self):
        try:
            return self.proc.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            raise AssertionError("the service did not exit") from None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        if self.pipe:
            self.pipe.close()
        if self._pty_thread:
            self._pty_thread.join(DEADLINE)

    # -- output

    def _read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def stdout(self):
        """Everything written to standard output so far."""
        return self._read(self.out_path)

    def stderr(self):
        """Everything written to standard error so far."""
        return self._read(self.err_path)

    def skip_stdout(self):
        """Marks everything written to standard output so far as seen."""
        self._out_cursor = len(self.stdout())

    def take_stdout(self, records=1):
        """Waits for `records` more request-log records; returns the new output up to their end.

        The text is decoded as UTF-8, bytes that are not valid kept as surrogate
        escapes, so that it can be matched against record_pattern().
        """
        deadline = time.monotonic() + DEADLINE
        while True:
            data = self.stdout()[self._out_cursor:]
            ends = [m.end() for m in RECORD_LINE.finditer(data)]
            if len(ends) >= records:
                end = ends[records - 1] if records else 0
                # Error lines belong to their record.
                while True:
                    m = ERROR_LINE.match(data, end)
                    if not m:
                        break
                    end = m.end()
                self._out_cursor += end
                return data[:end].decode("utf-8", "surrogateescape")
            if time.monotonic() > deadline:
                raise AssertionError(f"expected {records} request-log record(s) on stdout, got: {data!r}")
            time.sleep(0.005)

    def take_stderr(self, pattern, count=1):
        """Waits until the new standard error holds `count` matches of the bytes regex; returns the new part."""
        deadline = time.monotonic() + DEADLINE
        while True:
            data = self.stderr()[self._err_cursor:]
            matches = list(re.finditer(pattern, data, re.S))
            if len(matches) >= count:
                end = matches[count - 1].end()
                self._err_cursor += end
                return data[:end]
            if time.monotonic() > deadline:
                raise AssertionError(f"expected {pattern!r} on stderr, got: {data!r}")
            time.sleep(0.005)


def start_service(test, env=None, db=None, tty=False, wait=True, port_free=True, pipe=False):
    """Starts the executable for one test, which kills it again at its end.

    db is a description for make_database, or NO_FOLDER, EMPTY_FOLDER, TEXT_FILE
    or FOLDER_AS_FILE; None gives the usual fixture (a few users and
    activities). With wait, it returns once the service accepts connections,
    with the standard output written at start marked as seen. port_free=False
    is for a test that holds the port itself. tty puts standard output on a
    terminal, pipe on a pipe (svc.pipe) instead of a file.
    """
    if db is None:
        db = usual_tables()
    deadline = time.monotonic() + 3 * DEADLINE
    while True:
        if port_free:
            wait_port_free()
        tmp = tempfile.TemporaryDirectory(prefix="task-service-e2e-")
        test.addCleanup(tmp.cleanup)
        svc = Service(tmp.name, env, db, tty=tty, pipe=pipe)
        test.addCleanup(svc.stop)
        if not wait:
            return svc
        try:
            svc.wait_ready()
        except AssertionError:
            # Another program may have taken the port between the check and the
            # service's bind; the service then ends with status 0. Try again.
            if svc.proc.poll() == 0 and time.monotonic() < deadline:
                svc.stop()
                continue
            raise
        svc.skip_stdout()
        return svc


def usual_tables():
    return {
        "users": (USERS, [("alice", "wonderland", "u-1", "admin"), ("bob", "builder", "u-2", "member")]),
        "activities": (ACTIVITIES, [("t-1", "Water the plants", 5), ("t-2", "Write the weekly report", 20)]),
    }


# ---- raw sockets -------------------------------------------------------------

class Answer:
    """One answer as received: its exact bytes, and its parts for convenience."""

    def __init__(self, raw, status, headers, body):
        self.raw = raw          # every byte of the message, chunk framing included
        self.status = status    # the status code
        self.headers = headers  # [(name, value)] in the order received
        self.body = body        # the body with any chunked coding undone

    def header(self, name):
        values = [v for n, v in self.headers if n.lower() == name.lower()]
        return values[0] if values else None

    def __repr__(self):
        return f"Answer({self.raw!r})"


class Client:
    """One TCP connection to the service that sends exact bytes and reads answers."""

    def __init__(self, test=None, rcvbuf=None):
        """rcvbuf shrinks the receive buffer before connecting, for a client
        that is to leave an answer unread."""
        if rcvbuf is None:
            self.sock = socket.create_connection((HOST, PORT), timeout=DEADLINE)
        else:
            self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
            self.sock.settimeout(DEADLINE)
            self.sock.connect((HOST, PORT))
        self.buf = b""
        if test is not None:
            test.addCleanup(self.close)

    def send(self, data):
        self.sock.sendall(data)

    def _fill(self):
        try:
            data = self.sock.recv(65536)
        except ConnectionResetError:
            data = b""
        except socket.timeout:
            raise AssertionError(f"no answer from the service; received so far: {self.buf!r}") from None
        self.buf += data
        return bool(data)

    def _take(self, n):
        while len(self.buf) < n:
            if not self._fill():
                raise AssertionError(f"connection closed inside an answer: {self.buf!r}")
        data, self.buf = self.buf[:n], self.buf[n:]
        return data

    def _take_line(self):
        while b"\r\n" not in self.buf:
            if not self._fill():
                raise AssertionError(f"connection closed inside an answer: {self.buf!r}")
        i = self.buf.index(b"\r\n") + 2
        data, self.buf = self.buf[:i], self.buf[i:]
        return data

    def answer(self, head=False):
        """Reads one answer; head=True for the answer to a HEAD request (no body)."""
        while b"\r\n\r\n" not in self.buf:
            if not self._fill():
                raise AssertionError(f"connection closed before an answer's header ended: {self.buf!r}")
        end = self.buf.index(b"\r\n\r\n") + 4
        raw, self.buf = self.buf[:end], self.buf[end:]
        lines = raw[:-4].split(b"\r\n")
        status = int(lines[0].split(b" ")[1])
        headers = []
        for line in lines[1:]:
            name, _, value = line.partition(b":")
            headers.append((name.decode("latin-1"), value.strip().decode("latin-1")))
        answer = Answer(raw, status, headers, b"")
        length = answer.header("Content-Length")
        chunked = (answer.header("Transfer-Encoding") or "").lower() == "chunked"
        if head or status in (204, 304) or 100 <= status < 200:
            return answer
        if chunked:
            body = b""
            while True:
                size_line = self._take_line()
                raw += size_line
                size = int(size_line.split(b";")[0], 16)
                if size == 0:
                    while True:  # trailer fields, then the empty line
                        line = self._take_line()
                        raw += line
                        if line == b"\r\n":
                            break
                    break
                chunk = self._take(size + 2)
                if chunk[-2:] != b"\r\n":
                    raise AssertionError(f"chunk not followed by CRLF: {raw + chunk!r}")
                raw += chunk
                body += chunk[:-2]
        elif length is not None:
            body = self._take(int(length))
            raw += body
        else:
            while self._fill():
                pass
            body, self.buf = self.buf, b""
            raw += body
        answer.raw, answer.body = raw, body
        return answer

    def closed_by_server(self):
        """True when the service closes the connection with nothing more sent."""
        if self.buf:
            return False
        return not self._fill()

    def nothing_yet(self):
        """True when no byte of an answer has arrived at this moment."""
        if self.buf:
            return False
        ready, _, _ = select.select([self.sock], [], [], 0)
        return not ready

    def close(self):
        if self.sock is None:
            return
        # An abortive close leaves no TIME_WAIT on either side of port 8080.
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()
        self.sock = None


def exchange(test, data, head=False):
    """Sends data on a new connection and reads one answer."""
    c = Client(test)
    c.send(data)
    return c.answer(head=head)


def request(method, target, body=b"", headers=(), version="HTTP/1.1", close=True):
    """Builds a request: Host first, then the given headers, Content-Length when there is a body."""
    lines = [f"{method} {target} {version}", "Host: 127.0.0.1:8080"]
    lines += list(headers)
    if body:
        lines.append(f"Content-Length: {len(body)}")
    if close:
        lines.append("Connection: close")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


def login_request(body, close=True, headers=()):
    if isinstance(body, str):
        body = body.encode("utf-8")
    return request("POST", "/login", body, headers=headers, close=close)


# ---- expected answers ----------------------------------------------------------

_DAY = r"(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun)"
_MONTH = r"(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)"
DATE_FIELD = re.compile(
    rb"\r\nDate: " + _DAY.encode() + rb", [0-3]\d " + _MONTH.encode() + rb" \d{4} [0-2]\d:[0-5]\d:[0-6]\d GMT\r\n")


def masked(raw):
    """The answer's bytes with a well-formed Date value replaced by "*"."""
    return DATE_FIELD.sub(b"\r\nDate: *\r\n", raw, count=1)


REASONS = {
    200: "OK", 301: "Moved Permanently", 307: "Temporary Redirect", 400: "Bad Request",
    404: "Not Found", 405: "Method Not Allowed", 406: "Not Acceptable", 417: "Expectation Failed",
    500: "Internal Server Error",
}


def expected(status, fields=(), body=b"", close=False, keep_alive=False, framing="length"):
    """The bytes an answer must have, with the Date value as "*".

    fields are the answer's own fields (already in name order); framing is
    "length", "chunked" (the body is then compared after decoding) or "none".
    """
    if isinstance(body, str):
        body = body.encode("utf-8")
    head = f"HTTP/1.1 {status} {REASONS[status]}\r\n"
    for name, value in fields:
        head += f"{name}: {value}\r\n"
    if close:
        head += "Connection: close\r\n"
    if keep_alive:
        head += "Connection: keep-alive\r\n"
    head += "Date: *\r\n"
    if framing == "length":
        head += f"Content-Length: {len(body)}\r\n"
    elif framing == "chunked":
        head += "Transfer-Encoding: chunked\r\n"
    head = head.encode("latin-1") + b"\r\n"
    return head if framing == "chunked" else head + body


def http10_closing(answer):
    """Both forms of an answer that closes an HTTP/1.0 connection: for such a
    client closing is the default, and whether "Connection: close" is written
    too is left open."""
    return (answer, answer.replace(b"Connection: close\r\n", b"", 1))


def json_answer(status, body, close=True, keep_alive=False):
    return expected(status, [("Content-Type", JSON_TYPE)], body, close=close, keep_alive=keep_alive)


def canned(status_line, body):
    """A canned answer of the HTTP server: no Date, no length, closed after it."""
    return (f"HTTP/1.1 {status_line}\r\nContent-Type: text/plain; charset=utf-8\r\n"
            f"Connection: close\r\n\r\n{body}").encode("latin-1")


NOT_FOUND_BODY = b"404 page not found"


def not_found(close=True):
    return expected(404, [("Content-Type", "text/plain")], NOT_FOUND_BODY, close=close)


# ---- expected JSON bodies --------------------------------------------------------

def _utf8_units(data):
    """Splits bytes into valid UTF-8 characters (str) and stray bytes (int)."""
    i = 0
    while i < len(data):
        b = data[i]
        n = 1 if b < 0x80 else 2 if 0xC2 <= b <= 0xDF else 3 if 0xE0 <= b <= 0xEF else 4 if 0xF0 <= b <= 0xF4 else 0
        if n:
            try:
                yield data[i:i + n].decode("utf-8")
                i += n
                continue
            except UnicodeDecodeError:
                pass
        yield b
        i += 1


_ESCAPES = {'"': '\\"', "\\": "\\\\", "\n": "\\n", "\r": "\\r", "\t": "\\t",
            "<": "\\u003c", ">": "\\u003e", "&": "\\u0026", "\u2028": "\\u2028", "\u2029": "\\u2029"}


def jtext(value):
    """A text as the service writes it in JSON; value is str or bytes."""
    data = value.encode("utf-8") if isinstance(value, str) else value
    out = []
    for unit in _utf8_units(data):
        if isinstance(unit, int):
            out.append("\\ufffd")
        elif unit in _ESCAPES:
            out.append(_ESCAPES[unit])
        elif unit < " ":
            out.append(f"\\u{ord(unit):04x}")
        else:
            out.append(unit)
    return '"' + "".join(out) + '"'


def login_input(name, password):
    return f'{{\n    "name": {jtext(name)},\n    "password": {jtext(password)}\n}}'.encode("utf-8")


def login_output(uid, name, password, role):
    return (f'{{\n    "uid": {jtext(uid)},\n    "name": {jtext(name)},\n'
            f'    "password": {jtext(password)},\n    "role": {jtext(role)}\n}}').encode("utf-8")


def _task(t, indent):
    pad = " " * indent
    return (f'{pad}{{\n{pad}    "tid": {jtext(t[0])},\n{pad}    "name": {jtext(t[1])},\n'
            f'{pad}    "points": {t[2]}\n{pad}}}')


def task_list(tasks, indent=0):
    """The bare list of tasks [(tid, name, points)], or null for None."""
    if tasks is None:
        return b"null"
    pad = " " * indent
    return ("[\n" + ",\n".join(_task(t, indent + 4) for t in tasks) + f"\n{pad}]").encode("utf-8")


def task_array(tasks):
    return b'{\n    "tasks": ' + task_list(tasks, 4) + b"\n}"


# ---- request-log records -----------------------------------------------------------

RECORD_LINE = re.compile(rb"\[WEFT\] \d{4}/\d\d/\d\d - \d\d:\d\d:\d\d \|[^\n]*\n")
ERROR_LINE = re.compile(rb"Error #\d{2,}: [^\n]*\n")

_TIME = r"\d{4}/[01]\d/[0-3]\d - [0-2]\d:[0-5]\d:[0-6]\d"
# The latency right-aligned in 13 columns (the micro sign is one column).
_LATENCY = (r"(?=[ 0-9.nµmhs]{13} \|) *(?:[1-9]\d*(?:\.\d*[1-9])?(?:ns|µs|ms)|0s"
            r"|(?:[1-9]\d*h)?(?:\d+m)?\d+(?:\.\d*[1-9])?s)")


def quoted(path):
    """A path as the request log quotes it, for paths of printable ASCII."""
    return '"' + path.replace("\\", "\\\\").replace('"', '\\"') + '"'


def record_pattern(status, method, path, client="127.0.0.1", quoted_path=None, errors=""):
    """A regex for one record with colours off; path is quoted with quoted() unless quoted_path is given."""
    q = quoted_path if quoted_path is not None else quoted(path)
    return ("\\[WEFT\\] " + _TIME + " \\| " + f"{status:3d}" + " \\| " + _LATENCY + " \\| "
            + re.escape(f"{client:>15}") + " \\| " + re.escape(f"{method:<7}") + "  " + re.escape(q)
            + "\n" + errors)


def log_pattern(*parts):
    """A regex for stdout output: plain texts (str or bytes, matched exactly) and record patterns (Rec)."""
    out = ""
    for p in parts:
        if isinstance(p, Rec):
            out += p.pattern
        elif isinstance(p, bytes):
            out += re.escape(p.decode("utf-8", "surrogateescape"))
        else:
            out += re.escape(p)
    return out


class Rec:
    """One expected record, for log_pattern."""

    def __init__(self, status, method, path, **kw):
        self.pattern = record_pattern(status, method, path, **kw)


# ---- failure reports ------------------------------------------------------------

REPORT = re.compile(
    rb"\n\n\x1b\[31m(?P<stamp>\d{4}/\d\d/\d\d \d\d:\d\d:\d\d) \[Recovery\] "
    rb"(?P<time>\d{4}/\d\d/\d\d - \d\d:\d\d:\d\d) panic recovered:\n(?P<rest>.*?)\x1b\[0m\n", re.S)
STACK_ENTRY = re.compile(rb"(?P<path>[^\n\t][^\n]*):(?P<line>\d+) \(0x(?P<addr>[1-9a-f][0-9a-f]*)\)\n"
                         rb"(?:\t(?P<func>[^\n]*?): (?P<source>[^\n]*)\n)?")


def parse_stack(listing):
    """Splits a stack listing into entries; fails on any byte that is not part of one."""
    entries, pos = [], 0
    while pos < len(listing):
        m = STACK_ENTRY.match(listing, pos)
        if not m:
            raise AssertionError(f"malformed stack listing at byte {pos}: {listing[pos:pos + 200]!r}")
        entries.append(m)
        pos = m.end()
    return entries


def source_line(path, number):
    """The trimmed text of a line of a source file, or None when it cannot be read."""
    try:
        with open(path, "rb") as f:
            lines = f.read().split(b"\n")
    except OSError:
        return None
    return lines[number - 1].strip() if 1 <= number <= len(lines) else b"???"
