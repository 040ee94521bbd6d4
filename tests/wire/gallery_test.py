"""The gallery over the wire: its page and JSON list behind the same checks as the listing, and
the streamed ZIP of the folder or of a selection, read back by unzip -t and Python's zipfile
byte for byte, its length exact, a member past 4 GiB included (a sparse file)."""
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import zipfile

from program import PROGRAM, SANDBOX, IS_WINDOWS, Program, answer_body, get, split_response

PASSWORD_PAGE = b"passwordInput"
NOT_FOUND = "来到了宇宙边缘".encode("gbk")
ZIP_HEAD = re.compile(
    rb"^HTTP/1\.1 200 OK\r\nTime:[^\r]*\r\nContent-Length:(\d+)\r\nAllowMethods:GET,POST\r\n"
    rb"Developers:Zephyl Ankor\r\nContent-Type: application/zip\r\n"
    rb'Content-Disposition: attachment; filename="download-\d{8}-\d{6}\.zip"\r\n' +
    re.escape(SANDBOX) + rb"\r\n")
FILES = {"a.txt": b"hello\n", "中文照片.jpg": os.urandom(300000), "empty.bin": b"",
         "it's #1 & 2+3%.txt": b"odd name"}


def quote(name):
    from urllib.parse import quote as q
    return q(name, safe="").encode()


def fetch_to_file(port, path, target, headers=b"", timeout=600):
    """GETs `path` and writes the body to `target`; returns (head, body length). Checks that
    the connection ends only after the whole announced body."""
    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
        s.sendall(b"GET " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + b"\r\n")
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        head, _, rest = data.partition(b"\r\n\r\n")
        deadline = time.time() + timeout
        written = 0
        with open(target, "wb") as f:
            f.write(rest)
            written += len(rest)
            while time.time() < deadline:
                chunk = s.recv(1 << 20)
                if not chunk:
                    break
                f.write(chunk)
                written += len(chunk)
        return head + b"\r\n\r\n", written


def zip_members(path):
    """name -> bytes, after zipfile's own CRC check of every member."""
    with zipfile.ZipFile(path) as z:
        self_check = z.testzip()
        assert self_check is None, self_check
        for info in z.infolist():
            assert info.flag_bits & 0x800, info.filename  # UTF-8 name
            assert info.compress_type == zipfile.ZIP_STORED
        return {info.filename: z.read(info) for info in z.infolist()}


class GalleryRoutes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.program = Program(files=FILES).__enter__()
        cls.port = cls.program.port
        cls.work = tempfile.mkdtemp(prefix="lanxfer-gallery-")
        # What the listing never shows: a hidden folder's files, a folder.
        os.makedirs(os.path.join(cls.program.download, ".uploading"))
        with open(os.path.join(cls.program.download, ".uploading", "part"), "wb") as f:
            f.write(b"partial")
        os.makedirs(os.path.join(cls.program.download, "folder"))

    @classmethod
    def tearDownClass(cls):
        cls.program.__exit__(None, None, None)
        shutil.rmtree(cls.work, ignore_errors=True)

    def zip_of(self, query=b""):
        target = os.path.join(self.work, "got.zip")
        head, length = fetch_to_file(self.port, b"/dabao" + query, target)
        match = ZIP_HEAD.match(head)
        self.assertTrue(match, head)
        self.assertEqual(int(match.group(1)), length)
        self.assertEqual(os.path.getsize(target), length)
        unzip = subprocess.run(["unzip", "-t", target], capture_output=True, timeout=120)
        self.assertEqual(unzip.returncode, 0, unzip.stdout + unzip.stderr)
        return zip_members(target)

    def test_pages_link_to_the_gallery(self):
        for path in (b"/download", b"/"):
            with self.subTest(path=path):
                self.assertIn(b"href='/xiangce'" if path == b"/download" else b'href="/xiangce"',
                              split_response(get(self.port, path))[1])

    def test_page_and_its_script(self):
        body = answer_body(self, get(self.port, b"/xiangce"))
        self.assertIn(b'<div id="texts"></div><script src="/jiaoben/texts.js"></script>', body)
        self.assertIn(b'<script src="/jiaoben/gallery.js"></script>', body)
        self.assertIn("保存到手机".encode("gbk"), body)
        script = split_response(get(self.port, b"/jiaoben/gallery.js"))[1]
        self.assertTrue(b"textContent" in script and b"innerHTML" not in script)

    def test_list_is_utf8_json_of_the_listed_files(self):
        head, body = split_response(get(self.port, b"/xiangce/liebiao"))
        self.assertIn(b"Content-Type: application/json; charset=utf-8\r\n", head)
        listed = json.loads(body.decode("utf-8"))["files"]
        self.assertEqual(sorted(f["name"] for f in listed), sorted(FILES))
        for f in listed:
            path = self.program.path(f["name"])
            self.assertEqual(f["size"], os.path.getsize(path))
            self.assertEqual(f["time"], int(os.path.getmtime(path)))

    def test_zip_of_the_whole_folder(self):
        self.assertEqual(self.zip_of(), FILES)

    def test_zip_of_a_selection(self):
        cases = [
            (b"?f=" + quote("中文照片.jpg") + b"&f=a.txt", ["a.txt", "中文照片.jpg"]),
            (b"?f=" + quote("it's #1 & 2+3%.txt"), ["it's #1 & 2+3%.txt"]),
            (b"?x=a.txt&x=empty.bin", ["it's #1 & 2+3%.txt", "中文照片.jpg"]),
        ]
        for query, names in cases:
            with self.subTest(query=query):
                self.assertEqual(self.zip_of(query), {n: FILES[n] for n in names})

    def test_nothing_outside_the_listing(self):
        for query in (b"?f=..%2F%E9%85%8D%E7%BD%AE.ini", b"?f=.uploading%2Fpart", b"?f=folder",
                      b"?f=..", b"?f=missing.txt", b"x", b"/../"):
            with self.subTest(query=query):
                self.assertEqual(split_response(get(self.port, b"/dabao" + query))[1], NOT_FOUND)

    def test_foreign_host_is_refused(self):
        for path in (b"/xiangce", b"/xiangce/liebiao", b"/dabao"):
            with self.subTest(path=path):
                request = b"GET " + path + b" HTTP/1.1\r\nHost: evil.example\r\n\r\n"
                with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
                    s.sendall(request)
                    try:
                        self.assertEqual(s.recv(100), b"")
                    except ConnectionResetError:
                        pass


