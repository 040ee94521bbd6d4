"""Downloads of one byte range: 206 with exactly those bytes; anything else the whole file."""
import hashlib
import os
import random
import re
import subprocess
import time
import unittest

from program import Program, exchange, gbk, split_response, IS_WINDOWS

FIVE_MIB = random.Random(16).randbytes(5 << 20)
FIVE_GIB = 5 << 30
FOUR_GIB = 4 << 30
# Random blocks in a sparse 5 GiB file: one across the 4 GiB line and one at the end. A
# position cut to 32 bits lands in the zeros below and shows as a wrong body.
MARKS = {FOUR_GIB - (1 << 20): random.Random(4).randbytes(3 << 20),
         FIVE_GIB - (1 << 20): random.Random(5).randbytes(1 << 20)}

HEAD = re.compile(rb"HTTP/1\.1 (\d+) OK\r\nTime:(Sun|Mon|Tue|Wed|Thu|Fri|Sat), [1-9]\d?-"
                  rb"(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d{4} \d\d:\d\d:\d\d GMT\r\n"
                  rb"Content-Length:(\d+)\r\nAllowMethods:GET,POST\r\nDevelopers:Zephyl Ankor\r\n")
CONTENT_RANGE = re.compile(rb"Content-Range: bytes (\d+)-(\d+)/(\d+)\r\n")
NOT_FOUND = gbk("来到了宇宙边缘")


def fetch(port, path, range_value=None, headers=b""):
    """(status, length, content range or None, head, body) of one GET."""
    if range_value is not None:
        headers = b"Range: " + range_value + b"\r\n" + headers
    response = exchange(port, b"GET " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + b"\r\n",
                        timeout=60)
    head, body = split_response(response)
    head += b"\r\n"
    match = HEAD.match(head)
    if match is None:
        raise AssertionError("not the header block: %r" % head[:300])
    content_range = CONTENT_RANGE.findall(head)
    return (int(match.group(1)), int(match.group(4)),
            tuple(map(int, content_range[0])) if content_range else None, head, body)


def fixed_part(head):
    """The head without its date and lengths, to compare answers' forms."""
    head = CONTENT_RANGE.sub(b"", head)
    return re.sub(rb"Time:[^\r]*|Content-Length:\d+|^HTTP/1\.1 \d+", b"", head)


def make_sparse(path):
    with open(path, "wb") as f:
        f.truncate(FIVE_GIB)
        for at, block in MARKS.items():
            f.seek(at)
            f.write(block)


def sparse_bytes(first, last):
    """Bytes first..last of the sparse file, from MARKS alone."""
    out = bytearray(last - first + 1)
    for at, block in MARKS.items():
        lo, hi = max(first, at), min(last + 1, at + len(block))
        if lo < hi:
            out[lo - first:hi - first] = block[lo - at:hi - at]
    return bytes(out)


