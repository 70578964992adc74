"""A caller of every public name of zidav, for mypy --strict (see
test_types_checked_by_mypy_strict): it runs too, as a smoke test."""

import hashlib
import io
import warnings

import zidav


def main() -> None:
    text: str = zidav.gzip64(b"abc")
    member: bytes = zidav.gzip(bytearray(b"abc"))
    assert zidav.ungzip64(text) == zidav.gunzip(memoryview(member), max_output=3, strict=True)
    assert zidav.ungzip64(text.encode(), zidav.MAX_OUTPUT) == b"abc"
    limit: int = zidav.MAX_OUTPUT
    piece: int = zidav.MAX_PIECE
    reasons: dict[int, str] = zidav.REASONS
    version: str = zidav.__version__
    digest = hashlib.sha256()
    d = zidav.Decoder(base64=True, max_output=limit, strict=False)
    out: bytes = d.feed(text, digest.update) + d.feed(b"")
    out += d.finish(digest.update)
    try:
        zidav.gunzip(b"not gzip")
    except zidav.Refused as e:
        why: str = e.text
        code: int = e.reason
        error: int = e.error
        assert reasons[code] == why and error == -5
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", zidav.Unverified)
        n: int = zidav.decode_file(io.BytesIO(text.encode()), io.BytesIO(), base64=True)
    assert n == 3 and out == b"" and piece > 0 and version


if __name__ == "__main__":
    main()
