"""The server's log: one line per event on standard output, safe to read.

Requests carry texts from unknown local clients, and some of them are logged
(function names, plug-in ids, refused values). A newline in such a text would
start a forged line in the log, and escape sequences could rewrite a terminal, so
every control character of a message is written escaped; traceback lines are
marked as the continuation of their event. Values are logged in a shortened form,
so a request of many megabytes does not become a log line of many megabytes.
"""
from __future__ import annotations

import logging
import re
import reprlib
import sys
from typing import Any, Optional, TextIO

# C0 and C1 controls, DEL and the Unicode line and paragraph separators.
_CONTROL = re.compile("[\x00-\x1f\x7f-\x9f\u2028\u2029]")
_NAMED = {"\n": "\\n", "\r": "\\r", "\t": "\\t"}
CONTINUATION = "  | "

_brief = reprlib.Repr()
_brief.maxlevel = 3
_brief.maxstring = 80
_brief.maxother = 80
_brief.maxlist = _brief.maxtuple = _brief.maxdict = _brief.maxset = 5
MAX_TEXT = 120


def escape_controls(text: str) -> str:
    def escaped(match):
        char = match.group()
        code = ord(char)
        return _NAMED.get(char) or (f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}")
    return _CONTROL.sub(escaped, text)


def brief(value: Any) -> str:
    """A short one-line form of a request's value: a text as it is, others as a short repr."""
    if isinstance(value, str):
        text = value
        if len(value) > MAX_TEXT:
            text = value[:MAX_TEXT] + f"... ({len(value)} characters)"
        return escape_controls(text)
    return brief_repr(value)


def brief_repr(value: Any) -> str:
    """A short repr of a value from a request (texts in quotes)."""
    return escape_controls(_brief.repr(value))


class EscapingFormatter(logging.Formatter):
    def formatMessage(self, record: logging.LogRecord) -> str:
        return escape_controls(super().formatMessage(record))

    def formatException(self, exc_info) -> str:
        return _continuation(super().formatException(exc_info))

    def formatStack(self, stack_info: str) -> str:
        return _continuation(super().formatStack(stack_info))


def _continuation(text):
    return "\n".join(CONTINUATION + escape_controls(line) for line in text.splitlines())


def configure_logging(stream: Optional[TextIO] = None) -> logging.Handler:
    """One line per event on standard output, which the effect points at its launcher log."""
    handler = logging.StreamHandler(stream or sys.stdout)
    handler.setFormatter(EscapingFormatter("%(asctime)s %(levelname)s %(name)s: %(message)s"))
    root = logging.getLogger()
    root.handlers[:] = [handler]
    root.setLevel(logging.INFO)
    return handler