class Ranges(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.program = Program(files={"five.bin": FIVE_MIB, "empty.bin": b"",
                                     "del.txt": b"d"}).__enter__()
        cls.port = cls.program.port
        make_sparse(cls.program.path("sparse.bin"))
        _, _, _, cls.whole_head, _ = fetch(cls.port, b"/download/five.bin")

    @classmethod
    def tearDownClass(cls):
        cls.program.__exit__(None, None, None)

    def check_partial(self, path, value, first, last, total, expected):
        status, length, content_range, head, body = fetch(self.port, path, value)
        self.assertEqual((status, content_range), (206, (first, last, total)), head)
        self.assertEqual(length, last - first + 1)
        self.assertEqual(len(body), length)
        self.assertTrue(body == expected, "bytes %d-%d differ" % (first, last))
        # The block keeps its own lines and their order; the range line comes as extra text.
        self.assertEqual(fixed_part(head), fixed_part(self.whole_head))

    def test_range_forms_of_a_five_mib_file(self):
        n = len(FIVE_MIB)
        cases = [  # value, first, last
            (b"bytes=0-0", 0, 0),
            (b"bytes=0-99", 0, 99),
            (b"bytes=1000-263143", 1000, 263143),  # across the sender's pieces
            (b"bytes=5242879-5242879", n - 1, n - 1),
            (b"bytes=4000000-", 4000000, n - 1),
            (b"bytes=0-", 0, n - 1),
            (b"bytes=-1", n - 1, n - 1),
            (b"bytes=-300000", n - 300000, n - 1),
            (b"bytes=5000000-99999999", 5000000, n - 1),  # a last past the end is cut
            (b"bytes=-99999999", 0, n - 1),
            (b"bytes=3-99999999999999999999999999", 3, n - 1),
            (b"BYTES=10-20", 10, 20),
            (b"bytes=10-20  ", 10, 20),
        ]
        for value, first, last in cases:
            with self.subTest(value=value):
                self.check_partial(b"/download/five.bin", value, first, last, n,
                                   FIVE_MIB[first:last + 1])

    def test_ranges_past_four_gib(self):
        cases = [
            (b"bytes=%d-%d" % (FOUR_GIB + 12345, FOUR_GIB + 12345 + (1 << 20)),
             FOUR_GIB + 12345, FOUR_GIB + 12345 + (1 << 20)),
            (b"bytes=%d-%d" % (FOUR_GIB - 100, FOUR_GIB + 99), FOUR_GIB - 100, FOUR_GIB + 99),
            (b"bytes=%d-" % (FIVE_GIB - 700000), FIVE_GIB - 700000, FIVE_GIB - 1),
            (b"bytes=-5000", FIVE_GIB - 5000, FIVE_GIB - 1),
        ]
        for value, first, last in cases:
            with self.subTest(value=value):
                self.check_partial(b"/download/sparse.bin", value, first, last, FIVE_GIB,
                                   sparse_bytes(first, last))

    def test_other_ranges_get_the_whole_file_as_without_one(self):
        cases = [
            b"bytes=0-1,5-9",  # several ranges
            b"bytes=0-1, 3-",
            b"bytes=0-1,",
            b"bytes=5242880-",  # not satisfiable
            b"bytes=9999999-10000000",
            b"bytes=-0",
            b"bytes=5-4",  # malformed
            b"bytes=x-y",
            b"bytes=1 - 2",
            b"bytes 0-1",
            b"items=0-1",
            b"",
        ]
        for value in cases:
            with self.subTest(value=value):
                status, length, content_range, head, body = fetch(
                    self.port, b"/download/five.bin", value)
                self.assertEqual((status, length, content_range), (200, len(FIVE_MIB), None))
                self.assertEqual(fixed_part(head), fixed_part(self.whole_head))
                self.assertTrue(body == FIVE_MIB)
        # A condition we cannot confirm, and an empty file, which holds no range at all.
        status, _, content_range, _, body = fetch(self.port, b"/download/five.bin", b"bytes=1-2",
                                                  b'If-Range: "abc"\r\n')
        self.assertEqual((status, content_range, body == FIVE_MIB), (200, None, True))
        status, length, content_range, _, body = fetch(self.port, b"/download/empty.bin",
                                                       b"bytes=0-")
        self.assertEqual((status, length, content_range, body), (200, 0, None, b""))

    def test_without_range_the_answer_is_as_before(self):
        status, length, _, head, body = fetch(self.port, b"/download/five.bin")
        # nothing after the block but the sandbox line of every file answer
        self.assertIsNotNone(re.fullmatch(HEAD.pattern + rb"Content-Security-Policy: sandbox\r\n",
                                          head), head)
        self.assertEqual((status, length), (200, len(FIVE_MIB)))
        self.assertTrue(body == FIVE_MIB)

    def test_log_line_names_the_range(self):
        fetch(self.port, b"/download/five.bin", b"bytes=100-199")
        self.assertTrue(self.program.wait_log("正在下载five.bin (字节 100-199)\r\n"))
        fetch(self.port, b"/download/five.bin", b"bytes=-10")
        self.assertTrue(self.program.wait_log("正在下载five.bin (字节 5242870-5242879)\r\n"))
        fetch(self.port, b"/download/empty.bin", b"bytes=0-")
        self.assertTrue(self.program.wait_log("正在下载empty.bin\r\n"))
        self.assertTrue(self.program.wait_log("下载完毕empty.bin\r\n"))

    def test_pages_listings_and_deletes_ignore_range(self):
        for path in [b"/", b"/download", b"/download/", b"/download/..%2Ffive.bin",
                     b"/download/none.bin", b"/success"]:
            with self.subTest(path=path):
                status, _, content_range, head, body = fetch(self.port, path, b"bytes=0-9")
                _, _, _, plain_head, plain_body = fetch(self.port, path)
                self.assertEqual((status, content_range), (200, None))
                self.assertEqual(fixed_part(head), fixed_part(plain_head))
                self.assertTrue(body == plain_body)
        self.assertIn(NOT_FOUND, fetch(self.port, b"/download/..%2Ffive.bin", b"bytes=0-9")[4])
        status, _, content_range, _, body = fetch(self.port, b"/shanchu/del.txt", b"bytes=0-9")
        self.assertEqual((status, content_range), (200, None))
        self.assertIn(b"five.bin", body)
        self.assertFalse(os.path.exists(self.program.path("del.txt")))


class RangesBehindTheGates(unittest.TestCase):
    def test_password_gate(self):
        with Program(password="pw", files={"a.bin": b"0123456789"}) as program:
            status, _, content_range, _, body = fetch(program.port, b"/download/a.bin", b"bytes=2-4")
            self.assertEqual((status, content_range), (200, None))
            self.assertIn(b"passwordInput", body)
            status, _, content_range, _, body = fetch(program.port, b"/download/a.bin", b"bytes=2-4",
                                                      b"Cookie: auth_token=pw\r\n")
            self.assertEqual((status, content_range, body), (206, (2, 4, 10), b"234"))

    @unittest.skipIf(IS_WINDOWS, "wine shares the loopback addresses differently")
    def test_whitelist(self):
        with Program(whitelist=b"127.0.0.2\r\n", files={"a.bin": b"0123456789"}) as program:
            request = b"GET /download/a.bin HTTP/1.1\r\nRange: bytes=2-4\r\n\r\n"
            try:
                refused = exchange(program.port, request)
            except ConnectionResetError:
                refused = b""
            self.assertEqual(refused, b"")
            self.assertTrue(exchange(program.port, request, host="127.0.0.2").endswith(b"\r\n\r\n234"))


class CurlContinues(unittest.TestCase):
    def test_interrupted_download_of_256_mib_continues_byte_exact(self):
        size = 256 << 20
        with Program() as program:
            os.makedirs(program.download, exist_ok=True)
            digest = hashlib.sha256()
            with open(program.path("big.bin"), "wb") as f:
                for _ in range(size >> 20):
                    block = os.urandom(1 << 20)
                    digest.update(block)
                    f.write(block)
            out = os.path.join(program.dir, "out.bin")
            url = "http://127.0.0.1:%d/download/big.bin" % program.port
            # Slowed so that it is surely cut off halfway, then stopped as a lost network would.
            curl = subprocess.Popen(["curl", "-sS", "--limit-rate", "16M", "-o", out, url])
            try:
                deadline = time.time() + 60
                while time.time() < deadline and curl.poll() is None:
                    if os.path.exists(out) and os.path.getsize(out) >= 8 << 20:
                        break
                    time.sleep(0.05)
            finally:
                curl.kill()
                curl.wait()
            partial = os.path.getsize(out)
            self.assertTrue(8 << 20 <= partial < size, partial)
            done = subprocess.run(["curl", "-sS", "-C", "-", "-o", out, url],
                                  capture_output=True, timeout=300)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(out, "rb") as f:
                got = hashlib.sha256()
                for block in iter(lambda: f.read(1 << 20), b""):
                    got.update(block)
            self.assertEqual(got.hexdigest(), digest.hexdigest())
            self.assertTrue(program.wait_log("正在下载big.bin (字节 %d-%d)\r\n" % (partial, size - 1)))


if __name__ == "__main__":
    unittest.main()
