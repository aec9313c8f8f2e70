"""Loading the shared library, and the narrow texts and paths its C interface takes."""

import ctypes
import ctypes.util
import os
import sys
from typing import Optional

_WINDOWS = sys.platform == "win32"
LIBRARY_NAME = "QuorXmlLogger.dll" if _WINDOWS else "libQuorXmlLogger.so"
# Texts: the ANSI code page on Windows, UTF-8 elsewhere (with the bytes of undecodable
# file names carried through by surrogateescape).
_NARROW = "mbcs" if _WINDOWS else "utf-8"
_ERRORS = "strict" if _WINDOWS else "surrogateescape"

XL_ERR_NO_INSTANCE = -1
XL_ERR_CREATE_INSTANCE = -2


def _text(value) -> Optional[bytes]:
    return None if value is None else str(value).encode(_NARROW, _ERRORS)


def _path(value) -> bytes:
    """A str, bytes or os.PathLike path as the narrow bytes the library takes: the file
    system's own bytes on POSIX, the ANSI code page on Windows."""
    if _WINDOWS:
        return os.fsdecode(value).encode("mbcs")
    return os.fsencode(value)


def package_library() -> str:
    """Where the installed package keeps its own copy of the library."""
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_NAME)


def library_path(path=None) -> str:
    """The library to load: path, $QUORXMLLOGGER_LIBRARY, the package's own copy, or the
    name the system's loader searches for (a library installed with the headers)."""
    if path is not None and os.fspath(path):
        return os.fsdecode(path)
    if os.environ.get("QUORXMLLOGGER_LIBRARY"):
        return os.environ["QUORXMLLOGGER_LIBRARY"]
    own = package_library()
    if os.path.isfile(own):
        return own
    return ctypes.util.find_library("QuorXmlLogger") or own


_PROTOTYPES = {
    "InitializeLog": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]),
    "UpdateDuration": (ctypes.c_int, [ctypes.c_int]),
    "SetTempDirectory": (ctypes.c_int, [ctypes.c_char_p]),
    "AddChannel": (ctypes.c_int, [ctypes.c_char_p] * 4 + [ctypes.POINTER(ctypes.c_int)]),
    "AddAxisDiscreteInterval": (ctypes.c_int, [ctypes.c_int, ctypes.c_char_p, ctypes.c_float, ctypes.c_float]),
    "AddAxisDiscreteIntervalStr": (ctypes.c_int, [ctypes.c_int] + [ctypes.c_char_p] * 3),
    "AddSpecialZone": (ctypes.c_int, [ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_float, ctypes.c_float]),
    "AddSpecialZoneStr": (ctypes.c_int, [ctypes.c_int] + [ctypes.c_char_p] * 4),
    "AddFloatStr": (ctypes.c_int, [ctypes.c_int, ctypes.c_int, ctypes.c_char_p]),
    "AddFloat": (ctypes.c_int, [ctypes.c_int, ctypes.c_int, ctypes.c_float]),
    "AddString": (ctypes.c_int, [ctypes.c_int, ctypes.c_int, ctypes.c_char_p]),
    "FinalizeLog": (ctypes.c_int, [ctypes.c_char_p]),
    "FinalizeLogEx": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_char_p]),
    "StartLog": (ctypes.c_int, []),
    "StopLog": (ctypes.c_int, []),
    "ResetLog": (None, []),
    "GetErrorMessage": (None, [ctypes.c_int, ctypes.c_char_p, ctypes.c_uint]),
}

_loaded = {}


def bind(path: str, prototypes: dict, what: str, advice: str) -> ctypes.CDLL:
    """The shared library at path with its functions' prototypes set, loaded once."""
    if path not in _loaded:
        try:
            library = ctypes.CDLL(path)
        except OSError as error:
            raise OSError(f"cannot load the {what} library {path!r} ({error}); {advice}") from error
        for name, (restype, argtypes) in prototypes.items():
            function = getattr(library, name)
            function.restype = restype
            function.argtypes = argtypes
        _loaded[path] = library
    return _loaded[path]


def load_library(path=None) -> ctypes.CDLL:
    """The shared library (cdecl exports), found as library_path() says."""
    return bind(library_path(path), _PROTOTYPES, "QuorXmlLogger",
                "pass library=PATH or set QUORXMLLOGGER_LIBRARY, or install the package with its library")


def error_message(code: int, library: Optional[ctypes.CDLL] = None) -> str:
    """The library's own message for a result code."""
    library = library or load_library()
    buffer = ctypes.create_string_buffer(256)
    library.GetErrorMessage(code, buffer, 255)
    return buffer.value.decode("ascii", "replace")
