#!/usr/bin/env python3
"""End-to-end tests of qs upload and qs ls against vsftpd on 127.0.0.1, and against a scripted peer.

Usage: qs_ftp_test.py QS_BINARY [--launcher COMMAND] [unittest arguments]
"""

import os
import pathlib
import pty
import random
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from common.ftppeer import Peer
from common.program import parse_arguments, without_cursor_moves

QS = None  # a Program


def qs(*arguments, cwd=None):
    result = subprocess.run(QS.command(*arguments), input=b"", capture_output=True, timeout=120, cwd=cwd)
    return QS.streams(arguments, result)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def accepts(port):
    with socket.socket() as client:
        return client.connect_ex(("127.0.0.1", port)) == 0


class Server:
    """vsftpd with the user anonymous, whose password is "secret"; "in" may be written to, "closed" may not."""

    def __init__(self, folder):
        self.folder = folder
        self.root = folder / "ftp"
        for name, mode in (("in", 0o777), ("closed", 0o555)):
            (self.root / name).mkdir(parents=True)
            (self.root / name).chmod(mode)
        (folder / "empty").mkdir()
        (folder / "passwords").write_text("secret\n")
        folder.chmod(0o755)
        self._start()

    def _start(self):
        for _ in range(20):  # between choosing a port and binding it another process may take it
            self.port = free_port()
            (self.folder / "vsftpd.conf").write_text(self._configuration())
            self._process = subprocess.Popen([shutil.which("vsftpd", path=os.environ["PATH"] + ":/usr/sbin:/sbin"),
                                              str(self.folder / "vsftpd.conf")])
            end = time.monotonic() + 20
            while self._process.poll() is None and time.monotonic() < end:
                if accepts(self.port):
                    return
                time.sleep(0.01)
            self.stop()
        raise AssertionError("vsftpd does not start")

    def _configuration(self):
        settings = {
            "listen": "YES", "listen_address": "127.0.0.1", "listen_port": self.port, "background": "NO",
            "anonymous_enable": "YES", "local_enable": "NO", "write_enable": "YES", "anon_upload_enable": "YES",
            "anon_mkdir_write_enable": "YES", "anon_other_write_enable": "YES", "anon_umask": "022",
            "anon_world_readable_only": "NO", "anon_root": self.root, "allow_writeable_chroot": "YES",
            "secure_email_list_enable": "YES", "email_password_file": self.folder / "passwords",
            "secure_chroot_dir": self.folder / "empty", "nopriv_user": "nobody", "seccomp_sandbox": "NO",
            "isolate": "NO", "isolate_network": "NO", "log_ftp_protocol": "YES", "xferlog_enable": "YES",
            "vsftpd_log_file": self.folder / "vsftpd.log", "delay_failed_login": "0",
            "run_as_launching_user": "NO" if os.geteuid() == 0 else "YES",
        }
        return "".join(f"{name}={value}\n" for name, value in settings.items())

    def url(self, path, login="anonymous:secret@"):
        return f"ftp://{login}127.0.0.1:{self.port}/{path}"

    def logged(self, text):
        return (self.folder / "vsftpd.log").read_text(errors="replace").count(text)

    def stop(self):
        self._process.terminate()
        self._process.wait(20)


class FtpCase(unittest.TestCase):
    maxDiff = 2000

    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="qsbase-test-")
        self.addCleanup(folder.cleanup)
        self.folder = pathlib.Path(folder.name)

    def file(self, name, content=b"content\n"):
        path = self.folder / "out" / name
        path.parent.mkdir(exist_ok=True)
        path.write_bytes(content)
        return path

    def peer(self, **script):
        peer = Peer(**script)
        self.addCleanup(peer.stop)
        return peer


