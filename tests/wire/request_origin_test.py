"""Requests another site makes a browser send, and Host names an outside DNS controls."""
import os
import socket
import unittest

from program import Program, answer_body, exchange, gbk, file_page, page

LISTING = gbk("文件下载页面")
IDLE = gbk("没有用户在上传可以上传文件")
SUCCESS = b"upload success"


def request(path, headers, method=b"GET"):
    return method + b" " + path + b" HTTP/1.1\r\n" + headers + b"\r\n"


def upload_request(name, data, headers):
    body = (b"--b1\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
            b"\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + b"\r\n--b1--\r\n")
    return (b"POST /upload/?file=" + name + b"&file_size=%d HTTP/1.1\r\n" % len(data) + headers +
            b"Content-Type: multipart/form-data; boundary=b1\r\nContent-Length: %d\r\n\r\n" % len(body) +
            body)


def append_request(name, data, headers):
    return (b"POST /xuchuan?file=" + name + b"&size=%d&modified=&offset=0 HTTP/1.1\r\n" % len(data) +
            headers + b"Content-Type: application/octet-stream\r\nContent-Length: %d\r\n\r\n" % len(data) +
            data)


# The machine's name as the program asks the system for it (wine passes the Unix one on).
OWN_NAME = socket.gethostname().split(".")[0].encode()


class RequestOrigin(unittest.TestCase):
    def setUp(self):
        self.program = Program(files={"a.txt": b"a", "b.txt": b"b"}).__enter__()
        self.port = self.program.port
        self.here = b"127.0.0.1:%d" % self.port

    def tearDown(self):
        self.program.__exit__(None, None, None)

    def files(self):
        return sorted(n for n in os.listdir(self.program.download) if n != ".uploading")

    def test_another_site_cannot_delete(self):
        refused = [
            b"Host: " + self.here + b"\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\n",
            b"Host: " + self.here + b"\r\nReferer: http://evil.example/page.html\r\n",
            b"Host: " + self.here + b"\r\nOrigin: http://evil.example\r\n",
        ]
        for headers in refused:
            for path in [b"/shanchusuoyou", b"/shanchu/a.txt"]:
                with self.subTest(path=path, headers=headers):
                    self.assertEqual(exchange(self.port, request(path, headers)), b"")
                    self.assertEqual(self.files(), ["a.txt", "b.txt"])
        # Another site may still link to the pages: they change nothing.
        linked = b"Host: " + self.here + b"\r\nSec-Fetch-Site: cross-site\r\n"
        self.assertIn(LISTING, answer_body(self, exchange(self.port, request(b"/download", linked))))

    def test_own_pages_and_plain_clients_delete(self):
        own = b"Host: " + self.here + b"\r\nSec-Fetch-Site: same-origin\r\nReferer: http://" + \
            self.here + b"/download\r\n"
        self.assertIn(LISTING, answer_body(self, exchange(self.port, request(b"/shanchu/a.txt", own))))
        self.assertEqual(self.files(), ["b.txt"])
        # No Host, no Sec-Fetch-Site, no Referer: a script or an HTTP/1.0 client.
        body = answer_body(self, exchange(self.port, b"GET /shanchusuoyou HTTP/1.0\r\n\r\n"))
        self.assertIn(LISTING, body)
        self.assertEqual(self.files(), [])

    def test_foreign_host_is_refused(self):
        for host in [b"evil.example", b"evil.example:%d" % self.port, b"127.0.0.1.evil.example",
                     b"localhost.evil.example"]:
            with self.subTest(host=host):
                self.assertEqual(exchange(self.port, request(b"/download", b"Host: " + host + b"\r\n")), b"")
                self.assertEqual(exchange(self.port, request(b"/download/a.txt", b"Host: " + host + b"\r\n")), b"")
        for host in [self.here, b"localhost:%d" % self.port, b"[::1]:%d" % self.port]:
            with self.subTest(host=host):
                self.assertIn(LISTING, answer_body(
                    self, exchange(self.port, request(b"/download", b"Host: " + host + b"\r\n"))))
        self.assertEqual(file_page(self, self.port, b"/download/a.txt"), b"a")

    def test_only_lan_names_of_this_machine_are_served(self):
        port = b":%d" % self.port
        served = [OWN_NAME, OWN_NAME.upper() + port, OWN_NAME + b"." + port, OWN_NAME + b".lan" + port,
                  OWN_NAME + b".LOCAL." + port, OWN_NAME + b".home.arpa" + port,
                  OWN_NAME + b".localdomain", OWN_NAME + b".internal" + port, OWN_NAME + b".home" + port]
        for host in served:
            with self.subTest(host=host):
                self.assertIn(LISTING, answer_body(
                    self, exchange(self.port, request(b"/download", b"Host: " + host + b"\r\n"))))
        # A rebinding site's name for us: its page would be same-origin with our answers.
        own_pages = b"\r\nSec-Fetch-Site: same-origin\r\n"
        for host in [OWN_NAME + b".attacker.example" + port, OWN_NAME + b".lan.attacker.example",
                     OWN_NAME + b".attacker.example.", OWN_NAME + b"x.lan" + port, OWN_NAME + b"..lan"]:
            with self.subTest(host=host):
                for path in [b"/download", b"/shanchu/a.txt", b"/shanchusuoyou"]:
                    self.assertEqual(exchange(self.port, request(path, b"Host: " + host + own_pages)), b"")
                self.assertEqual(exchange(self.port, upload_request(b"r.txt", b"r", b"Host: " + host + own_pages)), b"")
        self.assertEqual(self.files(), ["a.txt", "b.txt"])

    def test_another_service_on_this_pc_cannot_change_files(self):
        here = b"Host: " + self.here + b"\r\n"
        other_port = b"http://127.0.0.1:%d" % (self.port + 1 if self.port < 65535 else self.port - 1)
        refused = [
            here + b"Sec-Fetch-Site: same-site\r\n",
            here + b"Sec-Fetch-Site: same-site\r\nOrigin: http://" + self.here + b"\r\n",
            here + b"Origin: " + other_port + b"\r\n",
            here + b"Referer: " + other_port + b"/page.html\r\n",
            here + b"User-Agent: Mozilla/5.0\r\nOrigin: http://127.0.0.1\r\n",  # port 80
            here + b"Sec-Fetch-Site: cross-site\r\n",
        ]
        for headers in refused:
            with self.subTest(headers=headers):
                for path in [b"/shanchusuoyou", b"/shanchu/a.txt"]:
                    self.assertEqual(exchange(self.port, request(path, headers)), b"")
                self.assertEqual(exchange(self.port, upload_request(b"u.txt", b"u", headers)), b"")
                self.assertEqual(exchange(self.port, append_request(b"v.txt", b"v", headers)), b"")
                self.assertEqual(exchange(self.port, request(b"/xuchuan?file=v.txt&size=1&modified=", headers)), b"")
                self.assertEqual(self.files(), ["a.txt", "b.txt"])
        # The program's own page, as a browser without Sec-Fetch-Site would send it.
        own = here + b"User-Agent: Mozilla/5.0\r\nOrigin: http://" + self.here + b"\r\n"
        self.assertIn(SUCCESS, answer_body(self, exchange(self.port, upload_request(b"u.txt", b"u", own))))
        self.assertEqual(self.files(), ["a.txt", "b.txt", "u.txt"])


class PasswordTriesFromOtherSites(unittest.TestCase):
    def test_closed_uncounted_and_telling_nothing(self):
        with Program(password="pw1") as program:
            here = b"Host: 127.0.0.1:%d\r\n" % program.port
            other = [b"Sec-Fetch-Site: cross-site\r\n", b"Sec-Fetch-Site: same-site\r\n",
                     b"Origin: http://evil.example\r\n", b"Referer: http://127.0.0.1:1/\r\n"]
            for headers in other:
                with self.subTest(headers=headers):
                    # The right password from another site gets what a wrong one gets.
                    for value in [b"pw1", b"guess"] * 8:
                        self.assertEqual(exchange(program.port, request(b"/?password=" + value, here + headers),
                                                  source="127.0.0.9"), b"")
            # Not one of those counted: the visitor's own typed password still opens the page.
            for headers in [b"Sec-Fetch-Site: none\r\n", b"Sec-Fetch-Site: same-origin\r\n",
                            b"Referer: http://127.0.0.1:%d/\r\n" % program.port, b""]:
                with self.subTest(headers=headers):
                    self.assertIn(IDLE, answer_body(self, exchange(
                        program.port, request(b"/?password=pw1", here + headers), source="127.0.0.9")))


if __name__ == "__main__":
    unittest.main()
