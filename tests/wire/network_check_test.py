"""The network check on the real program: its sentences in the log at start (the real system
asks: on the Windows build the firewall's and the network list's COM services under wine,
which must neither crash nor hang the program), a taken port said in plain words, a whitelist
naming none of the PC's addresses, and the silence notice said once when no phone came."""
import socket
import time
import unittest

from program import IS_WINDOWS, Program, free_port, get

CHECK = "网络检查："
# The probe's own limit is 8 s; wine's first start of a COM service takes a few more.
CHECK_WAIT = 40 if IS_WINDOWS else 20


class NetworkCheck(unittest.TestCase):
    def test_start_says_what_the_firewall_and_adapters_look_like(self):
        with Program() as program:
            self.assertTrue(program.wait_log(CHECK, CHECK_WAIT), program.log())
            if IS_WINDOWS:
                # Whatever wine answers: a verdict for a network or profile, or a plain "cannot".
                self.assertTrue(program.wait_log("防火墙", CHECK_WAIT), program.log())
            else:
                self.assertTrue(program.wait_log("防火墙", CHECK_WAIT), program.log())
            # The window's thread and the workers were never held up by the probes.
            self.assertTrue(get(program.port, b"/").startswith(b"HTTP/1.1 200"))
            self.assertTrue(program.alive())
        self.assertEqual(program.proc.returncode, 0, program.log())

    def test_taken_port_is_said_in_plain_words(self):
        port = free_port()
        holder = socket.socket()
        try:
            # Without SO_REUSEADDR: the program's own listen must fail on both builds.
            holder.bind(("0.0.0.0", port))
            holder.listen(1)
            with Program(port=port) as program:
                self.assertTrue(program.wait_log("端口%d已被别的程序占用" % port, CHECK_WAIT), program.log())
                self.assertIn("配置.ini", program.log())
        finally:
            holder.close()

    def test_whitelist_naming_none_of_the_addresses(self):
        with Program(whitelist=b"10.255.255.254\r\n") as program:
            # A machine with no address at all says that instead (then every list misses).
            found = program.wait_log("白名单.txt列出的地址", CHECK_WAIT) or "没有连上任何网络" in program.log()
            self.assertTrue(found, program.log())
            self.assertIn("10.255.255.254", program.log())

    def test_silence_is_said_once_after_the_wait(self):
        with Program(env={"LANXFER_SILENCE_SECONDS": "3"}) as program:
            # Our own visits from this machine do not count as a phone.
            get(program.port, b"/")
            self.assertTrue(program.wait_log("还没有手机连上这台电脑", CHECK_WAIT), program.log())
            self.assertIn("AP隔离", program.log())
            time.sleep(4)
            self.assertEqual(program.log().count("还没有手机连上这台电脑"), 1, program.log())


if __name__ == "__main__":
    unittest.main()
