"""The order of the URL lines and the QR code, in a private network namespace made for the
test: veth pairs with documentation-range addresses, a bridge and a tun device, and a
default route that moves between the two veths. Nothing is sent to these addresses; the
program is reached on 127.0.0.1 only. The namespace (and the sysfs mounted in it) ends with
the process.

Usage: python3 tests/netns/address_order.py   (LANXFER_PROGRAM names the build, as for the
wire tests; a .exe runs under wine with a prefix of its own, started inside the namespace.)
Needs root or unprivileged user namespaces; skips with a message only when neither works.
"""
import fcntl
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "wire"))
import program  # noqa: E402  (the wire tests' runner)
from program import Program  # noqa: E402

INNER = "LANXFER_NETNS_INNER"
LAN0, LAN1, DOWN = "198.51.100.2", "203.0.113.2", "198.51.100.99"
BRIDGE, TUNNEL, PLAIN_BRIDGE, PLAIN_TUNNEL = "192.0.2.1", "192.0.2.65", "192.0.2.129", "192.0.2.193"
CLOSING = "二维码只生成了第一张网卡的IP"
URL = re.compile(r"http://(\d+\.\d+\.\d+\.\d+):(\d+)")


def sh(*commands):
    for command in commands:
        subprocess.run(command.split(), check=True, timeout=30)


def set_default_route(device):
    subprocess.run("ip route del default".split(), stderr=subprocess.DEVNULL, timeout=30)
    if device == "lan0":
        sh("ip route add default via 198.51.100.1 dev lan0")
    elif device == "lan1":
        sh("ip route add default via 203.0.113.1 dev lan1")


def open_tun(name):
    """A tun device held open by this process, so it has a carrier like a live VPN."""
    fd = os.open("/dev/net/tun", os.O_RDWR)
    tun_set_iff, iff_tun, iff_no_pi = 0x400454CA, 0x0001, 0x1000
    fcntl.ioctl(fd, tun_set_iff, struct.pack("16sH", name.encode(), iff_tun | iff_no_pi))
    return fd


def make_network():
    """In the system's order: br0, lan0, lan1, lan2 (down), tun0."""
    sh("ip link set lo up",
       "ip link add br0 type bridge",
       "ip link add brp0 type veth peer name brp1",
       "ip link set brp1 master br0",
       "ip addr add %s/26 dev br0" % BRIDGE,
       "ip link add lan0 type veth peer name lan0p",
       "ip addr add %s/24 dev lan0" % LAN0,
       "ip link add lan1 type veth peer name lan1p",
       "ip addr add %s/24 dev lan1" % LAN1,
       "ip link add lan2 type veth peer name lan2p",
       "ip addr add %s/32 dev lan2" % DOWN)
    tun = open_tun("tun0")
    sh("ip addr add %s/26 dev tun0" % TUNNEL)
    for device in ["br0", "brp0", "brp1", "lan0", "lan0p", "lan1", "lan1p", "tun0"]:
        sh("ip link set %s up" % device)
    return tun


def urls(text):
    return [m.group(1) for m in URL.finditer(text)]


def qr_text(directory):
    """What zbarimg reads from the program's own QR image (BMP bytes in qrCode.jpg)."""
    image = os.path.join(directory, "qrCode.jpg")
    png = os.path.join(directory, "qr.png")
    subprocess.run(["convert", "bmp:" + image, png], check=True, timeout=30)
    result = subprocess.run(["zbarimg", "--raw", "-q", png], capture_output=True, timeout=30)
    return result.stdout.decode().strip()


