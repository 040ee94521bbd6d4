"""Uploads, downloads and deletes over raw sockets against the real program."""
import hashlib
import os
import socket
import subprocess
import threading
import time
import unittest
import urllib.parse

from program import OneProgramCase, Program, answer_body, exchange, get, gbk, file_page, page, read_all, split_response, IS_WINDOWS

BOUNDARIES = [
    "----WebKitFormBoundaryAbCdEfGh12345678",   # Chromium
    "---------------------------91823749817234981723",  # Firefox
    "------------------------3f8a9c1e2b4d5f60",  # curl
]
SUCCESS = b"upload success"


def multipart(boundary, name, data):
    b = boundary.encode()
    head = (b"--" + b + b"\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
            name.encode("utf-8") + b"\"\r\nContent-Type: application/octet-stream\r\n\r\n")
    return head, data, b"\r\n--" + b + b"--\r\n"


def upload_head(name_query, size, boundary, length, extra=b""):
    return (b"POST /upload/?file=" + name_query + b"&file_size=" + str(size).encode() +
            b" HTTP/1.1\r\nHost: 127.0.0.1\r\nReferer: http://127.0.0.1/\r\n"
            b"Content-Type: multipart/form-data; boundary=" + boundary.encode() +
            b"\r\nContent-Length: " + str(length).encode() + b"\r\n" + extra + b"\r\n")


def request_bytes(name, data, boundary=BOUNDARIES[0], name_query=None, extra=b""):
    head, part, tail = multipart(boundary, name, data)
    body = head + part + tail
    if name_query is None:
        name_query = urllib.parse.quote(name.encode("gbk"), safe="").encode()
    return upload_head(name_query, len(data), boundary, len(body), extra) + body


def send_in_pieces(port, request, cuts=None, pause=0.0):
    points = sorted(set(c for c in (cuts or []) if 0 < c < len(request)))
    pieces = [request[a:b] for a, b in zip([0] + points, points + [len(request)])]
    return exchange(port, None, pieces=pieces, pause=pause)


def upload(port, name, data, boundary=BOUNDARIES[0], cuts=None, pause=0.0, name_query=None,
           extra=b""):
    request = request_bytes(name, data, boundary, name_query, extra)
    return send_in_pieces(port, request, cuts, pause)


def sha(data):
    return hashlib.sha256(data).hexdigest()


