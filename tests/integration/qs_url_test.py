#!/usr/bin/env python3
"""End-to-end tests of qs url, and of what qs fetch takes for a URL.

Usage: qs_url_test.py QS_BINARY [--launcher COMMAND] [unittest arguments]
"""

import http.server
import os
import pathlib
import subprocess
import sys
import tempfile
import threading
import unittest

from common.program import parse_arguments

QS = None  # a Program


def qs(*arguments, cwd=None):
    result = subprocess.run(QS.command(*arguments), input=b"", capture_output=True, timeout=60, cwd=cwd)
    return QS.streams(arguments, result)


def described(output):
    """The texts with their values, in order."""
    found = []
    for block in output.decode(errors="surrogateescape").split("\n\n"):
        head, *lines = block.rstrip("\n").split("\n")
        found.append((head, {line[2:13].strip(): line[13:] for line in lines}))
    return found


class Url(unittest.TestCase):
    maxDiff = 2000

    def url(self, *texts, code):
        result = qs("url", *texts)
        self.assertEqual(result.returncode, code, result.stdout + result.stderr)
        self.assertEqual(result.stderr, b"")
        return result.stdout

    def test_all_parts(self):
        url = "HTTP://joe:secret@Example.ORG.:8080/a/../b%20c.txt?x=1"
        self.assertEqual(self.url(url, code=1).decode(), f"""\
{url}
  valid      no
  scheme     HTTP
  user       joe
  password   secret
  host       Example.ORG.
  port       8080
  path       /a/../b%20c.txt
  extra      x=1
  site       HTTP://joe:secret@Example.ORG.:8080
  file name  b c.txt
  normal     http://joe:secret@example.org.:8080/a/../b%20c.txt?x=1
""")

    def test_what_is_lacking_is_not_shown(self):
        self.assertEqual(self.url("http://h", code=0).decode(), """\
http://h
  valid      yes
  scheme     http
  host       h
  port       80
  site       http://h
  normal     http://h
""")

    def test_several(self):
        texts = ["http://h/a/./b/../c", "https://0x7f.1/x", "http://h/~joe"]
        found = described(self.url(*texts, code=1))
        self.assertEqual([head for head, _ in found], texts)
        self.assertEqual([values["valid"] for _, values in found], ["yes", "yes", "no"])
        self.assertEqual(found[0][1]["normal"], "http://h/a/c")
        self.assertEqual(found[1][1]["host"], "127.1")
        self.assertEqual(found[1][1]["port"], "443")
        self.assertEqual(self.url(*texts[:2], code=0).count(b"\n\n"), 1)

    def test_texts_that_are_no_urls(self):
        found = described(self.url("mailto:joe@x.org", "abc", "a/b;c", code=1))
        self.assertEqual(found[0][1]["user"], "joe")
        self.assertEqual(found[0][1]["host"], "x.org")
        self.assertNotIn("port", found[0][1])
        self.assertEqual(found[1][1], {"valid": "no", "normal": "abc"})
        self.assertEqual(found[2][1]["path"], "a/b")
        self.assertEqual(found[2][1]["extra"], "c")
        self.assertEqual(self.url("", code=1).decode(), "\n  valid      no\n")

    def test_no_byte_reaches_the_terminal_that_it_might_obey(self):
        output = self.url("http://h/\x1b[2J%1b[2J", code=1)
        self.assertNotIn(b"\x1b", output)
        self.assertIn(b"  path       /?[2J%1b[2J\n", output)
        self.assertIn(b"  file name  ?[2J?[2J\n", output)

    def test_usage(self):
        self.assertEqual(qs("url").returncode, 2)
        text = qs("url", "--help").stdout.decode()
        self.assertIn("Exit codes: 0 all are valid, 1 one is not, 2 bad usage.", text)

    @unittest.skipUnless(os.path.exists("/dev/full"), "there is no device that is always full")
    def test_output_that_cannot_be_written(self):
        if QS.windows:
            self.skipTest("the device is no file of Windows")
        with open("/dev/full", "wb") as full:
            result = subprocess.run(QS.command("url", "http://h"), stdout=full, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, b"qs: cannot write to standard output\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        self.server.paths.append(self.path)
        body = b"content\n"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *_):
        pass


class Fetch(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory(prefix="qs-test-")
        self.addCleanup(folder.cleanup)
        self.out = pathlib.Path(folder.name) / "out"
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.paths = []
        thread = threading.Thread(target=self.server.serve_forever)
        thread.start()
        self.addCleanup(thread.join)
        self.addCleanup(self.server.server_close)
        self.addCleanup(self.server.shutdown)
        self.host = f"127.0.0.1:{self.server.server_port}"

    def fetch(self, url, code):
        result = qs("fetch", "-q", url, "-o", self.out)
        self.assertEqual(result.returncode, code, result.stdout + result.stderr)
        return result.stdout.decode()

    def stored(self):
        return sorted(path.name for path in self.out.iterdir())

    def test_urls_beyond_the_strict_form_are_fetched(self):
        for url, path, name in [
                (f"http://{self.host}/~joe/a.txt#top", "/~joe/a.txt", "a.txt"),
                (f"{self.host}/b.txt", "/b.txt", "b.txt"),
                (f"ftp.localhost:{self.server.server_port}/ftp.txt", "/ftp.txt", "ftp.txt"),
                (f"dict.localhost:{self.server.server_port}/dict.txt", "/dict.txt", "dict.txt"),
                (f"joe:secret@{self.host}/c.txt", "/c.txt", "c.txt"),
                (f"{self.host}/d.txt?from=ftp://x/y", "/d.txt?from=ftp://x/y", "d.txt"),
                (f"HTTP://{self.host}/e%20f;g.txt", "/e%20f;g.txt", "e f;g.txt"),
                (f"http://{self.host}/100%zz", "/100%zz", "100%zz")]:
            with self.subTest(url=url):
                self.fetch(url, 0)
                self.assertEqual(self.server.paths[-1], path)
                self.assertIn(name, self.stored())

    def test_other_schemes_are_refused(self):
        secret = self.out.parent / "secret.txt"
        secret.write_text("not for the network")
        for url in [f"ftp://{self.host}/a", f"file:{secret}", f"file://{secret}", f"FILE:{secret}",
                    f"mailto:joe@{self.host}", f"x+y://{self.host}/", f"a:/{self.host}/", f"://{self.host}/"]:
            with self.subTest(url=url):
                self.assertIn("failed: only http and https URLs are fetched", self.fetch(url, 1))
        self.assertEqual(self.server.paths, [])
        self.assertEqual(self.stored(), [])


if __name__ == "__main__":
    QS, _, rest = parse_arguments(__doc__)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
