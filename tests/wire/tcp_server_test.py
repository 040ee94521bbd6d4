"""The listener under clients that give up before they are accepted."""
import socket
import struct
import time
import unittest

from program import Program, answer_body, exchange, page, IS_WINDOWS

IDLE = "没有用户在上传可以上传文件".encode("gbk")


class AcceptErrors(unittest.TestCase):
    def test_resets_before_accept_do_not_slow_the_listener(self):
        # A burst of connections reset by the client at once (SO_LINGER 0, then close), most
        # of them before the server accepts them, as a port scan or a browser's cancelled
        # speculative connections make. Each failed accept once cost a 100 ms pause: 600 of
        # them a minute before the next page.
        with Program() as program:
            linger_reset = struct.pack("ii", 1, 0)
            deadline = time.time() + 30
            for _ in range(600):
                if time.time() > deadline:
                    break
                s = socket.socket()
                s.setblocking(False)
                try:
                    s.connect(("127.0.0.1", program.port))
                except BlockingIOError:
                    pass
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, linger_reset)
                s.close()
            # Wine takes several milliseconds for each failed accept of its own.
            started = time.time()
            first = exchange(program.port, b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", timeout=40)
            self.assertIn(IDLE, answer_body(self, first))
            self.assertLess(time.time() - started, 20 if IS_WINDOWS else 3)
            started = time.time()
            for _ in range(20):
                self.assertIn(IDLE, page(self, program.port, b"/"))
            self.assertLess(time.time() - started, 10 if IS_WINDOWS else 3)

if __name__ == "__main__":
    unittest.main()