class RealServer(FtpCase):
    def setUp(self):
        super().setUp()
        self.server = Server(self.folder)
        self.addCleanup(self.server.stop)

    def stored(self, name):
        return (self.server.root / name).read_bytes()

    def test_uploads_files_over_one_connection(self):
        noise = random.Random(1).randbytes(3_000_000)
        files = [self.file("a.txt"), self.file("noise.bin", noise), self.file("empty", b"")]
        result = qs("upload", *files, self.server.url("in/new/deeper"))
        self.assertEqual((result.returncode, result.stdout),
                         (0, b"a.txt: uploaded\nnoise.bin: uploaded\nempty: uploaded\n"), result.stderr)
        url = f"ftp://anonymous:***@127.0.0.1:{self.server.port}/in/new/deeper"
        self.assertEqual(result.stderr.decode().splitlines(),
                         [f"[1/3] a.txt to {url}", f"[2/3] noise.bin to {url}", f"[3/3] empty to {url}"])
        self.assertEqual([self.stored("in/new/deeper/" + name) for name in ("a.txt", "noise.bin", "empty")],
                         [b"content\n", noise, b""])
        self.assertEqual(self.server.logged("OK LOGIN"), 1)

    def test_names_arrive_as_they_are(self):
        names = ["with blank.txt", "100%41", "a#b;type=a", "-_.~&=+", "caf\u00e9 \u20ac"]
        if not QS.windows:
            names += ["what?", "back\\slash"[:4]]
        for name in names if not QS.windows else names[:4]:  # the last one is not in Windows-1252's bytes
            result = qs("upload", "-q", self.file(name, name.encode()), self.server.url("in/"))
            self.assertEqual((result.returncode, result.stderr), (0, b""), result.stdout)
            self.assertEqual(self.stored("in/" + name), name.encode())

    def test_a_failed_file_does_not_stop_the_others(self):
        result = qs("upload", "-q", self.file("a"), self.folder / "missing", self.file("b"), self.server.url("in"))
        self.assertEqual(result.returncode, 1)
        lines = result.stdout.decode(errors="replace").splitlines()
        self.assertEqual([lines[0], lines[2]], ["a: uploaded", "b: uploaded"])
        self.assertRegex(lines[1], "^missing: failed: .*[Nn]o such file|^missing: failed: .*not found")
        self.assertEqual(self.stored("in/b"), b"content\n")

    def test_forbidden_directory(self):
        result = qs("upload", "-q", self.file("a"), self.server.url("closed"))
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stdout, b"^a: failed: .*553")

    def test_refused_login(self):
        for login in ("joe:secret@", "anonymous:guess@"):
            result = qs("upload", "-q", self.file("a"), self.server.url("in", login))
            self.assertEqual(result.returncode, 1)
            self.assertRegex(result.stdout, b"^a: failed: .*530")
            result = qs("ls", self.server.url("in", login))
            self.assertEqual((result.returncode, result.stdout), (1, b""))
            self.assertRegex(result.stderr, b"^qs: ftp://.*: .*530")
            self.assertNotIn(b"guess", result.stderr)

    def test_login_by_options(self):
        result = qs("upload", "-q", "--user", "anonymous", "--password", "secret", self.file("a"),
                    self.server.url("in", "joe:guess@"))
        self.assertEqual(result.returncode, 0, result.stdout)
        result = qs("ls", "--password", "secret", self.server.url("in", "anonymous@"))
        self.assertEqual((result.returncode, result.stdout), (0, b"a\n"))

    def test_lists_names(self):
        for name in ("a.txt", "with blank", "sub/inner"):
            (self.server.root / "in" / name).parent.mkdir(exist_ok=True)
            (self.server.root / "in" / name).write_bytes(b"")
        for path, names in (("", [b"closed", b"in"]), ("in", [b"a.txt", b"sub", b"with blank"]), ("in/sub/", [b"inner"]),
                            ("closed", []), ("%2Fin/sub", [b"inner"])):
            result = qs("ls", self.server.url(path))
            self.assertEqual((result.returncode, sorted(result.stdout.splitlines()), result.stderr), (0, names, b""))

    def test_missing_directory(self):
        result = qs("ls", self.server.url("nowhere"))
        self.assertEqual((result.returncode, result.stdout), (1, b""))
        self.assertRegex(result.stderr, b"^qs: ftp://.*nowhere: ")

    def test_logs_what_the_server_says(self):
        result = qs("upload", "-v", "--log", self.folder / "log", self.file("a"), self.server.url("in"))
        self.assertEqual(result.returncode, 0, result.stdout)
        log = (self.folder / "log" / "qs.log").read_bytes().decode()
        self.assertIn("QsFTP::Upload successfully performed 'a'", log)
        self.assertIn("Server: 226 Transfer complete.", log)
        self.assertNotIn("secret", log)


