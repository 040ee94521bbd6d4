"""The program answers over loopback: routes, header block, password gate, log lines."""
import socket
import time
import unittest

from program import SANDBOX, Program, answer_body, exchange, free_port, gbk, get, file_page, page, IS_WINDOWS

IDLE = gbk("没有用户在上传可以上传文件")
SUCCESS = gbk("文件上传成功！")
PASSWORD_PAGE = b"passwordInput"
NOT_FOUND = gbk("来到了宇宙边缘")


def body_of(test, response):
    return answer_body(test, response)


class Routes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.program = Program(files={"b.txt": b"bee", "A.txt": b"ay"}).__enter__()
        cls.port = cls.program.port

    @classmethod
    def tearDownClass(cls):
        cls.program.__exit__(None, None, None)

    def test_route_table(self):
        cases = [
            (b"GET / HTTP/1.1", IDLE),
            (b"get / http/1.1", IDLE),  # route texts ignore the case of ASCII letters
            (b"GET /success HTTP/1.1", SUCCESS),
            (b"GET /yinchang/success HTTP/1.1", SUCCESS),
            (b"GET /download HTTP/1.1", gbk("文件下载页面")),
            (b"GET /download/A.txt HTTP/1.1", b"ay"),
            (b"GET /download/ HTTP/1.1", NOT_FOUND),
            (b"GET /banyunwenjian HTTP/1.1", gbk("请客官耐心等待")),
            (b"GET /?password= HTTP/1.1", IDLE),  # no password set: the empty one is right
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                response = exchange(self.port, line + b"\r\nHost: 127.0.0.1\r\n\r\n")
                body = answer_body(self, response, extra=SANDBOX if expected == b"ay" else b"")
                self.assertIn(expected, body)

    def test_assets_route_serves_no_page_or_file(self):
        # Only embedded scripts and style sheets: no page, no download, no path out.
        for path in (b"/jiaoben/upload.html", b"/jiaoben/../download/A.txt", b"/jiaoben/A.txt",
                     b"/jiaoben/none.js"):
            with self.subTest(path=path):
                self.assertIn(NOT_FOUND, page(self, self.port, path))

    def test_icon_is_the_page_without_a_head(self):
        response = get(self.port, b"/favicon.ico")
        self.assertTrue(response.startswith(b"<!DOCTYPE html>"), response[:40])
        self.assertIn(IDLE, response)

    def test_route_order_and_no_route(self):
        # The bare path lists; a query after it matches nothing and is closed unanswered.
        self.assertIn(b"/download/A.txt", page(self, self.port, b"/download"))
        self.assertEqual(get(self.port, b"/download?x=1"), b"")
        self.assertEqual(get(self.port, b"/nothing"), b"")
        # A route text in a header line selects its route as in the request line.
        response = exchange(self.port, b"GET /x HTTP/1.1\r\nX-A: GET /success HTTP/1.1\r\n\r\n")
        self.assertIn(SUCCESS, body_of(self, response))

    def test_listing_is_sorted(self):
        body = page(self, self.port, b"/download")
        self.assertLess(body.index(b"A.txt"), body.index(b"b.txt"))

    def test_wrong_password_submission_is_closed(self):
        self.assertEqual(get(self.port, b"/?password=x"), b"")

    def test_head_split_over_three_reads(self):
        request = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: t\r\n\r\n"
        response = exchange(self.port, None, pieces=[request[:7], request[7:20], request[20:]],
                            pause=0.3)
        self.assertIn(IDLE, body_of(self, response))

    def test_log_lines(self):
        get(self.port, b"/yinchang/success")
        self.assertTrue(self.program.wait_log("客户端文件暂时传送完毕\r\n"))
        self.assertTrue(self.program.wait_log("客户端连接本服务端\r\n"))
        self.assertTrue(self.program.wait_log(" 客户端正常离开\r\n"))
        self.assertTrue(self.program.wait_log("现在的访问密码是\r\n"), self.program.log())


class PasswordGate(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.program = Program(password="pw1", files={"a.txt": b"x"}).__enter__()
        cls.port = cls.program.port

    @classmethod
    def tearDownClass(cls):
        cls.program.__exit__(None, None, None)

    def test_gate(self):
        cases = [
            (b"", PASSWORD_PAGE),
            (b"Cookie: auth_token=pw1\r\n", IDLE),
            (b"Cookie: auth_token=pw1; theme=dark\r\n", IDLE),
            (b"Cookie: theme=dark; auth_token=pw1\r\n", IDLE),
            (b"Cookie: auth_token=pw2\r\n", PASSWORD_PAGE),
            (b"Cookie: auth_token=pw\r\n", PASSWORD_PAGE),
        ]
        for headers, expected in cases:
            with self.subTest(headers=headers):
                self.assertIn(expected, page(self, self.port, b"/", headers))

    def test_gated_routes(self):
        for path in [b"/download", b"/download/a.txt", b"/favicon.ico"]:
            with self.subTest(path=path):
                self.assertIn(PASSWORD_PAGE, page(self, self.port, path))

    def test_password_submission(self):
        self.assertIn(IDLE, page(self, self.port, b"/?password=pw1"))
        self.assertEqual(get(self.port, b"/?password=pw2"), b"")
        self.assertEqual(get(self.port, b"/?password=pw%31"), b"")  # compared undecoded

    def test_cookie_guesses_lock_out_and_a_stale_cookie_does_not(self):
        # Each case from an address of its own: the lockout is per remote address.
        stale = b"Cookie: auth_token=old-password\r\n"
        for _ in range(60):  # a browser that kept the cookie of an earlier password
            self.assertIn(PASSWORD_PAGE, page(self, self.port, b"/", stale, source="127.0.0.5"))
        self.assertIn(IDLE, page(self, self.port, b"/", b"Cookie: auth_token=pw1\r\n",
                                 source="127.0.0.5"))
        for i in range(10):
            guess = b"Cookie: auth_token=guess%d\r\n" % i
            self.assertIn(PASSWORD_PAGE, page(self, self.port, b"/download", guess, source="127.0.0.6"))
        # Locked out: the right cookie no longer tells a guesser anything, on any gated route.
        for path in [b"/", b"/download", b"/download/a.txt"]:
            with self.subTest(path=path):
                self.assertIn(PASSWORD_PAGE, page(self, self.port, path, b"Cookie: auth_token=pw1\r\n",
                                                  source="127.0.0.6"))
        self.assertEqual(get(self.port, b"/?password=pw1", source="127.0.0.6"), b"")
        self.assertEqual(file_page(self, self.port, b"/download/a.txt", b"Cookie: auth_token=pw1\r\n",
                                   source="127.0.0.7"), b"x")

    def test_log_names_the_password(self):
        self.assertTrue(self.program.wait_log("现在的访问密码是pw1\r\n"), self.program.log())


class Configuration(unittest.TestCase):
    def test_utf8_config_with_bom(self):
        port = free_port()
        text = "\ufeff[配置]\r\n端口 = %d\r\n访问密码 = \"密码\"\r\n" % port
        with Program(port=port, config_bytes=text.encode("utf-8")) as program:
            # The lines are written before the program listens, but read by another thread.
            self.assertTrue(program.wait_log("现在的访问密码是密码\r\n"), program.log())
            caption = "服务端端口%d  ---byQorvane" % port
            self.assertTrue(program.wait_log(caption), program.log())

    def test_default_port_without_a_config_file(self):
        try:
            with socket.socket() as probe:
                probe.bind(("0.0.0.0", 3333))
        except OSError:
            self.skipTest("port 3333 is in use")
        with Program(port=3333, config_bytes=b"") as program:
            self.assertIn(IDLE, page(self, 3333, b"/"))
            self.assertTrue(program.wait_log("服务端端口3333  ---byQorvane"), program.log())
            self.assertTrue(program.wait_log("现在的访问密码是\r\n"), program.log())

    def test_full_width_port_digits(self):
        port = free_port()
        digits = "".join(chr(0xFF10 + int(d)) for d in str(port))
        with Program(port=port, config_bytes=gbk("[配置]\r\n端口=%s\r\n" % digits)) as program:
            self.assertIn(IDLE, page(self, port, b"/"))

    @unittest.skipIf(IS_WINDOWS, "wine shares the loopback addresses differently")
    def test_whitelist_by_local_address(self):
        with Program(whitelist=b"127.0.0.2\r\n") as program:
            self.assertIn(IDLE, answer_body(self, get(program.port, b"/", host="127.0.0.2")))
            try:
                refused = get(program.port, b"/", host="127.0.0.1")
            except ConnectionResetError:
                refused = b""  # the forced close can reach the client before its connect returns
            self.assertEqual(refused, b"")
            self.assertTrue(program.wait_log("127.0.0.1:%d不在白名单内，强制断开\r\n" % program.port))

    def test_stops_cleanly_on_interrupt(self):
        program = Program()
        with program:
            get(program.port, b"/")
        self.assertEqual(program.proc.returncode, 0)


if __name__ == "__main__":
    unittest.main()
