"""A WSGI app that takes a page's upload (gzip64 text, as the module's
gzip64(text, count) gives it, in the body of a POST) and answers with the
decoded text, or 400 with the reason when the upload is refused.

    python3 examples/server/wsgi_upload.py 8000   # wsgiref, for a try-out
    curl --data-binary "$(zidav gzip64 < page.txt)" http://localhost:8000/
"""

import io
import sys
import tempfile

import zidav

# The largest decoded upload this server takes.
MAX_TEXT = 64 << 20


def app(environ, start_response):
    if environ["REQUEST_METHOD"] != "POST":
        start_response("405 Method Not Allowed", [("Allow", "POST")])
        return [b"POST the gzip64 text\n"]
    body = environ["wsgi.input"]
    length = int(environ.get("CONTENT_LENGTH") or 0)
    # Decoded bytes are not verified until the end: keep them aside until then.
    with tempfile.TemporaryFile() as held:
        try:
            zidav.decode_file(_Limited(body, length), held, max_output=MAX_TEXT, strict=True)
        except zidav.Refused as e:
            start_response("400 Bad Request", [("Content-Type", "text/plain")])
            return [("refused: %s\n" % e.text).encode()]
        held.seek(0)
        text = held.read()
    start_response("200 OK", [("Content-Type", "application/octet-stream"),
                              ("Content-Length", str(len(text)))])
    return [text]


class _Limited(io.RawIOBase):
    """At most `left` bytes of a WSGI input stream."""

    def __init__(self, stream, left):
        self.stream, self.left = stream, left

    def read(self, n=-1):
        n = self.left if n < 0 else min(n, self.left)
        data = self.stream.read(n) if n else b""
        self.left -= len(data)
        return data


if __name__ == "__main__":
    from wsgiref.simple_server import make_server

    make_server("", int(sys.argv[1]) if len(sys.argv) > 1 else 8000, app).serve_forever()
