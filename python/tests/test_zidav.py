"""zidav for Python: the module's own members, Python's gzip and zipfile,
pigz and zip decode; every refusal raises Refused with its reason; warnings,
strict reading, limits, the streaming Decoder and the GIL released."""

import base64
import gzip as pygzip
import io
import os
import shutil
import subprocess
import threading
import warnings
import zipfile

import pytest

import zidav

ABC64 = "H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAA="  # what gzip64("abc", 3) gives in a page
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


def test_wsgi_example():
    import importlib.util
    import wsgiref.util

    path = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "server",
                        "wsgi_upload.py")
    found = importlib.util.spec_from_file_location("wsgi_upload", path)
    example = importlib.util.module_from_spec(found)
    found.loader.exec_module(example)

    def call(method, body):
        env = {"REQUEST_METHOD": method, "CONTENT_LENGTH": str(len(body)),
               "wsgi.input": io.BytesIO(body + b"junk beyond the length")}
        wsgiref.util.setup_testing_defaults(env)
        seen = {}
        out = b"".join(example.app(env, lambda s, h: seen.update(status=s)))
        return seen["status"], out

    assert call("POST", zidav.gzip64(TEXT).encode()) == ("200 OK", TEXT)
    assert call("POST", b"") == ("200 OK", b"")
    assert call("POST", base64.b64encode(member(TEXT) * 2)) == (
        "400 Bad Request", b"refused: a second member\n")
    assert call("POST", base64.b64encode(member(TEXT)[:-8])) == (
        "400 Bad Request", b"refused: no trailer, so not verified\n")
    assert call("GET", b"")[0].startswith("405")
