"""Runs the real program in a fresh directory on a free loopback port and talks raw TCP to it.

LANXFER_PROGRAM names the program (default: build/linux/lanxfer); a name ending in .exe
runs under wine in console mode.
"""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROGRAM = os.environ.get("LANXFER_PROGRAM", os.path.join(ROOT, "build", "linux", "lanxfer"))
WINE = "/usr/lib/wine/wine64"
IS_WINDOWS = PROGRAM.endswith(".exe")
START_TIMEOUT = 60 if IS_WINDOWS else 15


def gbk(text):
    return text.encode("gbk")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Program:
    """One run of the program; use as a context manager."""

    def __init__(self, port=None, password=None, config_bytes=None, whitelist=None, files=None,
                 stdout="read", env=None):
        """`stdout`: "read" (the log is read and kept), "closed" (a pipe whose reader has gone
        before the program starts) or "stalled" (a pipe nobody reads). `env`: variables to
        add to the program's environment."""
        self.dir = tempfile.mkdtemp(prefix="lanxfer-wire-")
        # Deletes go to the desktop trash under XDG_DATA_HOME (wine's Recycle Bin too): keep it
        # in the run's own folder, never the user's. It exists, as on a desktop (wine makes
        # Trash/ only inside an existing one); HOME beside it puts it on the same volume as
        # download/, where GIO uses that trash.
        self.env = {"XDG_DATA_HOME": os.path.join(self.dir, "data")}
        os.makedirs(self.env["XDG_DATA_HOME"])
        if not IS_WINDOWS:
            self.env["HOME"] = os.path.join(self.dir, "home")
            os.makedirs(self.env["HOME"])
        self.env.update(env or {})
        self.trash = os.path.join(self.env["XDG_DATA_HOME"], "Trash")
        self.port = port or free_port()
        exe = os.path.join(self.dir, os.path.basename(PROGRAM))
        shutil.copy(PROGRAM, exe)
        if config_bytes is None:
            text = "[配置]\r\n端口=%d\r\n" % self.port
            if password is not None:
                text += "访问密码=%s\r\n" % password
            config_bytes = gbk(text)
        if config_bytes != b"":
            with open(os.path.join(self.dir, gbk_name("配置.ini")), "wb") as f:
                f.write(config_bytes)
        if whitelist is not None:
            with open(os.path.join(self.dir, gbk_name("白名单.txt")), "wb") as f:
                f.write(whitelist)
        self.download = os.path.join(self.dir, "download")
        for name, data in (files or {}).items():
            os.makedirs(self.download, exist_ok=True)
            with open(os.path.join(self.download, name), "wb") as f:
                f.write(data)
        self.exe = exe
        self.stdout_mode = stdout
        self._stalled_reader = None
        self._reader = None
        self.output = b""
        self._lock = threading.Lock()

    def __enter__(self):
        cmd = [WINE, self.exe, "--console"] if IS_WINDOWS else [self.exe]
        env = dict(os.environ)
        env.update(self.env)
        if IS_WINDOWS:
            env.setdefault("WINEDEBUG", "-all")
            env["LC_ALL"] = "C.UTF-8"
        if self.stdout_mode == "read":
            self.proc = subprocess.Popen(cmd, cwd="/", stdout=subprocess.PIPE,
                                         stderr=subprocess.STDOUT, env=env)
            self._reader = threading.Thread(target=self._read_output, daemon=True)
            self._reader.start()
        else:
            reader, writer = os.pipe()
            if self.stdout_mode == "closed":
                os.close(reader)
            else:
                self._stalled_reader = reader
            try:
                self.proc = subprocess.Popen(cmd, cwd="/", stdout=writer, stderr=writer, env=env)
            finally:
                os.close(writer)
        self.wait_listening()
        return self

    def _read_output(self):
        for chunk in iter(lambda: self.proc.stdout.read1(65536), b""):
            with self._lock:
                self.output += chunk

    def stalled_output(self):
        """The reading end of a "stalled" program's output, for a test to start reading."""
        return self._stalled_reader

    def log(self):
        with self._lock:
            return self.output.decode("utf-8", "replace")

    def wait_log(self, text, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if text in self.log():
                return True
            time.sleep(0.02)
        return False

    def wait_listening(self):
        deadline = time.time() + START_TIMEOUT
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("program exited: " + self.log())
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("program did not listen: " + self.log())

    def stop(self, sig=signal.SIGINT, timeout=20):
        """Stops the program with `sig`; kills it if it has not ended within `timeout`."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self._reader:
            self._reader.join(timeout=5)
            self.proc.stdout.close()
        if self._stalled_reader is not None:
            os.close(self._stalled_reader)
            self._stalled_reader = None
        return self.proc.returncode

    def __exit__(self, *exc):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.download, name)


def gbk_name(text):
    """The name a GBK file name has on this side: the program writes UTF-8 names on Linux,
    and wide names (shown as UTF-8 here) under wine."""
    return text


def exchange(port, data, host="127.0.0.1", pieces=None, pause=0.0, timeout=10, source=None):
    """Sends `data` (optionally in pieces with pauses) and reads until the server closes.
    `source` is the loopback address to send from."""
    try:
        with socket.create_connection((host, port), timeout=timeout,
                                      source_address=(source, 0) if source else None) as s:
            for piece in pieces or [data]:
                s.sendall(piece)
                if pause:
                    time.sleep(pause)
            return read_all(s, timeout)
    except (ConnectionResetError, BrokenPipeError):
        return b""  # closed by force, before or while we sent: no answer


def read_all(s, timeout=10):
    s.settimeout(timeout)
    chunks = []
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            chunk = s.recv(65536)
        except ConnectionResetError:
            break
        if not chunk:
            break
        chunks.append(chunk)
    return b"".join(chunks)


def get(port, path, headers=b"", host="127.0.0.1", source=None):
    return exchange(port, b"GET " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + b"\r\n",
                    host=host, source=source)


def split_response(response):
    head, _, body = response.partition(b"\r\n\r\n")
    return head, body


DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]  # time.struct_time.tm_wday order
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def header_block(length, when, extra=b""):
    """The whole header block of an answer with a body of `length` bytes sent at `when`."""
    t = time.localtime(when)
    date = "%s, %d-%s-%d %02d:%02d:%02d GMT" % (DAYS[t.tm_wday], t.tm_mday, MONTHS[t.tm_mon - 1],
                                                t.tm_year, t.tm_hour, t.tm_min, t.tm_sec)
    return (b"HTTP/1.1 200 OK\r\nTime:" + date.encode() + b"\r\nContent-Length:" +
            str(length).encode() + b"\r\nAllowMethods:GET,POST\r\nDevelopers:Zephyl Ankor\r\n" +
            extra + b"\r\n")


def answer_body(test, response, extra=b""):
    """The body of a page or file answer, after asserting that its header block is exactly the
    program's own (status line, Time of the last few seconds, Content-Length of the body,
    the two fixed lines, then `extra`) and nothing else."""
    head, sep, body = response.partition(b"\r\n\r\n")
    test.assertTrue(sep, "no header block: %r" % response[:200])
    now = time.time()
    expected = [header_block(len(body), now - ago, extra) for ago in range(0, 6)]
    test.assertIn(head + b"\r\n\r\n", expected)
    return body


# The extra line of every file answer: a page a visitor uploaded runs in an origin of its own.
SANDBOX = b"Content-Security-Policy: sandbox\r\n"


def page(test, port, path, headers=b"", host="127.0.0.1", source=None, extra=b""):
    """The body of the answer to a GET of `path`, its header block checked byte for byte."""
    return answer_body(test, get(port, path, headers, host=host, source=source), extra)


def file_page(test, port, path, headers=b"", host="127.0.0.1", source=None):
    """The body of a file answer, its header block (sandbox line included) checked."""
    return page(test, port, path, headers, host, source, SANDBOX)
