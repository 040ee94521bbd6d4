"""The listener under clients that give up before they are accepted."""
import socket
import struct
import time
import unittest

from program import Program, page, IS_WINDOWS

IDLE = "没有用户在上传可以上传文件".encode("gbk")


class AcceptErrors(unittest.TestCase):
    def test_resets_before_accept_do_not_slow_the_listener(self):
        # Half of a burst of connections is reset by the client at once (SO_LINGER 0, then
        # close), most of them before the server accepts them: none of that may make the
        # listener pause before the next page.
        with Program() as program:
            linger_reset = struct.pack("ii", 1, 0)
            deadline = time.time() + 60
            for i in range(1000):
                if time.time() > deadline:
                    break
                s = socket.socket()
                s.setblocking(False)
                try:
                    s.connect(("127.0.0.1", program.port))
                except BlockingIOError:
                    pass
                if i % 2 == 0:
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, linger_reset)
                s.close()
            started = time.time()
            self.assertIn(IDLE, page(self, program.port, b"/"))
            self.assertLess(time.time() - started, 10 if IS_WINDOWS else 3)
            # And again: the listener goes on accepting at once.
            started = time.time()
            for _ in range(20):
                self.assertIn(IDLE, page(self, program.port, b"/"))
            self.assertLess(time.time() - started, 10 if IS_WINDOWS else 3)


if __name__ == "__main__":
    unittest.main()