class ScriptedPeer(FtpCase):
    def test_either_line_end_lists_the_same(self):
        for listing in (b"a\r\nb c\r\n", b"a\nb c\n", b"a\r\nb c"):
            result = qs("ls", self.peer(listing=listing).url())
            self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"a\nb c\n", b""))

    def test_a_server_that_refuses(self):
        peer = self.peer(greeting=b"421 Not today\r\n")
        result = qs("upload", "-q", self.file("a"), self.file("b"), peer.url())
        self.assertEqual(result.returncode, 1)
        self.assertEqual([line.split(b":")[:2] for line in result.stdout.splitlines()],
                         [[b"a", b" failed"], [b"b", b" failed"]])

    def test_a_greeting_without_end(self):
        peer = self.peer(greeting=b"220-and so on\r\n" * 100_000)
        for arguments in (["ls", peer.url()], ["upload", "-q", self.file("a"), peer.url()]):
            result = qs(*arguments)
            self.assertEqual(result.returncode, 1)
            self.assertIn(b"Too large response headers", result.stdout + result.stderr)
        self.assertEqual(peer.stored, {})

    def test_an_endless_listing(self):
        peer = self.peer(listing=b"n\r\n" * 10_500_000)
        result = qs("ls", peer.url())
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"Failure writing output to destination", result.stderr)

    def test_no_server(self):
        result = qs("ls", f"ftp://127.0.0.1:{free_port()}/")
        self.assertEqual((result.returncode, result.stdout), (1, b""))
        self.assertRegex(result.stderr, b"^qs: ftp://127.0.0.1:\\d+/: .*connect")

    @unittest.skipIf(os.name != "posix", "signals of POSIX")
    def test_interrupted_after_the_file_on_its_way(self):
        if QS.windows:
            self.skipTest("a signal to Wine's launcher is not the program's Ctrl-C")
        process = None
        peer = self.peer(on_upload=lambda: process.send_signal(signal.SIGINT))
        arguments = ["upload", "-q", self.file("a"), self.file("b"), peer.url()]
        process = subprocess.Popen(QS.command(*arguments), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        stdout, stderr = process.communicate(timeout=60)
        self.assertEqual((process.returncode, stdout, stderr), (130, b"a: uploaded\n", b"qs: interrupted\n"))
        self.assertEqual(peer.stored, {b"a": b"content\n"})

    def test_names_that_a_terminal_might_obey(self):
        peer = self.peer(listing=b"a\x1b[2Jb\r\n")
        self.assertEqual(qs("ls", peer.url()).stdout, b"a\x1b[2Jb\n")
        if QS.windows:
            return  # its console is Wine's
        shown = self.on_terminal("ls", peer.url())
        self.assertIn(b"a?[2Jb", shown)

    def on_terminal(self, *arguments):
        master, slave = pty.openpty()
        process = subprocess.Popen(QS.command(*arguments), stdin=slave, stdout=slave, stderr=slave)
        os.close(slave)
        shown = b""
        while select.select([master], [], [], 60)[0]:
            try:
                piece = os.read(master, 4096)
            except OSError:
                break
            if not piece:
                break
            shown += piece
        self.assertEqual(process.wait(60), 0)
        os.close(master)
        return without_cursor_moves(shown)


class Usage(FtpCase):
    def refused(self, *arguments):
        result = qs(*arguments)
        self.assertEqual((result.returncode, result.stdout), (2, b""))
        self.assertTrue(result.stderr.startswith(b"qs: "))
        return result.stderr.decode()

    def test_of_upload(self):
        a = self.file("a")
        self.refused("upload")
        self.assertIn("files and a URL", self.refused("upload", "ftp://h/"))
        self.assertIn("not an ftp URL: http://h/", self.refused("upload", a, "http://h/"))
        self.assertIn("not an ftp URL: ", self.refused("upload", "ftp://h/", a))
        self.assertIn("two files have the name a", self.refused("upload", a, "elsewhere/a", "ftp://h/"))
        self.assertIn("no file name in dir/", self.refused("upload", "dir/", "ftp://h/"))

    def test_of_ls(self):
        self.refused("ls")
        self.assertIn("not an ftp URL: h", self.refused("ls", "h"))
        for url in ("ftp://", "ftp:///dir", "ftp://u@/", "ftp://:21/", "ftp://h:/", "ftp://h:x/", "ftp://h:0/",
                    "ftp://h:65536/", "ftp://h:210000/", "ftp://u:p@h:-1/"):
            self.assertIn("no host or no port number in", self.refused("ls", url))
        self.assertNotIn("secret", self.refused("ls", "ftp://u:secret@/"))
        for url in ("ftp://h/%00", "ftp://a%00b@h/", "ftp://a:%00@h/"):
            self.assertIn("a zero byte in", self.refused("ls", url))


if __name__ == "__main__":
    QS, _, rest = parse_arguments(__doc__.splitlines()[0])
    unittest.main(argv=[sys.argv[0], *rest])
