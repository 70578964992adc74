"""zidav for Python: the module's own members, Python's gzip and zipfile,
pigz and zip decode; every refusal raises Refused with its reason; warnings,
strict reading, limits, the streaming Decoder and the GIL released."""

import base64
import hashlib
import json
import gzip as pygzip
import io
import os
import shutil
import subprocess
import sys
import threading
import warnings
import zipfile

import pytest

import zidav

ABC64 = "H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAA="  # what gzip64("abc", 3) gives in a page
EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "server")
TEXT = b"".join(b"line %d of a page's text\n" % i for i in range(20000))


def member(data):
    return pygzip.compress(data, mtime=0)


def zipped(entries, method=zipfile.ZIP_DEFLATED):
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w", method) as z:
        for name, data in entries:
            z.writestr(name, data)
    return b.getvalue()


def test_encodes_what_the_module_writes():
    assert zidav.gzip64(b"abc") == ABC64
    assert zidav.gzip64(b"") == ""
    assert zidav.gzip(b"abc") == base64.b64decode(ABC64)
    assert pygzip.decompress(zidav.gzip(b"")) == b""
    for data in (b"x", TEXT, os.urandom(100000)):
        assert pygzip.decompress(zidav.gzip(data)) == data
        assert zidav.ungzip64(zidav.gzip64(data)) == data


@pytest.mark.parametrize("make", [
    lambda d: base64.b64encode(member(d)),
    lambda d: base64.encodebytes(member(d)),  # line breaks every 76 characters
    lambda d: base64.b64encode(zipped([("a.txt", d)])),
    lambda d: base64.b64encode(zipped([("a.txt", d)], zipfile.ZIP_STORED)),
    lambda d: base64.b64encode(member(d)).decode("ascii"),  # str
    lambda d: base64.b64encode(member(d)).rstrip(b"="),
])
def test_python_made_uploads(make):
    for data in (b"abc", TEXT):
        assert zidav.ungzip64(make(data)) == data


def test_the_module_faces_members():
    assert zidav.ungzip64(ABC64) == b"abc"
    nphost = os.environ.get("ZIDAV_NPHOST")
    if nphost:  # the linked NPAPI face, as a page calls it
        out = subprocess.run([nphost, "-", "gzip64", "text of the page", "16"],
                             capture_output=True, text=True, check=True).stdout
        text = out.split('gzip64 -> "')[1].split('"')[0]
        assert zidav.ungzip64(text) == b"text of the page"
    tool = os.environ.get("ZIDAV_TOOL")
    if tool:
        text = subprocess.run([tool, "gzip64"], input=TEXT, capture_output=True,
                              check=True).stdout
        assert text == zidav.gzip64(TEXT).encode() + b"\n"


@pytest.mark.skipif(not shutil.which("pigz") or not shutil.which("zip"),
                    reason="pigz and zip come with tools/setup.sh")
def test_pigz_and_zip(tmp_path):
    src = tmp_path / "in"
    src.write_bytes(TEXT)
    assert zidav.gunzip(subprocess.run(["pigz", "-c", str(src)], capture_output=True,
                                       check=True).stdout) == TEXT
    subprocess.run(["zip", "-q", str(tmp_path / "f.zip"), "in"], cwd=tmp_path, check=True)
    assert zidav.gunzip((tmp_path / "f.zip").read_bytes()) == TEXT


REFUSALS = [
    (b"plain text", "not gzip or zip", -5),
    (member(TEXT)[:6], "truncated header field", -5),
    (member(TEXT)[:3] + b"\x20" + member(TEXT)[4:], "reserved flag bits", -5),
    (member(TEXT)[:2] + b"\x07" + member(TEXT)[3:], "unsupported method 7", -5),
    (zipped([("a", TEXT)], zipfile.ZIP_BZIP2), "unsupported method 12", -5),
    (member(TEXT)[:100], "truncated deflate data", 0),
    (member(TEXT)[:-8] + b"\0\0\0\0" + member(TEXT)[-4:], "CRC mismatch", 0),
    (member(TEXT)[:-4] + b"\0\0\0\0", "length mismatch", 0),
    (member(TEXT) + b"\n", "trailing bytes", 0),
    (member(TEXT) * 2, "a second member", 0),
    (member(TEXT)[:-3], "truncated trailer", 0),
]


