"""Small pieces shared by the benchmark clients: request bytes, an incremental
reader of HTTP/1.1 answers, and the memory figures of a process."""
import os
import selectors
import socket
import time

HOST = "127.0.0.1"


def request(method, path, body=b""):
    """The bytes of one keep-alive HTTP/1.1 request."""
    head = f"{method} {path} HTTP/1.1\r\nHost: {HOST}\r\n"
    if body:
        head += f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n"
    return (head + "\r\n").encode() + body


LOGIN = request("POST", "/login", b'{"name": "alice", "password": "wonderland"}')
NO_ROUTE = request("GET", "/no-such-path")
TASKS = request("GET", "/getTasks")


class Answer:
    """Collects the bytes of one answer; feed() says when it is complete.

    Handles answers framed by Content-Length and chunked answers, which is all
    the service and the benchmark need."""

    def __init__(self):
        self.buf = bytearray()
        self.status = None
        self.body_start = None
        self.length = None
        self.chunked = False

    def feed(self, data):
        """Adds bytes; True once the whole answer is in."""
        self.buf += data
        if self.body_start is None:
            end = self.buf.find(b"\r\n\r\n")
            if end < 0:
                return False
            head = bytes(self.buf[:end]).decode("latin-1").split("\r\n")
            self.status = int(head[0].split(" ")[1])
            for line in head[1:]:
                name, _, value = line.partition(":")
                name = name.strip().lower()
                if name == "content-length":
                    self.length = int(value.strip())
                elif name == "transfer-encoding" and "chunked" in value.lower():
                    self.chunked = True
            self.body_start = end + 4
            if self.length is None and not self.chunked:
                self.length = 0
        if self.chunked:
            return self._chunks_done()
        return len(self.buf) - self.body_start >= self.length

    def _chunks_done(self):
        pos = self.body_start
        while True:
            eol = self.buf.find(b"\r\n", pos)
            if eol < 0:
                return False
            size = int(bytes(self.buf[pos:eol]).split(b";")[0], 16)
            pos = eol + 2 + size + 2
            if len(self.buf) < pos:
                return False
            if size == 0:
                return True


def connect(port, blocking=True):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    if blocking:
        s.connect((HOST, port))
    return s


def exchange(sock, data):
    """Sends one request on a blocking socket and returns its status."""
    sock.sendall(data)
    ans = Answer()
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the answer was complete")
        if ans.feed(chunk):
            return ans.status


def receive(sock, answer):
    """One read from a non-blocking socket the selector found ready, fed to
    answer: "done" once the answer is whole, "closed" when the connection
    ended (or failed) before that, None while more is to come."""
    try:
        chunk = sock.recv(65536)
    except (BlockingIOError, InterruptedError):
        return None
    except OSError:
        chunk = b""
    if not chunk:
        return "closed"
    return "done" if answer.feed(chunk) else None


def exchange_all(socks, data, timeout):
    """Sends one request on each connected socket at once and reads one answer
    on each; returns ({status or "closed": count}, number still waiting at the
    time limit)."""
    sel = selectors.DefaultSelector()
    for s in socks:
        s.setblocking(True)
        s.sendall(data)
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ, Answer())
    statuses = {}
    pending = len(socks)
    deadline = time.monotonic() + timeout
    while pending and time.monotonic() < deadline:
        for key, _ in sel.select(timeout=0.5):
            outcome = receive(key.fileobj, key.data)
            if outcome is None:
                continue
            # A connection closed before its answer was complete counts as "closed".
            if outcome == "done":
                outcome = key.data.status
            statuses[outcome] = statuses.get(outcome, 0) + 1
            sel.unregister(key.fileobj)
            pending -= 1
    sel.close()
    for s in socks:
        s.setblocking(True)
    return statuses, pending


def proc_status(pid, field):
    """A number field of /proc/PID/status: VmRSS and VmHWM (in KiB), Threads."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


def open_fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def result(name, **fields):
    """One machine-readable line for the report."""
    print(name, " ".join(f"{k}={v}" for k, v in fields.items()), flush=True)
