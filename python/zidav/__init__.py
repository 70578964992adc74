"""The ZIDav module's gzip, gunzip and base64 for servers.

Decodes what the module's pages upload exactly as the module's own reader
would (one gzip member, or the first entry of a zip file; gzip64 is its
base64 text), and encodes exactly what the module writes.

    gzip64(data: bytes) -> str
    ungzip64(text: str | bytes, max_output=None, strict=False) -> bytes
    gzip(data: bytes) -> bytes
    gunzip(data: bytes, max_output=None, strict=False) -> bytes
    Decoder(base64=True, max_output=None, strict=False):
        feed(piece, write=None) -> bytes, finish(write=None) -> bytes
    decode_file(src, dst, base64=True, max_output=None, strict=False) -> int

A refused input raises Refused, whose reason is one of REASONS. What is
accepted but not verified or not whole (a member without trailer, a zip
whose first entry is a folder, further zip entries) is reported with
warnings.warn(..., Unverified); strict=True refuses it instead.

max_output is the most decoded bytes accepted (0: only an empty output);
it defaults to the module's own limit, MAX_OUTPUT (4 GiB - 1). A server
should pass what it is ready to hold for one upload (the WSGI example takes
64 MiB): a few megabytes of gzip can stand for gigabytes, and gunzip()
holds the whole output in memory. The work runs with the GIL released
(gunzip() and ungzip64() of less than 16 KiB keep it: they take
microseconds); one Decoder fed from several threads takes their pieces one
at a time.

Memory: one piece of gzip can expand about a thousandfold, so feed() on its
own returns as much as its piece expands to (64 KiB of bomb text: about 50
MB). A server passes write= instead: the decoded bytes then go to
write(bytes) in pieces of at most MAX_PIECE bytes as they are decoded, and
what the upload holds is that piece, whatever the input.

The package is typed (py.typed): mypy --strict accepts its callers.
"""

from __future__ import annotations

import warnings as _warnings
from typing import IO, Callable, Dict, List, Optional, Tuple, Union

from . import _zidav

__all__ = [
    "Data",
    "MAX_OUTPUT",
    "MAX_PIECE",
    "REASONS",
    "Decoder",
    "Refused",
    "Unverified",
    "Write",
    "decode_file",
    "gunzip",
    "gzip",
    "gzip64",
    "ungzip64",
]
__version__: str = _zidav.VERSION

MAX_OUTPUT: int = _zidav.MAX_OUTPUT
# The most bytes one call of a write callable gets.
MAX_PIECE: int = _zidav.MAX_PIECE
# Reason code -> text, for every refusal.
REASONS: Dict[int, str] = dict(_zidav.REASONS)

# What the codecs read: bytes-like objects (str is taken as UTF-8 where
# said).
Data = Union[bytes, bytearray, memoryview]
# Where a Decoder hands its decoded bytes: hashlib's update, a file's write…
Write = Callable[[bytes], object]
_Result = Tuple[bool, bytes, int, str, int, List[str]]


class Refused(ValueError):
    """The input was refused: .reason (code), .text, .error (the module's
    own value: -5 for a refused header, else 0)."""

    reason: int
    text: str
    error: int

    def __init__(self, reason: int, text: str, error: int) -> None:
        super().__init__(text)
        self.reason = reason
        self.text = text
        self.error = error


class Unverified(UserWarning):
    """Accepted, but not verified or not whole."""


def _check(result: _Result) -> bytes:
    ok, out, reason, text, error, warned = result
    if not ok:
        raise Refused(reason, text, error)
    for w in warned:
        _warnings.warn(w, Unverified, stacklevel=3)
    return out


def _limit(max_output: Optional[int]) -> int:
    if max_output is None:
        return MAX_OUTPUT
    if not 0 <= max_output < 1 << 64:
        raise ValueError("max_output must be from 0 to 2**64 - 1")
    return max_output


def gzip64(data: Data) -> str:
    """Base64 text of the gzip member of data: what gzip64(text, count)
    returns in a page ("" for empty data)."""
    return _zidav.encode(data, True).decode("ascii")