@pytest.mark.parametrize("data,text,error", REFUSALS)
def test_refusals(data, text, error):
    with pytest.raises(zidav.Refused) as e:
        zidav.gunzip(data)
    assert e.value.text == text
    assert str(e.value) == text
    assert e.value.error == error
    assert zidav.REASONS[e.value.reason] == text.rsplit(" 1", 1)[0].rsplit(" 7", 1)[0]
    with pytest.raises(zidav.Refused) as e64:
        zidav.ungzip64(base64.b64encode(data))
    assert e64.value.reason == e.value.reason


def test_url_safe_base64_is_refused_for_its_alphabet():
    for text in (base64.urlsafe_b64encode(member(TEXT)),
                 base64.urlsafe_b64encode(member(TEXT)).rstrip(b"="),
                 base64.urlsafe_b64encode(zipped([("a", TEXT)], zipfile.ZIP_DEFLATED))):
        assert b"-" in text or b"_" in text
        with pytest.raises(zidav.Refused) as e:
            zidav.ungzip64(text)
        assert e.value.text == 'bad base64: URL-safe alphabet ("-" or "_")'
        assert zidav.REASONS[e.value.reason] == e.value.text
    # Misuse is no refusal: its code is not among the reasons.
    assert "bad argument" not in zidav.REASONS.values()


def test_base64_refusal_and_empty_uploads():
    with pytest.raises(zidav.Refused, match="bad base64"):
        zidav.ungzip64("TWFu=")
    for empty in ("", "\r\n", b"\n\n"):
        assert zidav.ungzip64(empty, strict=True) == b""
    with pytest.raises(zidav.Refused, match="not gzip or zip"):
        zidav.gunzip(b"")


@pytest.mark.parametrize("data,warning,out", [
    (member(TEXT)[:-8], "no trailer, so not verified", TEXT),
    (zipped([("dir/", b"")]), "first zip entry is a folder", b""),
    (zipped([("a", TEXT), ("b", b"more")]), "further zip entries ignored", TEXT),
])
def test_warnings_and_strict(data, warning, out):
    with pytest.warns(zidav.Unverified, match=warning):
        assert zidav.gunzip(data) == out
    with pytest.raises(zidav.Refused, match=warning):
        zidav.gunzip(data, strict=True)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert zidav.gunzip(member(TEXT), strict=True) == TEXT


def test_max_output():
    m = member(TEXT)
    assert zidav.gunzip(m, max_output=len(TEXT)) == TEXT
    with pytest.raises(zidav.Refused, match="output over the limit"):
        zidav.gunzip(m, max_output=len(TEXT) - 1)
    with pytest.raises(ValueError):
        zidav.gunzip(m, max_output=-1)
    assert zidav.MAX_OUTPUT == 4294967295


def test_decoder_in_pieces_and_files():
    text = base64.encodebytes(member(TEXT))
    for size in (1, 7, 4096, len(text)):
        d = zidav.Decoder()
        out = b"".join(d.feed(text[i:i + size]) for i in range(0, len(text), size))
        assert out + d.finish() == TEXT
    dst = io.BytesIO()
    assert zidav.decode_file(io.StringIO(text.decode()), dst, piece=1000) == len(TEXT)
    assert dst.getvalue() == TEXT
    dst = io.BytesIO()
    assert zidav.decode_file(io.BytesIO(member(TEXT)), dst, base64=False) == len(TEXT)
    d = zidav.Decoder(base64=False)
    d.feed(member(b"abc"))
    with pytest.raises(zidav.Refused, match="a second member"):
        d.feed(member(b"abc"))
    with pytest.raises(zidav.Refused, match="a second member"):
        d.finish()


def test_gil_released_during_work():
    big = member(bytes(96 << 20))
    ticks = [0]
    inside = []
    done = threading.Event()

    def work():
        before = ticks[0]
        zidav.gunzip(big)
        inside.append(ticks[0] - before)
        done.set()

    t = threading.Thread(target=work)
    t.start()
    while not done.is_set():
        ticks[0] += 1
    t.join()
    # With the GIL held through the call this thread could not count at all.
    assert inside[0] > 1000


