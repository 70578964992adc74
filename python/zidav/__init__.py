"""The ZIDav module's gzip, gunzip and base64 for servers.

Decodes what the module's pages upload exactly as the module's own reader
would (one gzip member, or the first entry of a zip file; gzip64 is its
base64 text), and encodes exactly what the module writes.

    gzip64(data: bytes) -> str
    ungzip64(text: str | bytes, max_output=None, strict=False) -> bytes
    gzip(data: bytes) -> bytes
    gunzip(data: bytes, max_output=None, strict=False) -> bytes
    Decoder(base64=True, max_output=None, strict=False): feed(), finish()
    decode_file(src, dst, base64=True, max_output=None, strict=False) -> int

A refused input raises Refused, whose reason is one of REASONS. What is
accepted but not verified or not whole (a member without trailer, a zip
whose first entry is a folder, further zip entries) is reported with
warnings.warn(..., Unverified); strict=True refuses it instead.

max_output is the most decoded bytes accepted (0: only an empty output);
it defaults to the module's own limit, MAX_OUTPUT (4 GiB - 1). A server
should pass what it is ready to hold for one upload (the WSGI example takes
64 MiB): a few megabytes of gzip can stand for gigabytes, and gunzip()
holds the whole output in memory. The work runs with the GIL released; one
Decoder fed from several threads takes their pieces one at a time.
"""

import warnings as _warnings

from . import _zidav

__all__ = [
    "MAX_OUTPUT",
    "REASONS",
    "Decoder",
    "Refused",
    "Unverified",
    "decode_file",
    "gunzip",
    "gzip",
    "gzip64",
    "ungzip64",
]
__version__ = _zidav.VERSION

MAX_OUTPUT = _zidav.MAX_OUTPUT
# Reason code -> text, for every refusal.
REASONS = dict(_zidav.REASONS)


class Refused(ValueError):
    """The input was refused: .reason (code), .text, .error (the module's
    own value: -5 for a refused header, else 0)."""

    def __init__(self, reason, text, error):
        super().__init__(text)
        self.reason = reason
        self.text = text
        self.error = error


class Unverified(UserWarning):
    """Accepted, but not verified or not whole."""


def _check(result):
    ok, out, reason, text, error, warned = result
    if not ok:
        raise Refused(reason, text, error)
    for w in warned:
        _warnings.warn(w, Unverified, stacklevel=3)
    return out


def _limit(max_output):
    if max_output is None:
        return MAX_OUTPUT
    if not 0 <= max_output < 1 << 64:
        raise ValueError("max_output must be from 0 to 2**64 - 1")
    return max_output


def gzip64(data):
    """Base64 text of the gzip member of data: what gzip64(text, count)
    returns in a page ("" for empty data)."""
    return _zidav.encode(data, True).decode("ascii")


def gzip(data):
    """The gzip member of data, as the module writes it (a valid empty member
    for empty data)."""
    return _zidav.encode(data, False)


def ungzip64(text, max_output=None, strict=False):
    """The bytes of the gzip member or zip entry that base64 text encodes.
    Line breaks and other non-alphabet bytes are skipped; text with no base64
    symbol at all is the module's empty upload and gives b""."""
    if isinstance(text, str):
        text = text.encode("utf-8", "surrogatepass")
    return _check(_zidav.decode(text, True, _limit(max_output), bool(strict)))


def gunzip(data, max_output=None, strict=False):
    """The bytes of one gzip member, or of the first entry of a zip file."""
    return _check(_zidav.decode(data, False, _limit(max_output), bool(strict)))


class Decoder:
    """Decodes an upload that arrives in pieces, in bounded memory.

    feed(piece) returns the bytes decoded so far; they are not verified
    until finish() returns without raising Refused. The reason of a refusal
    does not depend on how the input is cut: with base64 text, a fault of
    the decoded member is raised once the text can no longer turn out to be
    bad base64 (its "=", or finish()). feed() after an accepted finish()
    raises ValueError: that input would be lost."""

    def __init__(self, base64=True, max_output=None, strict=False):
        self._d = _zidav.Decoder(bool(base64), _limit(max_output), bool(strict))

    def feed(self, piece):
        if isinstance(piece, str):
            piece = piece.encode("utf-8", "surrogatepass")
        return _check(self._d.feed(piece))

    def finish(self):
        return _check(self._d.finish())


def decode_file(src, dst, base64=True, max_output=None, strict=False, piece=256 * 1024):
    """Decodes the file-like src (read(n) gives bytes or str) into the
    file-like dst (write(bytes)); returns the number of bytes written. On
    Refused, dst has had unverified bytes: write to a temporary place."""
    d = Decoder(base64, max_output, strict)
    n = 0
    while True:
        chunk = src.read(piece)
        if not chunk:
            break
        out = d.feed(chunk)
        if out:
            dst.write(out)
            n += len(out)
    out = d.finish()
    if out:
        dst.write(out)
        n += len(out)
    return n