class GalleryBehindPassword(unittest.TestCase):
    def test_every_gallery_route_is_gated(self):
        with Program(password="pw1", files={"a.txt": b"x"}) as program:
            for path in (b"/xiangce", b"/xiangce/liebiao", b"/dabao", b"/dabao?f=a.txt",
                         b"/jiaoben/gallery.js"):
                with self.subTest(path=path):
                    self.assertIn(PASSWORD_PAGE, get(program.port, path))
                    answer = get(program.port, path, b"Cookie: auth_token=pw1\r\n")
                    self.assertNotIn(PASSWORD_PAGE, answer)
                    self.assertTrue(answer.startswith(b"HTTP/1.1 200 OK"))


# Runs once per test command, on the plain Linux build: 5 GiB through the sanitizer or wine
# takes minutes and proves nothing the plain build does not.
@unittest.skipIf((IS_WINDOWS or "/asan/" in PROGRAM or "/tsan/" in PROGRAM) and not os.environ.get("LANXFER_LONG_TESTS"),
                 "minutes under wine or the sanitizer; LANXFER_LONG_TESTS=1 runs it")
class LargeMember(unittest.TestCase):
    """A sparse 5 GiB file with marks around the 4 GiB line: ZIP64 sizes and offsets."""

    SIZE = 5 * 1024 ** 3
    MARKS = {0: b"first", 4 * 1024 ** 3 - 3: b"across-4GiB", SIZE - 4: b"last"}

    def test_member_over_4_gib(self):
        work = tempfile.mkdtemp(prefix="lanxfer-zip64-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
        try:
            with Program(make_download=True) as program:
                big = program.path("大文件.bin")
                with open(big, "wb") as f:
                    f.truncate(self.SIZE)
                    for at, mark in self.MARKS.items():
                        f.seek(at)
                        f.write(mark)
                with open(program.path("在后面.txt"), "wb") as f:
                    f.write(b"after the big one")
                target = os.path.join(work, "big.zip")
                started = time.time()
                head, length = fetch_to_file(program.port, b"/dabao", target, timeout=900)
                seconds = time.time() - started
                print("\n5 GiB ZIP over loopback: %.1f s, %.0f MiB/s" % (seconds, length / seconds / 2 ** 20))
                match = ZIP_HEAD.match(head)
                self.assertTrue(match, head)
                self.assertEqual(int(match.group(1)), length)
                unzip = subprocess.run(["unzip", "-t", target], capture_output=True, timeout=600)
                self.assertEqual(unzip.returncode, 0, unzip.stdout + unzip.stderr)
                with zipfile.ZipFile(target) as z:
                    self.assertIsNone(z.testzip())
                    infos = {i.filename: i for i in z.infolist()}
                    self.assertEqual(z.read("在后面.txt"), b"after the big one")
                    info = infos["大文件.bin"]
                    self.assertEqual(info.file_size, self.SIZE)
                    self.assertGreater(infos["在后面.txt"].header_offset, 2 ** 32)
                    # The marks, read straight from the archive at the member's data.
                    with open(target, "rb") as f:
                        f.seek(info.header_offset + 26)
                        name_length = int.from_bytes(f.read(2), "little")
                        extra_length = int.from_bytes(f.read(2), "little")
                        data = info.header_offset + 30 + name_length + extra_length
                        for at, mark in self.MARKS.items():
                            f.seek(data + at)
                            self.assertEqual(f.read(len(mark)), mark)
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