def test_limits_as_a_server_meets_them():
    bomb = member(bytes(200 << 20))  # 200 KB of gzip, 200 MiB decoded
    with pytest.raises(zidav.Refused, match="output over the limit"):
        zidav.gunzip(bomb, max_output=64 << 20)
    assert zidav.gunzip(member(b""), max_output=0) == b""
    with pytest.raises(zidav.Refused, match="output over the limit"):
        zidav.gunzip(member(b"a"), max_output=0)
    # Limits that do not fit 64 bits are refused, never cut to fit.
    for limit in (2**64 + 3, 2**64, -1):
        with pytest.raises(ValueError):
            zidav.gunzip(member(b"abc"), max_output=limit)
        with pytest.raises(ValueError):
            zidav.Decoder(max_output=limit)
    with pytest.raises(OverflowError):
        zidav._zidav.decode(member(b"abc"), False, 2**64 + 3, False)
    with pytest.raises(OverflowError):
        zidav._zidav.Decoder(False, 2**64 + 3, False)
    assert zidav.gunzip(member(b"abc"), max_output=2**64 - 1) == b"abc"


def test_decoder_after_finish():
    d = zidav.Decoder()
    assert d.feed(ABC64) == b"abc"
    assert d.finish() == b""
    with pytest.raises(ValueError, match="feed after finish"):
        d.feed(ABC64)
    assert d.finish() == b""
    d = zidav.Decoder(max_output=2)
    with pytest.raises(zidav.Refused):
        d.feed(ABC64)
        d.finish()
    with pytest.raises(zidav.Refused, match="output over the limit"):
        d.feed(ABC64)


@pytest.mark.parametrize("text, reason", [
    (b"H4sIAAAAAAAAC///A=", 'bad base64: "=" after 0 or 1 symbols of a group'),
    (b"H4sIAAAAAAAAC///AA==", "corrupt deflate data"),
    (b"H4sIAAAAAAAAC///AA-_==", 'bad base64: URL-safe alphabet ("-" or "_")'),
])
def test_reason_does_not_depend_on_the_cut(text, reason):
    for cut in range(len(text) + 1):
        d = zidav.Decoder()
        with pytest.raises(zidav.Refused) as e:
            d.feed(text[:cut])
            d.feed(text[cut:])
            d.finish()
        assert e.value.text == reason, cut
    with pytest.raises(zidav.Refused) as e:
        zidav.ungzip64(text)
    assert e.value.text == reason


def test_one_decoder_fed_from_two_threads():
    # Run apart: without a lock of the Decoder's own, the interpreter dies.
    script = r"""
import gzip, threading, zidav
text = gzip.compress(bytes(64 << 20), mtime=0)
pieces = iter([text[i:i + 512] for i in range(0, len(text), 512)])
take = threading.Lock()
d = zidav.Decoder(base64=False)
got = [0, 0]

def feed():
    while True:
        with take:
            piece = next(pieces, None)
        if piece is None:
            return
        try:
            got[0] += len(d.feed(piece))
        except zidav.Refused:
            got[1] += 1  # pieces taken out of order may be refused

threads = [threading.Thread(target=feed) for _ in range(2)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print("done", got[0] <= 64 << 20)
"""
    for _ in range(3):
        r = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                           timeout=300)
        assert (r.returncode, r.stdout) == (0, "done True\n"), r.stderr[-2000:]


def _example():
    import importlib.util

    path = os.path.join(EXAMPLES, "wsgi_upload.py")
    found = importlib.util.spec_from_file_location("wsgi_upload", path)
    example = importlib.util.module_from_spec(found)
    found.loader.exec_module(example)
    return example


