"""A WSGI app that takes a page's upload: the gzip64 text that the module's
gzip64(text, count) gives, as the body of a POST.

    200 application/json  {"bytes": N, "sha256": "<hex>"} of the decoded bytes;
                          with ?encoding=E also "encoding" (the code page or
                          "utf-8" they were read as) and "chars" (how many
                          characters that text has)
    400 text/plain        "refused: <reason>", for a refused upload, a bad
                          Content-Length, a decoded upload over the limit,
                          or bytes that are not text in the encoding given;
                          "unknown encoding: E" for an encoding it does not
                          read
    405                   for anything but POST (and OPTIONS, see below)
    411                   a body without Content-Length, when the server does
                          not tell where it ends (wsgi.input_terminated)

?encoding= is what the page library sends (examples/upload-page.html):
"utf-8" (the plug-in and the script path), a Windows ANSI code page as
cp1252, windows-1252 or 1252 (874, 932, 936, 949, 950, 1250-1258), or
"ansi", the control's ANSI code page, which a server cannot see: it is read
as --ansi (default cp1252). Without ?encoding= the bytes are only hashed.

The decoded bytes are hashed (and read as text) piece by piece as they are
decoded, at most zidav.MAX_PIECE bytes at a time, so an upload holds well
under a megabyte however far its gzip expands. A real server that keeps
them writes them to a temporary place and keeps that only once the decoder
accepts, since bytes are not verified before the end.

It runs with the Python that has the zidav package, the venv's:

    build/venv/bin/python examples/server/wsgi_upload.py 8000
    curl --data-binary "$(build/native/zidav gzip64 < page.txt)" http://127.0.0.1:8000/

Command line: [PORT] [--host HOST] [--allow-origin ORIGIN] [--max-output N]
[--ansi CODEPAGE]. PORT 0 picks a free port; once the server listens it
prints one line "listening on http://HOST:PORT/" with the real port. HOST
is 127.0.0.1 unless given. With --allow-origin, every answer carries
Access-Control-Allow-Origin: ORIGIN and a preflight OPTIONS is answered, so
a page from that origin may post; name the page's origin, not "*". It
serves each connection on a thread of its own, with a listen queue of 128.

--max-output (default 64 MiB) is the most decoded bytes one upload may give.
A few megabytes of gzip can stand for gigabytes, so pick what the server is
ready to hold for one request: the largest text a page of yours sends, with
room to spare, never the module's own limit of 4 GiB - 1.

For gunicorn or waitress, which import `app` from this file, see
docs/server.md.
"""

import argparse
import codecs
import hashlib
import json
import re
import socketserver
import sys
import urllib.parse
from wsgiref.simple_server import WSGIServer

import zidav

# The most decoded bytes one upload may give, unless --max-output says.
MAX_OUTPUT = 64 << 20
PIECE = 64 * 1024
# The Windows ANSI code pages, what the control compresses a text in.
ANSI_CODE_PAGES = frozenset([874, 932, 936, 949, 950] + list(range(1250, 1259)))
ANSI = "cp1252"


def text_encoding(name, ansi=ANSI):
    """The Python codec for an ?encoding= value, or None for one this
    example does not read."""
    n = name.strip().lower().replace("_", "-")
    if n == "ansi":
        n = ansi
    if n in ("utf-8", "utf8"):
        return "utf-8"
    m = re.fullmatch(r"(?:cp|windows-)?([0-9]{3,4})", n)
    if m and int(m.group(1)) in ANSI_CODE_PAGES:
        return "cp%d" % int(m.group(1))
    return None


class _Upload:
    """The decoded bytes as they come: hashed, counted and, with an
    encoding, read as text to count its characters. A byte that is not text
    there is noted, not raised, so that a refusal of the upload itself
    (which explains such bytes) comes first."""

    def __init__(self, encoding):
        self.digest = hashlib.sha256()
        self.count = 0
        self.encoding = encoding
        self.text = codecs.getincrementaldecoder(encoding)("strict") if encoding else None
        self.chars = 0
        self.bad = None  # offset of the first byte that is not text

    def _read(self, piece, final=False):
        pending = len(self.text.getstate()[0])
        try:
            self.chars += len(self.text.decode(piece, final))
        except UnicodeDecodeError as e:
            self.bad = self.count - pending + e.start
            self.text = None

    def write(self, piece):
        self.digest.update(piece)
        if self.text is not None:
            self._read(piece)
        self.count += len(piece)

    def end(self):
        if self.text is not None:
            self._read(b"", final=True)

    def answer(self):
        out = {"bytes": self.count, "sha256": self.digest.hexdigest()}
        if self.encoding:
            out.update(encoding=self.encoding, chars=self.chars)
        return out


