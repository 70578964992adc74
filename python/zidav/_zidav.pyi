# Types of the extension module that zidav/__init__.py wraps.
from typing import Callable, Dict, List, Optional, Tuple, Union

_Data = Union[bytes, bytearray, memoryview]
# (ok, output, reason, text, error, [warning texts])
_Result = Tuple[bool, bytes, int, str, int, List[str]]

VERSION: str
MAX_OUTPUT: int
MAX_PIECE: int
REASONS: Dict[int, str]

# The bytes alone when accepted without a warning.
def decode(data: _Data, base64: bool, max_output: int, strict: bool) -> Union[bytes, _Result]: ...
def encode(data: _Data, base64: bool) -> bytes: ...

class Decoder:
    def __init__(self, base64: bool, max_output: int, strict: bool) -> None: ...
    def feed(self, piece: _Data, write: Optional[Callable[[bytes], object]] = ...) -> _Result: ...
    def finish(self, write: Optional[Callable[[bytes], object]] = ...) -> _Result: ...