def test_wsgi_example_in_process():
    import wsgiref.util

    app = _example().make_app(max_output=1 << 20)

    def call(method, body, length=None, terminated=False):
        env = {"REQUEST_METHOD": method, "wsgi.input": io.BytesIO(body + b"junk beyond")}
        if length is not None:
            env["CONTENT_LENGTH"] = length
        if terminated:
            env["wsgi.input"] = io.BytesIO(body)
            env["wsgi.input_terminated"] = True
        wsgiref.util.setup_testing_defaults(env)
        seen = {}
        out = b"".join(app(env, lambda s, h: seen.update(status=s, headers=dict(h))))
        return seen["status"], seen["headers"].get("Content-Type"), out

    upload = zidav.gzip64(TEXT[: 1 << 19]).encode()
    ok = json.dumps({"bytes": 1 << 19, "sha256": hashlib.sha256(TEXT[: 1 << 19]).hexdigest()})
    refused = "400 Bad Request", "text/plain"
    assert call("POST", upload, str(len(upload))) == ("200 OK", "application/json", ok.encode())
    # A chunked body, where the server says where it ends.
    assert call("POST", upload, None, terminated=True)[2] == ok.encode()
    assert call("POST", upload, None)[0].startswith("411")
    assert call("POST", upload, "abc")[:2] == refused
    assert call("POST", upload, "-5")[:2] == refused
    assert call("POST", b"", "0")[2] == json.dumps(
        {"bytes": 0, "sha256": hashlib.sha256(b"").hexdigest()}).encode()
    assert call("POST", base64.b64encode(member(TEXT[:1000]) * 2), "1000000")[:3] == refused + (
        b"refused: a second member\n",)
    assert call("POST", base64.b64encode(member(TEXT[:1000])[:-8]), "1000000")[2] == (
        b"refused: no trailer, so not verified\n")
    assert call("POST", zidav.gzip64(bytes(2 << 20)).encode(), "100000000")[2] == (
        b"refused: output over the limit\n")
    assert call("GET", b"", "0")[0].startswith("405")
    assert call("OPTIONS", b"", "0")[0].startswith("405")  # no origin allowed


