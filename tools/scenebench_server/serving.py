"""The service served as Python web services are in production on Debian:
by Debian's gunicorn, several worker processes of a few threads each, so
that uploads in one process do not wait on Python's one interpreter lock in
another. gunicorn's threaded worker gives a connection a thread the moment
it is accepted, and that thread waits as long as the client likes for the
request's head: a hundred sockets that send nothing would hold a hundred
threads. Here a connection gets a thread only once its request's head has
arrived whole; until then it waits in the worker's poller, read as its bytes
come, and is closed HEAD_SECONDS after it came (or after its last answer).
The body is read by the application, which refuses an upload without a
valid token, or declared too large, before reading any of it."""

import ctypes
import errno
import selectors
import signal
import socket
import time
from functools import partial

from gunicorn.app.base import BaseApplication
from gunicorn.workers.gthread import TConn, ThreadWorker

from scenebench_server.metrics import worker_ended

HEAD_SECONDS = 10  # for a request's line and headers, or an idle kept-alive connection
MOST_HEAD_BYTES = 32 * 1024  # gunicorn refuses longer lines and fields itself
BODY_SECONDS = 60  # for each read of a body that has stopped coming
# A connection closed with a body unread (a refused upload) reads and drops
# what the client still sends, for this long and this much at most.
LINGER_SECONDS, LINGER_BYTES = 2.0, 16 * 1024 * 1024


class HeadFirstWorker(ThreadWorker):
    """gunicorn's threaded worker, a thread given only to a whole head."""

    def accept(self, server, listener):
        try:
            sock, client = listener.accept()
        except EnvironmentError as error:
            if error.errno not in (errno.EAGAIN, errno.ECONNABORTED, errno.EWOULDBLOCK):
                raise
            return
        conn = TConn(self.cfg, sock, client, server)  # not blocking until it has a thread
        self.nr_conns += 1
        self.wait_for_head(conn)

    def wait_for_head(self, conn):
        conn.head = bytearray()
        conn.timeout = time.time() + HEAD_SECONDS
        with self._lock:
            self._keep.append(conn)
            self.poller.register(conn.sock, selectors.EVENT_READ, partial(self.read_head, conn))

    def forget(self, conn):
        with self._lock:
            try:
                self.poller.unregister(conn.sock)
            except (KeyError, ValueError, OSError):
                pass
            try:
                self._keep.remove(conn)
            except ValueError:
                pass

    def read_head(self, conn, _sock):
        try:
            data = conn.sock.recv(65536)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:  # the client went away
            self.forget(conn)
            self.nr_conns -= 1
            conn.close()
            return
        conn.head += data
        if b"\r\n\r\n" not in conn.head and len(conn.head) < MOST_HEAD_BYTES:
            return
        self.forget(conn)
        conn.init()
        conn.sock.settimeout(BODY_SECONDS)
        conn.parser.unreader.unread(bytes(conn.head))
        self._wrap_future(self.tpool.submit(self.handle, conn), conn)

    def finish_request(self, fs):
        if fs.cancelled():
            self.nr_conns -= 1
            fs.conn.close()
            return
        try:
            keepalive, conn = fs.result()
        except Exception:
            self.nr_conns -= 1
            fs.conn.close()
            return
        if keepalive and self.alive:
            conn.sock.setblocking(False)
            self.wait_for_head(conn)
        else:
            self.nr_conns -= 1
            close_lingering(conn)


def end_with_the_master(_arbiter, _worker):
    """In each worker, as it starts: the kernel ends it with its master,
    however the master ends (SIGKILL too), so that no worker is left holding
    the port or the database."""
    PR_SET_PDEATHSIG = 1
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    except (OSError, AttributeError):
        pass  # not Linux: the worker notices within a second that its master is gone


def close_lingering(conn):
    """Closes conn once the client has stopped sending, as a web server closes
    after a refusal: its answer is out, so the rest of what the client sends
    is read and dropped, never kept, for LINGER_SECONDS and LINGER_BYTES at
    most. A client that sends its whole body before it reads the answer
    (one that does not ask Expect: 100-continue) then reads the refusal,
    where a close with its bytes unread would reset the connection first."""
    try:
        conn.sock.shutdown(socket.SHUT_WR)
        conn.sock.settimeout(0.2)
        deadline, dropped = time.monotonic() + LINGER_SECONDS, 0
        while time.monotonic() < deadline and dropped < LINGER_BYTES:
            data = conn.sock.recv(65536)
            if not data:
                break
            dropped += len(data)
    except OSError:
        pass
    conn.close()


class Service(BaseApplication):
    """The WSGI application app, served by gunicorn on the listening socket
    given (made by the caller, so that it names the address and its errors):
    workers processes of threads threads each. run() returns by SystemExit
    once SIGTERM or SIGINT has stopped every worker."""

    def __init__(self, app, listening, workers, threads):
        self.application = app
        self.options = {
            "bind": [f"fd://{listening.fileno()}"],
            "workers": workers,
            "threads": threads,
            "worker_class": f"{__name__}.HeadFirstWorker",
            "worker_connections": 1000,
            "keepalive": HEAD_SECONDS,
            "timeout": 60,  # a worker that stops telling the master it lives is replaced
            "graceful_timeout": 10,
            "limit_request_line": 8190,
            "limit_request_fields": 100,
            "limit_request_field_size": 8190,
            "accesslog": None,
            "errorlog": "-",
            "loglevel": "warning",
            "proc_name": "scenebench-server",
            "post_fork": end_with_the_master,
            "child_exit": lambda _arbiter, worker: worker_ended(worker.pid),
        }
        super().__init__()

    def load_config(self):
        for key, value in self.options.items():
            self.cfg.set(key, value)

    def load(self):
        return self.application


def listening_socket(host, port):
    """A socket bound to (host, port) and listening; OSError where it cannot be."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    listening = socket.socket(family, socket.SOCK_STREAM)
    listening.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        listening.bind((host, port))
        listening.listen(2048)
    except OSError:
        listening.close()
        raise
    listening.set_inheritable(True)
    return listening