class AddressOrder(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tun = make_network()

    @classmethod
    def tearDownClass(cls):
        os.close(cls.tun)

    @unittest.skipIf(program.IS_WINDOWS, "Windows reports an adapter's type, not the Linux device's")
    def test_bridge_and_tunnel_known_by_the_system_not_their_names(self):
        sh("ip link add sw0 type bridge",
           "ip link add swp0 type veth peer name swp1",
           "ip link set swp1 master sw0",
           "ip addr add %s/26 dev sw0" % PLAIN_BRIDGE)
        tun = open_tun("vpn0")
        try:
            sh("ip addr add %s/26 dev vpn0" % PLAIN_TUNNEL)
            for device in ["sw0", "swp0", "swp1", "vpn0"]:
                sh("ip link set %s up" % device)
            set_default_route("lan1")
            with Program() as run:
                self.assertTrue(run.wait_log(CLOSING), run.log())
                self.assertEqual(urls(run.log()),
                                 [LAN1, LAN0, BRIDGE, TUNNEL, PLAIN_BRIDGE, PLAIN_TUNNEL], run.log())
        finally:
            os.close(tun)
            for device in ["sw0", "swp0", "vpn0"]:
                subprocess.run(["ip", "link", "del", device], stderr=subprocess.DEVNULL, timeout=30)

    def test_order_follows_the_default_route(self):
        cases = [
            ("default route on lan1, listed second", "lan1", [LAN1, LAN0, BRIDGE, TUNNEL]),
            ("default route moved to lan0", "lan0", [LAN0, LAN1, BRIDGE, TUNNEL]),
            ("no default route: the system's order", None, [BRIDGE, LAN0, LAN1, TUNNEL]),
        ]
        for what, device, expected in cases:
            with self.subTest(what):
                set_default_route(device)
                with Program() as run:
                    self.assertTrue(run.wait_log(CLOSING, timeout=program.START_TIMEOUT), run.log())
                    log = run.log()
                    self.assertEqual(urls(log), expected, log)
                    lines = [line for line in log.splitlines() if "http://" in line]
                    self.assertEqual(lines, ["http://%s:%d" % (a, run.port) for a in expected])
                    self.assertIn("请在浏览器上输入上面的地址即可传输文件\n" + CLOSING, log.replace("\r", ""))
                    self.assertEqual(qr_text(run.dir), "http://%s:%d" % (expected[0], run.port))
                    self.assertEqual(run.stop(), 0, run.log())  # a sanitizer's report ends it otherwise

    @unittest.skipIf(program.IS_WINDOWS, "the keys are read on a Linux terminal")
    def test_restart_lists_again(self):
        """s and r stop and start the server by hand; the daily restart runs the same start."""
        set_default_route("lan1")
        run_dir = tempfile.mkdtemp(prefix="lanxfer-netns-")
        try:
            exe = os.path.join(run_dir, "lanxfer")
            shutil.copy(program.PROGRAM, exe)
            port = program.free_port()
            with open(os.path.join(run_dir, "配置.ini"), "wb") as f:
                f.write(("[配置]\r\n端口=%d\r\n" % port).encode("gbk"))
            terminal = Terminal([exe], run_dir)
            try:
                self.assertTrue(terminal.wait_for(lambda t: CLOSING in t), terminal.text())
                self.assertEqual(urls(terminal.text())[:2], [LAN1, LAN0])
                # Unchanged network: the restart logs nothing new.
                terminal.restart(port)
                time.sleep(0.5)
                self.assertEqual(len(urls(terminal.text())), 4, terminal.text())
                set_default_route("lan0")
                mark = len(terminal.text())
                terminal.restart(port)
                self.assertTrue(terminal.wait_for(lambda t: CLOSING in t[mark:]), terminal.text())
                self.assertEqual(urls(terminal.text()[mark:]), [LAN0, LAN1, BRIDGE, TUNNEL])
                self.assertEqual(qr_text(run_dir), "http://%s:%d" % (LAN0, port))
            finally:
                self.assertEqual(terminal.close(), 0, terminal.text())
        finally:
            shutil.rmtree(run_dir, ignore_errors=True)


class Terminal:
    """The Linux program on a pseudo-terminal, where keys stand for the buttons."""

    def __init__(self, command, cwd):
        import pty
        self.master, slave = pty.openpty()
        self.proc = subprocess.Popen(command, cwd=cwd, stdin=slave, stdout=slave, stderr=slave,
                                     env=dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8"))
        os.close(slave)
        os.set_blocking(self.master, False)
        self.output = b""

    def text(self):
        for _ in range(1000):
            try:
                chunk = os.read(self.master, 65536)
            except (BlockingIOError, OSError):
                break
            if not chunk:
                break
            self.output += chunk
        return self.output.decode("utf-8", "replace")

    def wait_for(self, condition, timeout=15):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if condition(self.text()):
                return True
            time.sleep(0.05)
        return False

    def restart(self, port):
        os.write(self.master, b"s")
        self.wait_for(lambda t: not serving(port), timeout=5)
        os.write(self.master, b"r")
        self.wait_for(lambda t: serving(port), timeout=10)

    def close(self):
        if self.proc.poll() is None:
            os.write(self.master, b"q")
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.text()
        os.close(self.master)
        return self.proc.returncode


def serving(port):
    import socket
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def run_inside():
    subprocess.run("mount -t sysfs sysfs /sys".split(), check=True, timeout=30)
    if program.IS_WINDOWS:
        # A prefix of its own: its wineserver (which makes the sockets) and the device
        # process (which reads the routes) must start inside this namespace.
        os.environ["WINEPREFIX"] = os.environ.get("WINEPREFIX", "/tmp/lanxfer-wine") + "-netns"
        os.environ.setdefault("WINEDEBUG", "-all")
        subprocess.run(["/usr/lib/wine/wineserver", "-k"], stderr=subprocess.DEVNULL, timeout=60)
        # The prefix is made (or brought up) before the first run, not inside its time limit.
        subprocess.run([program.WINE, "wineboot"], env=dict(os.environ, LC_ALL="C.UTF-8"),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
    try:
        result = unittest.main(module=__name__, argv=[sys.argv[0], "-v"], exit=False).result
    finally:
        if program.IS_WINDOWS:
            subprocess.run(["/usr/lib/wine/wineserver", "-k"], stderr=subprocess.DEVNULL, timeout=60)
    return 0 if result.wasSuccessful() else 1


def main():
    if os.environ.get(INNER) == "1":
        return run_inside()
    unshare = ["unshare", "-nm"] if os.geteuid() == 0 else ["unshare", "-rnm"]
    probe = subprocess.run(unshare + ["sh", "-c", "mount -t sysfs sysfs /sys && ip link add x0 type veth peer name x1"],
                           capture_output=True, timeout=30)
    if probe.returncode != 0:
        print("SKIP: no private network namespace here (%s: %s)"
              % (" ".join(unshare), probe.stderr.decode(errors="replace").strip()))
        return 0
    env = dict(os.environ, **{INNER: "1"})
    return subprocess.run(unshare + ["--", sys.executable, os.path.abspath(__file__)], env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