def test_wsgi_example_as_a_server():
    import http.client
    import socket

    def start(*args):
        p = subprocess.Popen([sys.executable, os.path.join(EXAMPLES, "wsgi_upload.py"), "0",
                              *args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             text=True)
        line = p.stdout.readline()
        assert line.startswith("listening on http://127.0.0.1:"), line
        return p, int(line.rsplit(":", 1)[1].strip("/\n"))

    p, port = start("--allow-origin", "http://page.example", "--max-output", "1000000")
    try:
        def ask(method, body=None, headers=None, chunked=False):
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
            c.request(method, "/", body=body, headers=headers or {}, encode_chunked=chunked)
            r = c.getresponse()
            out = r.status, dict(r.getheaders()), r.read()
            c.close()
            return out

        upload = zidav.gzip64(TEXT)
        status, headers, body = ask("POST", upload, {"Content-Type": "text/plain"})
        assert status == 200 and headers["Content-Type"] == "application/json"
        assert json.loads(body) == {"bytes": len(TEXT), "sha256": hashlib.sha256(TEXT).hexdigest()}
        assert headers["Access-Control-Allow-Origin"] == "http://page.example"
        status, headers, body = ask("OPTIONS")
        assert status == 204
        assert headers["Access-Control-Allow-Methods"] == "POST"
        assert headers["Access-Control-Allow-Headers"] == "Content-Type"
        assert headers["Access-Control-Allow-Origin"] == "http://page.example"
        status, headers, body = ask("POST", zidav.gzip64(bytes(2000000)))
        assert (status, body) == (400, b"refused: output over the limit\n")
        assert headers["Access-Control-Allow-Origin"] == "http://page.example"
        # wsgiref does not tell where a chunked body ends: 411, not an empty upload.
        status, _, _ = ask("POST", iter([upload.encode()]), chunked=True)
        assert status == 411
        with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
            s.sendall(b"POST / HTTP/1.0\r\nContent-Length: abc\r\n\r\n")
            assert s.makefile("rb").readline().split()[1] == b"400"
    finally:
        p.terminate()
        p.wait(60)
        p.stdout.close()
    p, port = start()
    try:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        c.request("OPTIONS", "/")
        r = c.getresponse()
        assert r.status == 405 and r.getheader("Access-Control-Allow-Origin") is None
        c.close()
    finally:
        p.terminate()
        p.wait(60)
        p.stdout.close()


def bomb_text(mib):
    """gzip64 text of a member that inflates to mib MiB of zeros (without
    the trailer: a server refuses it at its limit first), made in
    milliseconds from one byte-aligned block of 1 MiB repeated."""
    import zlib

    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    block = c.compress(bytes(1 << 20)) + c.flush(zlib.Z_FULL_FLUSH)
    return base64.b64encode(member(b"")[:10] + block * mib)


def test_decoder_hands_bounded_pieces_to_write():
    bomb = bomb_text(256)
    for write_piece in (64 << 10, len(bomb)):
        sizes = []
        d = zidav.Decoder(max_output=1 << 40)
        for at in range(0, len(bomb), write_piece):
            assert d.feed(bomb[at:at + write_piece], lambda b: sizes.append(len(b))) == b""
        assert sum(sizes) == 256 << 20 and max(sizes) <= zidav.MAX_PIECE
    # The same bytes as without write, for every form of upload.
    for upload in (zidav.gzip64(TEXT), base64.b64encode(zipped([("a", TEXT)], zipfile.ZIP_STORED))):
        got = []
        d = zidav.Decoder()
        assert d.feed(upload, got.append) == b""
        assert d.finish(got.append) == b""
        assert b"".join(got) == TEXT and max(map(len, got)) <= zidav.MAX_PIECE
        out = io.BytesIO()
        assert zidav.decode_file(io.BytesIO(upload.encode() if isinstance(upload, str) else upload),
                                 out) == len(TEXT)
        assert out.getvalue() == TEXT
    # A refusal is raised as without write; an exception of write stops the
    # decoder for good, since the bytes it missed are lost.
    d = zidav.Decoder(max_output=1000)
    d.feed(bomb[:4096], lambda b: None)
    with pytest.raises(zidav.Refused, match="output over the limit"):
        d.finish(lambda b: None)
    d = zidav.Decoder()

    def fails(piece):
        raise OSError("disk full")

    with pytest.raises(OSError, match="disk full"):
        d.feed(zidav.gzip64(TEXT), fails)
    with pytest.raises(RuntimeError, match="write callable raised"):
        d.finish()
    d = zidav.Decoder()
    with pytest.raises(RuntimeError, match="own write callable"):
        d.feed(zidav.gzip64(TEXT), lambda b: d.feed(b"AAAA"))
    with pytest.raises(TypeError):
        zidav.Decoder().feed(b"H4sI", 5)  # type: ignore[arg-type]


def test_whole_buffer_answers_sized_from_a_trailer_that_may_lie():
    for data in (b"", b"abc", TEXT, os.urandom(70000)):
        m = member(data)
        for claimed in (0, 1, len(data) + 1, 0xFFFFFFFF):
            lying = m[:-4] + claimed.to_bytes(4, "little")
            if claimed == len(data) & 0xFFFFFFFF:
                continue
            with pytest.raises(zidav.Refused, match="length"):
                zidav.gunzip(lying)
            with pytest.raises(zidav.Refused, match="length"):
                zidav.ungzip64(base64.encodebytes(lying))
        assert zidav.gunzip(m) == data
        assert zidav.ungzip64(base64.b64encode(m).rstrip(b"=")) == data
    with pytest.raises(zidav.Refused, match="output over the limit"):
        zidav.ungzip64(bomb_text(64), max_output=1 << 20)


def test_types_checked_by_mypy_strict(tmp_path):
    """The package and a consumer of every public name pass mypy --strict;
    a wrong call is caught, so the package's types are seen, not Any."""
    pytest.importorskip("mypy", reason="Debian's mypy comes with tools/setup.sh")
    consumer = os.path.join(os.path.dirname(__file__), "typed_consumer.py")
    wrong = tmp_path / "wrong.py"
    wrong.write_text("import zidav\n\nn: int = zidav.gunzip(b'')\nzidav.Decoder().feed(3)\n")

    def mypy(*args):
        return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-error-summary",
                               "--cache-dir", str(tmp_path / "cache"), *args],
                              capture_output=True, text=True, timeout=300, cwd=tmp_path)

    for args in (["-p", "zidav"], [consumer]):  # the package as installed, and its caller
        r = mypy(*args)
        assert r.returncode == 0, r.stdout + r.stderr
    r = mypy(str(wrong))
    assert r.returncode == 1 and r.stdout.count("error:") == 2, r.stdout + r.stderr


