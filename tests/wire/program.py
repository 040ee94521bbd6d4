"""The wire tests' view of the shared harness (tests/lib/lanxfer_harness.py), plus the checks
of an answer's header block that only they make.

LANXFER_PROGRAM names the program (default: build/linux/lanxfer); a name ending in .exe
runs under wine in console mode.
"""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "lib"))
from lanxfer_harness import (  # noqa: E402,F401  (names the wire tests import from here)
    IS_WINDOWS, PROGRAM, ROOT, START_TIMEOUT, WINE, Program, exchange, free_port, gbk, gbk_name,
    get, read_all, split_response)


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


class OneProgramCase(unittest.TestCase):
    """Tests that share one run of the program, started for the class."""

    @classmethod
    def setUpClass(cls):
        cls.program = Program().__enter__()
        cls.port = cls.program.port

    @classmethod
    def tearDownClass(cls):
        cls.program.__exit__(None, None, None)

    def stored(self, name):
        with open(self.program.path(name), "rb") as f:
            return f.read()
