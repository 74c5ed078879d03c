"""The two levels at which the server reports a failure.

A RequestError is a fault of the request itself (undecodable body, unknown method,
missing keys): the answer carries it as its top-level "error". A CallError is a fault
of one plug-in call (unknown function, bad arguments, a failing plug-in): it becomes
the "error" of the call's value, which is what the effect shows to the user.
"""


class RequestError(Exception):
    """The request cannot be served; the text goes into the answer's "error"."""


class CallError(Exception):
    """A plug-in call failed; the text goes into the call value's "error"."""


class ArgumentError(CallError):
    """A plug-in call got arguments it cannot use."""


class CallAborted(CallError):
    """The caller asked to stop the call."""

    def __init__(self) -> None:
        super().__init__("The request was aborted")
