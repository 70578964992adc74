"""A WSGI app that takes a page's upload: the gzip64 text that the module's
gzip64(text, count) gives, as the body of a POST.

    200 application/json  {"bytes": N, "sha256": "<hex>"} of the decoded bytes
    400 text/plain        "refused: <reason>", for a refused upload, a bad
                          Content-Length, or a decoded upload over the limit
    405                   for anything but POST (and OPTIONS, see below)
    411                   a body without Content-Length, when the server does
                          not tell where it ends (wsgi.input_terminated)

The decoded bytes are only hashed here; a real server that keeps them writes
them to a temporary place and keeps that only once the decoder accepts,
since bytes are not verified before the end.

It runs with the Python that has the zidav package, the venv's:

    build/venv/bin/python examples/server/wsgi_upload.py 8000
    curl --data-binary "$(build/native/zidav gzip64 < page.txt)" http://127.0.0.1:8000/

Command line: [PORT] [--host HOST] [--allow-origin ORIGIN] [--max-output N].
PORT 0 picks a free port; once the server listens it prints one line
"listening on http://HOST:PORT/" with the real port. HOST is 127.0.0.1
unless given. With --allow-origin, every answer carries
Access-Control-Allow-Origin: ORIGIN and a preflight OPTIONS is answered, so
a page from that origin may post; name the page's origin, not "*".

--max-output (default 64 MiB) is the most decoded bytes one upload may give.
A few megabytes of gzip can stand for gigabytes, so pick what the server is
ready to hold for one request: the largest text a page of yours sends, with
room to spare, never the module's own limit of 4 GiB - 1.
"""

import argparse
import hashlib
import json
import sys

import zidav

# The most decoded bytes one upload may give, unless --max-output says.
MAX_OUTPUT = 64 << 20
PIECE = 64 * 1024


def make_app(max_output=MAX_OUTPUT, allow_origin=None):
    """The WSGI application, refusing uploads that decode to more than
    max_output bytes."""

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
        digest = hashlib.sha256()
        count = 0
        decoder = zidav.Decoder(base64=True, max_output=max_output, strict=True)
        try:
            while True:
                piece = body.read(PIECE)
                if not piece:
                    break
                out = decoder.feed(piece)
                digest.update(out)
                count += len(out)
            out = decoder.finish()
        except zidav.Refused as e:
            return answer(
                "400 Bad Request", ("refused: %s\n" % e.text).encode(), [("Content-Type", "text/plain")]
            )
        digest.update(out)
        count += len(out)
        text = json.dumps({"bytes": count, "sha256": digest.hexdigest()}).encode()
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


class _Limited:
    """At most `left` bytes of a WSGI input stream."""

    def __init__(self, stream, left):
        self.stream, self.left = stream, left

    def read(self, n):
        n = min(n, self.left)
        data = self.stream.read(n) if n else b""
        self.left -= len(data)
        return data


def main(argv):
    parser = argparse.ArgumentParser(description="Decodes the module's uploads (gzip64 POST bodies).")
    parser.add_argument("port", nargs="?", type=int, default=8000)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--allow-origin", metavar="ORIGIN")
    parser.add_argument("--max-output", metavar="N", type=int, default=MAX_OUTPUT)
    args = parser.parse_args(argv)
    if not 0 <= args.max_output < 1 << 64:
        parser.error("--max-output must be from 0 to 2**64 - 1")

    from wsgiref.simple_server import make_server

    server = make_server(args.host, args.port, make_app(args.max_output, args.allow_origin))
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