def gzip(data: Data) -> bytes:
    """The gzip member of data, as the module writes it (a valid empty member
    for empty data)."""
    return _zidav.encode(data, False)


def ungzip64(text: Union[str, Data], max_output: Optional[int] = None,
             strict: bool = False) -> bytes:
    """The bytes of the gzip member or zip entry that base64 text encodes.
    Line breaks and other non-alphabet bytes are skipped; text with no base64
    symbol at all is the module's empty upload and gives b""."""
    if isinstance(text, str):
        text = text.encode("utf-8", "surrogatepass")
    r = _zidav.decode(text, True, MAX_OUTPUT if max_output is None else _limit(max_output), strict)
    return _check(r) if isinstance(r, tuple) else r


def gunzip(data: Data, max_output: Optional[int] = None, strict: bool = False) -> bytes:
    """The bytes of one gzip member, or of the first entry of a zip file."""
    r = _zidav.decode(data, False, MAX_OUTPUT if max_output is None else _limit(max_output), strict)
    return _check(r) if isinstance(r, tuple) else r


class Decoder:
    """Decodes an upload that arrives in pieces, in bounded memory.

    The decoded bytes are not verified until finish() returns without
    raising Refused. The reason of a refusal does not depend on how the
    input is cut: with base64 text, a fault of the decoded member is raised
    once the text can no longer turn out to be bad base64 (its "=", or
    finish()). feed() after an accepted finish() raises ValueError: that
    input would be lost.

    Give feed() and finish() a write callable to hold at most MAX_PIECE
    decoded bytes at a time, whatever one piece of input expands to:

        digest = hashlib.sha256()
        d = Decoder(max_output=64 << 20)
        for piece in pieces:
            d.feed(piece, digest.update)
        d.finish(digest.update)
    """

    def __init__(self, base64: bool = True, max_output: Optional[int] = None,
                 strict: bool = False) -> None:
        self._d = _zidav.Decoder(bool(base64), _limit(max_output), bool(strict))

    def feed(self, piece: Union[str, Data], write: Optional[Write] = None) -> bytes:
        """Takes the next piece of the input (bytes-like, or str as UTF-8).

        Without write, returns the bytes this piece decoded to, all at once
        (as much as the piece expands to). With write, hands them to
        write(bytes) as they are decoded, at most MAX_PIECE bytes a call,
        and returns b"". Raises Refused once the input is refused (and
        again on every later call), ValueError after an accepted finish(),
        MemoryError when no memory is left. An exception raised by write
        is raised here, and the decoder refuses all further calls with
        RuntimeError: the bytes write missed cannot be given again."""
        if isinstance(piece, str):
            piece = piece.encode("utf-8", "surrogatepass")
        return _check(self._d.feed(piece, write))

    def finish(self, write: Optional[Write] = None) -> bytes:
        """Ends the input: decodes what is left and verifies the whole.

        Returns the last decoded bytes (b"" with write, which gets them as
        feed() gives them). Returning at all means the output was accepted;
        a refusal (a bad CRC-32 or length, a cut member, and with
        strict=True what is not verified or not whole) raises Refused. What
        is accepted but not verified or whole is reported with
        warnings.warn(..., Unverified)."""
        return _check(self._d.finish(write))


def decode_file(src: IO[bytes] | IO[str], dst: IO[bytes], base64: bool = True,
                max_output: Optional[int] = None, strict: bool = False,
                piece: int = 256 * 1024) -> int:
    """Decodes the file-like src (read(n) gives bytes or str) into the
    file-like dst (write(bytes)), MAX_PIECE bytes at a time; returns the
    number of bytes written. On Refused, dst has had unverified bytes:
    write to a temporary place."""
    d = Decoder(base64, max_output, strict)
    written = [0]

    def write(out: bytes) -> None:
        dst.write(out)
        written[0] += len(out)

    while True:
        chunk = src.read(piece)
        if not chunk:
            break
        d.feed(chunk, write)
    d.finish(write)
    return written[0]