def test_wsgi_example_reads_the_encoding():
    import wsgiref.util

    app = _example().make_app(max_output=1 << 20, ansi="cp1251")

    def post(query, data):
        body = zidav.gzip64(data).encode()
        env = {"REQUEST_METHOD": "POST", "wsgi.input": io.BytesIO(body),
               "CONTENT_LENGTH": str(len(body)), "QUERY_STRING": query}
        wsgiref.util.setup_testing_defaults(env)
        seen = {}
        out = b"".join(app(env, lambda s, h: seen.update(status=s)))
        return seen["status"][:3], out

    text = "café 中文 € " * 5000
    sha = hashlib.sha256
    for query, data, encoding in [
        ("encoding=utf-8", text.encode(), "utf-8"),
        ("encoding=UTF8", text.encode(), "utf-8"),
        ("encoding=windows-1252", "café €".encode("cp1252"), "cp1252"),
        ("encoding=cp1252", "café €".encode("cp1252"), "cp1252"),
        ("x=1&encoding=1250", "žluť".encode("cp1250"), "cp1250"),
        ("encoding=ansi", "привет".encode("cp1251"), "cp1251"),  # the server's --ansi
        ("encoding=cp932", "日本語".encode("cp932"), "cp932"),
    ]:
        status, out = post(query, data)
        assert status == "200", (query, out)
        chars = len(data.decode(encoding))
        assert json.loads(out) == {"bytes": len(data), "sha256": sha(data).hexdigest(),
                                   "encoding": encoding, "chars": chars}
    # Without ?encoding= only the bytes, as before.
    assert json.loads(post("", b"\xff")[1]) == {"bytes": 1, "sha256": sha(b"\xff").hexdigest()}
    # A multibyte character cut across the decoder's pieces is one character.
    cut = b"a" * (zidav.MAX_PIECE - 1) + "€".encode()
    assert json.loads(post("encoding=utf-8", cut)[1])["chars"] == zidav.MAX_PIECE
    assert post("encoding=utf-8", b"ok \xff bad") == ("400", b"refused: not utf-8 text (byte 3)\n")
    assert post("encoding=utf-8", "€".encode()[:2]) == ("400", b"refused: not utf-8 text (byte 0)\n")
    assert post("encoding=cp1252", b"\x81") == ("400", b"refused: not cp1252 text (byte 0)\n")
    for unknown in ("rot13", "base64", "latin-1", "cp437", "utf-16", ""):
        status, out = post("encoding=" + unknown, b"abc")
        assert (status, out) == (("400", b"unknown encoding: %s\n" % unknown.encode())
                                 if unknown else ("200", out))


def _serve(*args):
    p = subprocess.Popen([sys.executable, os.path.join(EXAMPLES, "wsgi_upload.py"), "0", *args],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = p.stdout.readline()
    assert line.startswith("listening on http://127.0.0.1:"), line
    return p, int(line.rsplit(":", 1)[1].strip("/\n"))


def _status_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError(field)


def _post_all(port, bodies, timeout=120):
    """POSTs the bodies at once, each on a connection of its own; the
    (status, body) of each, or the exception it met."""
    import http.client

    start = threading.Barrier(len(bodies))
    answers = [None] * len(bodies)

    def one(i):
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
            start.wait(timeout)
            c.request("POST", "/", body=bodies[i])
            r = c.getresponse()
            answers[i] = r.status, r.read()
            c.close()
        except Exception as e:  # noqa: BLE001 - told in the assertion
            answers[i] = e

    threads = [threading.Thread(target=one, args=(i,)) for i in range(len(bodies))]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout + 30)
    return answers


def test_wsgi_example_serves_concurrent_clients_and_bombs_in_bounded_memory():
    import socket

    p, port = _serve()
    try:
        # A client that sends half a request and waits holds only its own
        # thread: the others are answered meanwhile.
        with socket.create_connection(("127.0.0.1", port), timeout=60) as idle:
            idle.sendall(b"POST / HTTP/1.0\r\n")
            uploads = [zidav.gzip64(TEXT[: 1000 * (i + 1)]) for i in range(32)]
            answers = _post_all(port, uploads, timeout=30)
            for i, a in enumerate(answers):
                data = TEXT[: 1000 * (i + 1)]
                assert a == (200, json.dumps({"bytes": len(data), "sha256":
                                              hashlib.sha256(data).hexdigest()}).encode()), (i, a)
        # Bombs of 1 GiB are refused at the 64 MiB limit without the server
        # holding what they expand to: 8 at once grow it by far less than
        # one of them would have held before (64 MiB and more each).
        before = _status_kib(p.pid, "VmRSS")
        bombs = [bomb_text(1024)] * 8
        answers = _post_all(port, bombs)
        assert answers == [(400, b"refused: output over the limit\n")] * 8
        grown = _status_kib(p.pid, "VmHWM") - before
        assert grown < 48 << 10, "the server grew by %d KiB" % grown
    finally:
        p.terminate()
        p.wait(60)
        p.stdout.close()