def make_app(max_output=MAX_OUTPUT, allow_origin=None, ansi=ANSI):
    """The WSGI application, refusing uploads that decode to more than
    max_output bytes; ?encoding=ansi is read as the code page ansi."""

    def app(environ, start_response):
        extra = [("Access-Control-Allow-Origin", allow_origin)] if allow_origin else []

        def answer(status, body, headers=()):
            start_response(status, list(headers) + extra + [("Content-Length", str(len(body)))])
            return [body]

        method = environ["REQUEST_METHOD"]
        if method == "OPTIONS" and allow_origin:
            return answer(
                "204 No Content",
                b"",
                [
                    ("Access-Control-Allow-Methods", "POST"),
                    ("Access-Control-Allow-Headers", "Content-Type"),
                ],
            )
        if method != "POST":
            return answer(
                "405 Method Not Allowed",
                b"POST the gzip64 text\n",
                [("Allow", "POST"), ("Content-Type", "text/plain")],
            )
        body = _body(environ)
        if isinstance(body, tuple):
            status, text = body
            return answer(status, text.encode(), [("Content-Type", "text/plain")])
        query = urllib.parse.parse_qs(environ.get("QUERY_STRING", ""))
        asked = query.get("encoding", [""])[-1]
        encoding = text_encoding(asked, ansi) if asked else None
        if asked and encoding is None:
            _drain(body)
            return answer(
                "400 Bad Request",
                ("unknown encoding: %s\n" % asked[:64]).encode("utf-8", "replace"),
                [("Content-Type", "text/plain")],
            )
        upload = _Upload(encoding)
        decoder = zidav.Decoder(base64=True, max_output=max_output, strict=True)
        try:
            while True:
                piece = body.read(PIECE)
                if not piece:
                    break
                decoder.feed(piece, upload.write)
            decoder.finish(upload.write)
        except zidav.Refused as e:
            _drain(body)
            return answer(
                "400 Bad Request", ("refused: %s\n" % e.text).encode(), [("Content-Type", "text/plain")]
            )
        upload.end()
        if upload.bad is not None:
            why = "refused: not %s text (byte %d)\n" % (encoding, upload.bad)
            return answer("400 Bad Request", why.encode(), [("Content-Type", "text/plain")])
        text = json.dumps(upload.answer()).encode()
        return answer("200 OK", text, [("Content-Type", "application/json")])

    return app


def _body(environ):
    """A reader of the request body that ends where the body ends, or
    (status, text) when that cannot be known."""
    stream = environ["wsgi.input"]
    length = environ.get("CONTENT_LENGTH", "")
    if length == "":
        # A chunked body: readable to its end only where the server says so.
        if environ.get("wsgi.input_terminated"):
            return stream
        return "411 Length Required", "a Content-Length is required\n"
    if not (length.isascii() and length.isdigit()):
        return "400 Bad Request", "bad Content-Length\n"
    return _Limited(stream, int(length))


# What is read and dropped of a refused body, so that the client, still
# sending, reads the answer rather than a reset connection.
DRAIN = 64 << 20


def _drain(body):
    left = DRAIN
    while left > 0:
        got = body.read(min(PIECE, left))
        if not got:
            break
        left -= len(got)


class _Limited:
    """At most `left` bytes of a WSGI input stream."""

    def __init__(self, stream, left):
        self.stream, self.left = stream, left

    def read(self, n):
        n = min(n, self.left)
        data = self.stream.read(n) if n else b""
        self.left -= len(data)
        return data


class ThreadingServer(socketserver.ThreadingMixIn, WSGIServer):
    """wsgiref's server with a thread per connection and a listen queue a
    burst of clients fits in (the standard library's default of 5 resets
    connections beyond it)."""

    daemon_threads = True
    request_queue_size = 128


def main(argv):
    parser = argparse.ArgumentParser(description="Decodes the module's uploads (gzip64 POST bodies).")
    parser.add_argument("port", nargs="?", type=int, default=8000)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--allow-origin", metavar="ORIGIN")
    parser.add_argument("--max-output", metavar="N", type=int, default=MAX_OUTPUT)
    parser.add_argument("--ansi", metavar="CODEPAGE", default=ANSI,
                        help="what ?encoding=ansi stands for (default cp1252)")
    args = parser.parse_args(argv)
    if not 0 <= args.max_output < 1 << 64:
        parser.error("--max-output must be from 0 to 2**64 - 1")
    ansi = text_encoding(args.ansi)
    if ansi is None:
        parser.error("--ansi must be utf-8 or a Windows ANSI code page such as cp1252")

    from wsgiref.simple_server import make_server

    app = make_app(args.max_output, args.allow_origin, ansi)
    server = make_server(args.host, args.port, app, server_class=ThreadingServer)
    print("listening on http://%s:%d/" % (args.host, server.server_port), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


# For a WSGI server that imports this file (gunicorn wsgi_upload:app, …).
app = make_app()

if __name__ == "__main__":
    main(sys.argv[1:])
