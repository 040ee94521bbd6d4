"""The speed test's routes on the wire: the page, bytes counted and dropped, bytes made in
memory, the bounds, one test at a time per address, the same checks as the other routes, and
the last real upload's speed on record."""
import json
import os
import socket
import time
import unittest

from program import IS_WINDOWS, OneProgramCase, Program, exchange, get, gbk, split_response, read_all

MIB = 1024 * 1024
PASSWORD_PAGE = b"passwordInput"


def post_count(port, size, extra=b"", timeout=30):
    """A speed test upload of `size` bytes; the answer."""
    head = (b"POST /cesu/shangchuan HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
            str(size).encode() + b"\r\n" + extra + b"\r\n")
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(head)
        block = os.urandom(MIB)
        left = size
        try:
            while left > 0:
                n = min(left, len(block))
                s.sendall(block[:n])
                left -= n
        except (BrokenPipeError, ConnectionResetError):
            pass
        return read_all(s, timeout)


def json_body(test, response):
    head, body = split_response(response)
    test.assertIn(b"Content-Type: application/json; charset=utf-8\r\n", head)
    return json.loads(body)


class SpeedRoutes(OneProgramCase):

    def test_page_and_its_script(self):
        body = split_response(get(self.port, b"/cesu"))[1]
        self.assertIn(gbk("开始测速"), body)
        self.assertIn(b'src="/jiaoben/speed.js"', body)
        script = split_response(get(self.port, b"/jiaoben/speed.js"))[1]
        self.assertIn(b"/cesu/shangchuan", script)
        upload_page = split_response(get(self.port, b"/"))[1]
        self.assertIn(b'href="/cesu"', upload_page)

    def test_upload_is_counted_and_nothing_is_written(self):
        def listing():
            found = []
            for folder, _, names in os.walk(self.program.dir):
                found += [(os.path.join(folder, n), os.path.getsize(os.path.join(folder, n)))
                          for n in names if n != "program.log"]
            return sorted(found)
        before = listing()
        answer = json_body(self, post_count(self.port, 24 * MIB))
        self.assertLessEqual(answer["bytes"], 24 * MIB)
        self.assertGreater(answer["bytes"], 0)
        self.assertGreaterEqual(answer["ms"], 0)
        self.assertEqual(listing(), before)

    def test_download_sends_the_bytes_asked_for(self):
        for size in (1, 300000, 40 * MIB):
            with self.subTest(size=size):
                # The address is freed once the server has seen the last test's connection
                # close, which may come just after this client saw it: ask again while busy.
                for _ in range(50):
                    response = get(self.port, b"/cesu/xiazai?size=%d" % size, timeout=30)
                    head, body = split_response(response)
                    if body != b'{"busy":true}':
                        break
                    time.sleep(0.1)
                self.assertTrue(head.startswith(b"HTTP/1.1 200 OK\r\n"), head)
                self.assertIn(b"Content-Length:%d\r\n" % size, head)
                self.assertIn(b"Content-Security-Policy: sandbox\r\n", head + b"\r\n")
                self.assertEqual(len(body), size)
        # Not the same byte over and over: no link on the way could shrink it.
        self.assertGreater(len(set(body[:4096])), 200)

    def test_out_of_bounds_and_malformed_asks_are_closed_unanswered(self):
        cases = [
            b"GET /cesu/xiazai?size=268435457 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
            b"GET /cesu/xiazai?size=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
            b"GET /cesu/xiazai?size=-5 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
            b"GET /cesu/xiazai?size=12abc HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
            b"POST /cesu/shangchuan HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 268435457\r\n\r\n",
            b"POST /cesu/shangchuan HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n",
            b"POST /cesu/shangchuan HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
            # Another site may not make a browser send it.
            b"POST /cesu/shangchuan HTTP/1.1\r\nHost: 127.0.0.1\r\nSec-Fetch-Site: cross-site\r\n"
            b"Content-Length: 5\r\n\r\nhello",
            # A foreign host name, as on every route.
            b"GET /cesu HTTP/1.1\r\nHost: evil.example\r\n\r\n",
        ]
        for request in cases:
            with self.subTest(request=request[:60]):
                self.assertEqual(exchange(self.port, request), b"")

    def test_one_test_at_a_time_per_address(self):
        # A download nobody reads holds its test; the same address is told it is busy.
        holder = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        try:
            holder.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            holder.sendall(b"GET /cesu/xiazai?size=%d HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % (200 * MIB))
            time.sleep(0.5)
            self.assertEqual(json_body(self, post_count(self.port, 1000)), {"busy": True})
            self.assertEqual(json_body(self, get(self.port, b"/cesu/xiazai?size=10")), {"busy": True})
            # Another address runs its own test meanwhile.
            other = exchange(self.port, b"GET /cesu/xiazai?size=10 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                             source="127.0.0.2")
            self.assertEqual(len(split_response(other)[1]), 10)
        finally:
            holder.close()
        # Its close frees the address; at the latest the test's time limit (13 s) does (wine
        # may not see the close of a peer it is blocked sending to).
        deadline = time.time() + 20
        while time.time() < deadline:
            if len(split_response(get(self.port, b"/cesu/xiazai?size=10"))[1]) == 10:
                break
            time.sleep(0.2)
        self.assertEqual(len(split_response(get(self.port, b"/cesu/xiazai?size=10"))[1]), 10)

    def test_last_real_upload_is_on_record_for_its_address(self):
        source = "127.0.0.3"
        record = json_body(self, exchange(
            self.port, b"GET /cesu/jilu HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", source=source))
        self.assertEqual(record, {"last_upload": None})
        size = 3 * MIB
        body = (b"--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"r.bin\"\r\n"
                b"Content-Type: application/octet-stream\r\n\r\n" + os.urandom(size) + b"\r\n--XyZ--\r\n")
        head = (b"POST /upload/?file=r.bin&file_size=%d HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                b"Content-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: %d\r\n\r\n"
                % (size, len(body)))
        self.assertIn(b"upload success", exchange(self.port, head + body, source=source, timeout=30))
        record = json_body(self, exchange(
            self.port, b"GET /cesu/jilu HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", source=source))
        self.assertEqual(record["last_upload"]["bytes"], size)
        self.assertGreaterEqual(record["last_upload"]["ms"], 0)
        # Another address has none.
        record = json_body(self, exchange(
            self.port, b"GET /cesu/jilu HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", source="127.0.0.4"))
        self.assertEqual(record, {"last_upload": None})


class SpeedRoutesBehindThePassword(unittest.TestCase):
    def test_every_route_asks_for_the_password(self):
        with Program(password="pw") as program:
            for path in (b"/cesu", b"/cesu/xiazai?size=10", b"/cesu/jilu"):
                with self.subTest(path=path):
                    self.assertIn(PASSWORD_PAGE, get(program.port, path))
            self.assertIn(PASSWORD_PAGE, post_count(program.port, 1000))


if __name__ == "__main__":
    unittest.main()