class Uploads(OneProgramCase):

    def test_splits_around_framing_for_every_boundary_style(self):
        data = b"GET / HTTP/1.1\r\nReferer: POST &file_size=9\r\n--\r\n-" + bytes(range(256))
        count = 0
        for boundary in BOUNDARIES:
            head, part, tail = multipart(boundary, "s.bin", data)
            request = request_bytes("s.bin", data, boundary)
            head_start = request.index(head)
            head_end = head_start + len(head)
            tail_start = request.rindex(tail)
            cuts = list(range(head_start - 2, head_end + 3, 5)) + \
                list(range(tail_start - 3, len(request), 2))
            for cut in cuts:
                with self.subTest(boundary=boundary, cut=cut):
                    response = send_in_pieces(self.port, request, [cut, cut + 1])
                    self.assertEqual(answer_body(self, response), SUCCESS)
                    self.assertEqual(self.stored("s.bin"), data)
                    count += 1
        self.assertGreater(count, 60)

    def test_sizes(self):
        for size in [0, 1, 5, 65536, 3 * 1024 * 1024 + 7]:
            with self.subTest(size=size):
                data = os.urandom(size)
                response = upload(self.port, "z.bin", data, cuts=list(range(500, size, 100000)))
                self.assertEqual(answer_body(self, response), SUCCESS)
                self.assertEqual(sha(self.stored("z.bin")), sha(data))

    def test_chinese_and_odd_names(self):
        for name in ["中文.txt", "a b+c.txt", "it's & #1.txt", "100%.txt"]:
            with self.subTest(name=name):
                self.assertEqual(answer_body(self, upload(self.port, name, b"abc")), SUCCESS)
                self.assertEqual(self.stored(name), b"abc")
                listing = page(self, self.port, b"/download")
                link = urllib.parse.quote(name.encode("utf-8"), safe="").encode()
                self.assertIn(b"/download/" + link, listing)
                self.assertEqual(file_page(self, self.port, b"/download/" + link), b"abc")

    def test_two_uploads_interleaved_with_a_page_request(self):
        a_data, b_data = os.urandom(200000), os.urandom(150000)
        conns = []
        for name, data in [("a.bin", a_data), ("b.bin", b_data)]:
            head, part, tail = multipart(BOUNDARIES[0], name, data)
            body = head + part + tail
            s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
            s.sendall(upload_head(name.encode(), len(data), BOUNDARIES[0], len(body)) + head)
            conns.append((s, part + tail))
        self.assertIn(gbk("现在有其他用户上传请耐心等待"), page(self, self.port, b"/"))
        for offset in range(0, 200000 + 100, 50000):
            for s, rest in conns:
                s.sendall(rest[offset:offset + 50000])
        for s, _ in conns:
            self.assertTrue(read_all(s).endswith(SUCCESS))
            s.close()
        self.assertEqual(self.stored("a.bin"), a_data)
        self.assertEqual(self.stored("b.bin"), b_data)

    def test_unsafe_names_are_refused(self):
        before = set(os.listdir(self.program.dir))
        # Plain names on POSIX (download_test uploads them there); paths or devices on Windows.
        windows_only = [b"..%5Cevil.txt", b"CON", b"nul.txt", b"a%3A.txt", b"a*.txt",
                        b"c%3A%5Cx.txt"]
        for query in [b"..%2Fevil.txt", b"..", b"", b"a%01b", b"%2Fetc%2Fx"] + \
                (windows_only if IS_WINDOWS else []):
            with self.subTest(query=query):
                self.assertEqual(upload(self.port, "x", b"data", name_query=query), b"")
        self.assertEqual(set(os.listdir(self.program.dir)), before)
        for path in [b"/download/..%2F" + os.path.basename(self.program.exe).encode(),
                     b"/download/..%5C..%5Cetc%5Cpasswd", b"/download/%2Fetc%2Fpasswd",
                     b"/shanchu/..%2F" + os.path.basename(self.program.exe).encode()]:
            with self.subTest(path=path):
                self.assertIn(gbk("来到了宇宙边缘"), page(self, self.port, path))
        self.assertTrue(os.path.exists(self.program.exe))

    def test_bytes_before_a_pause_reach_the_file(self):
        # A sender that pauses mid-body (a phone between networks) must find what it sent
        # already held within a second or two, not held back waiting for more.
        data = os.urandom(700000)
        token = b"X-Upload-Token: " + os.urandom(16).hex().encode() + b"\r\n"
        request = request_bytes("pause.bin", data, extra=token)
        data_at = request.index(data[:64])
        query = b"/xuchuan?file=pause.bin&size=700000&modified="

        def arrived(count):
            return int(split_response(get(self.port, query, token))[1] or b"0") >= count

        with socket.create_connection(("127.0.0.1", self.port), timeout=20) as s:
            s.sendall(request[:data_at + 1000])
            time.sleep(0.3)
            s.sendall(request[data_at + 1000:data_at + 51000])
            deadline = time.time() + 5
            while time.time() < deadline and not arrived(50800):
                time.sleep(0.05)
            self.assertTrue(arrived(50800))
            s.sendall(request[data_at + 51000:])
            body = answer_body(self, read_all(s))
        self.assertEqual(body, SUCCESS)
        self.assertEqual(sha(self.stored("pause.bin")), sha(data))

    def test_close_mid_upload_keeps_what_arrived_for_a_resume(self):
        head, part, tail = multipart(BOUNDARIES[0], "cut.bin", b"x" * 100000)
        token = b"X-Upload-Token: " + os.urandom(16).hex().encode() + b"\r\n"
        s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        s.sendall(upload_head(b"cut.bin", 100000, BOUNDARIES[0], 10 ** 6, token) + head +
                  part[:40000])
        time.sleep(0.3)
        s.close()
        query = b"/xuchuan?file=cut.bin&size=100000&modified="
        deadline = time.time() + 10
        while (time.time() < deadline and
               split_response(get(self.port, query, token))[1] != b"40000"):
            time.sleep(0.05)
        self.assertEqual(split_response(get(self.port, query, token))[1], b"40000")
        self.assertFalse(os.path.exists(self.program.path("cut.bin")))
        # The partial is closed just before its record goes: the page may lag a moment.
        idle = gbk("没有用户在上传可以上传文件")
        for _ in range(100):
            body = page(self, self.port, b"/")
            if idle in body:
                break
            time.sleep(0.05)
        self.assertIn(idle, body)

    def test_two_uploads_of_a_name_at_once_the_later_completion_wins(self):
        first, second = os.urandom(3 * 1024 * 1024), os.urandom(200000)
        head, part, tail = multipart(BOUNDARIES[0], "same.bin", first)
        body = head + part + tail
        old = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        old.sendall(upload_head(b"same.bin", len(first), BOUNDARIES[0], len(body)) + head +
                    part[:1024 * 1024])
        time.sleep(0.2)
        self.assertTrue(upload(self.port, "same.bin", second).endswith(SUCCESS))
        self.assertEqual(sha(self.stored("same.bin")), sha(second))
        old.sendall(part[1024 * 1024:] + tail)
        self.assertTrue(answer_body(self, read_all(old)).endswith(SUCCESS))
        old.close()
        self.assertEqual(sha(self.stored("same.bin")), sha(first))
        self.assertIn(gbk("没有用户在上传可以上传文件"), page(self, self.port, b"/"))

    def test_body_that_ends_without_closing_its_part_is_refused(self):
        head, part, _ = multipart(BOUNDARIES[0], "short.bin", b"y" * 1000)
        body = head + part
        request = upload_head(b"short.bin", 1000, BOUNDARIES[0], len(body)) + body
        started = time.time()
        self.assertEqual(exchange(self.port, request), b"")
        self.assertLess(time.time() - started, 5)

    def test_curl_with_expect_continue(self):
        path = os.path.join(self.program.dir, "big.bin")
        data = os.urandom(2 * 1024 * 1024)
        with open(path, "wb") as f:
            f.write(data)
        started = time.time()
        out = subprocess.run(["curl", "-s", "--max-time", "20", "-F", "file=@" + path,
                              "-H", "Referer: http://127.0.0.1/",
                              "http://127.0.0.1:%d/upload/?file=curl.bin&file_size=%d"
                              % (self.port, len(data))], capture_output=True)
        self.assertTrue(out.stdout.endswith(SUCCESS), out)
        self.assertLess(time.time() - started, 0.9 if not IS_WINDOWS else 5)
        self.assertEqual(sha(self.stored("curl.bin")), sha(data))

    def test_delete_one_and_all(self):
        for name in ["d1.txt", "d2.txt"]:
            upload(self.port, name, b"d")
        listing = page(self, self.port, b"/shanchu/d1.txt")
        self.assertNotIn(b"d1.txt", listing)
        self.assertIn(b"d2.txt", listing)
        self.assertFalse(os.path.exists(self.program.path("d1.txt")))
        self.assertTrue(self.program.wait_log("删除了d1.txt\r\n"))
        self.assertIn(gbk("删除全部文件"), page(self, self.port, b"/shanchusuoyou"))
        files = [n for n in os.listdir(self.program.download)
                 if not os.path.isdir(self.program.path(n))]
        self.assertEqual(files, [])
        self.assertEqual(gbk("来到了宇宙边缘"), page(self, self.port, b"/shanchu/d2.txt"))

    def test_download_log_lines(self):
        upload(self.port, "log.txt", b"12345")
        self.assertEqual(file_page(self, self.port, b"/download/log.txt"), b"12345")
        self.assertTrue(self.program.wait_log("正在下载log.txt\r\n"))
        self.assertTrue(self.program.wait_log("下载完毕log.txt\r\n"))
        log = self.program.log()
        self.assertLess(log.index("正在下载log.txt"), log.index("下载完毕log.txt"))

    @unittest.skipIf(IS_WINDOWS, "a socket file is a POSIX thing")
    def test_socket_file_is_neither_listed_nor_opened(self):
        # A socket exists but is no plain file: not-found, as for a FIFO (download_test).
        os.makedirs(self.program.download, exist_ok=True)
        listener = socket.socket(socket.AF_UNIX)
        listener.bind(self.program.path("sock"))
        try:
            response = get(self.port, b"/download/sock")
            listing = get(self.port, b"/download")
        finally:
            listener.close()
            os.remove(self.program.path("sock"))
        self.assertIn(gbk("来到了宇宙边缘"), response)
        self.assertNotIn(b"sock", listing)
        self.assertNotIn("正在下载sock", self.program.log())

    def test_slow_downloads_do_not_starve_the_pages(self):
        with open(self.program.path("large.bin"), "wb") as f:
            f.truncate(64 * 1024 * 1024)
        slow = []
        for _ in range(8):
            s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.sendall(b"GET /download/large.bin HTTP/1.1\r\n\r\n")
            s.recv(100)
            slow.append(s)
        started = time.time()
        self.assertIn(b"dropZone", page(self, self.port, b"/"))
        self.assertLess(time.time() - started, 1.0 if not IS_WINDOWS else 3.0)
        for s in slow:
            s.close()


class PasswordProtectsTransfers(unittest.TestCase):
    def test_upload_and_deletes_need_the_cookie(self):
        with Program(password="pw", files={"keep.txt": b"k"}) as program:
            self.assertEqual(upload(program.port, "no.txt", b"x"), b"")
            self.assertFalse(os.path.exists(program.path("no.txt")))
            ok = upload(program.port, "yes.txt", b"x", extra=b"Cookie: auth_token=pw\r\n")
            self.assertTrue(ok.endswith(SUCCESS))
            self.assertIn(b"passwordInput", page(self, program.port, b"/shanchu/keep.txt"))
            self.assertIn(b"passwordInput", page(self, program.port, b"/shanchusuoyou"))
            self.assertTrue(os.path.exists(program.path("keep.txt")))


if __name__ == "__main__":
    unittest.main()
