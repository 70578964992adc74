#!/usr/bin/env python3
"""Which ANSI code page a client's ActiveX control writes in, from the bytes it
made of PROBE (the control compresses a page's text in the machine's ANSI code
page, and a page cannot read that number itself).

The page sends, once, the control's gzip64 of PROBE; the server decodes it
(zidav.ungzip64, or `zidav ungzip64`) and calls code_page(bytes). Each
candidate code page reads the bytes back, and the one that gives back the most
of PROBE's characters is the client's: a character the code page lacks
arrives as "?" or a look-alike, which counts for none.

  zidav ungzip64 <probe.b64 | python3 code_page.py      prints e.g. cp1252
"""

import sys

# One or more characters that only some code pages hold, for each common one:
# é € ñ ő ж α ğ א ع ā ơ ก 中 あ 한
PROBE = "\u00e9\u20ac\u00f1\u0151\u0436\u03b1\u011f\u05d0\u0639\u0101\u01a1\u0e01\u4e2d\u3042\ud55c"
CANDIDATES = ("cp874", "cp932", "cp936", "cp949", "cp950", "cp1250", "cp1251", "cp1252", "cp1253",
              "cp1254", "cp1255", "cp1256", "cp1257", "cp1258")


def code_page(probe_bytes: bytes) -> str:
    """The Python codec name of the code page that wrote PROBE as probe_bytes."""
    def recovered(cp: str) -> int:
        text = probe_bytes.decode(cp, "replace")
        return sum(1 for c in PROBE if c in text)
    return max(CANDIDATES, key=recovered)  # the first of equals


if __name__ == "__main__":
    print(code_page(sys.stdin.buffer.read()))
