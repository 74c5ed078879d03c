"""The Match Here answers: what the effect's tests and the stand-in host's
fault suite see from the companion.

Without a fixed answer, the plug-in function "match" answers by the
"instance_id" of its arguments (each Match Here test names its case in the
instance's sequence data); any other id, and any other call, gets "lut".
With a fixed answer (the fault suite: the effect's own random instance id
cannot choose), every request gets it.

Answers that carry a value ("result" of the call):

  lut            at once: result/result/lut holds 98,304 numbers
  lut_queued     the same after the call was queued and polled twice
  lut_float32    the same numbers, every float sent as MessagePack float 32
  lut_short      98,303 numbers (one short)
  lut_long       98,305 numbers
  lut_nan        element 7 is NaN
  lut_inf        element 8 is infinity
  lut_huge       element 9 is 1e300 (no 32-bit float)
  lut_string     element 10 is the text "0.5"
  lut_nil        element 11 is nil
  lut_bytes      the LUT as a byte string
  lut_dict       the LUT as a map
  answer_error   the call's value carries "error": "style image is empty"
  answer_error_300   the same with a 300-character text
  outer_error    result holds "error": "outer failed" and no LUT
  inner_error    result/result holds "error": "inner failed" and no LUT
  empty_then_outer   an empty "error" at the top, "outer text" one level down
  no_result      the value is a map without "result"
  wire_error     the answer itself carries "error": "plugin crashed"

Answers that misbehave on the wire (every request, polls included):

  never          reads the request and never answers
  delay:S        answers "lut" after S seconds (a decimal number)
  status_500     HTTP 500 with a small body
  close_mid_body declares the whole "lut" answer, sends half, closes
  many_nils      an 8 MiB body (below the size limit): an array of nils
  huge_declared  declares a 100 MB body (an array of nils) and sends it
  huge_undeclared  the same 100 MB without a length, ended by closing

LUT element k is 1 or 0 (an integer) when k is a multiple of 5, else the
float (k % 1000) / 1000.
"""

import math
import time

import msgpack

LUT_SIZE = 32 * 32 * 32 * 3
MIB = 1 << 20


def lut(count):
    return [(k // 5) % 2 if k % 5 == 0 else (k % 1000) / 1000.0 for k in range(count)]


def lut_with(index, element):
    numbers = lut(LUT_SIZE)
    numbers[index] = element
    return numbers


def with_lut(value):
    return {"result": {"result": {"lut": value, "lut_size": 32}}}


class Value:
    """Answers the call with {"result": value}; queued calls are polled."""

    def __init__(self, make, queued=False, single_floats=False):
        self.make, self.queued, self.single_floats = make, queued, single_floats

    def call(self, calls, request):
        if self.queued:
            with calls.lock:
                calls.queued[request["request_id"]] = [0, self]
            return {"status": "queued"}
        return {"result": self.make()}

    def respond(self, handler, calls, request):
        answer = answer_for(calls, request, self)
        handler.send_body(200, msgpack.packb(answer, use_bin_type=True, use_single_float=self.single_floats))


class WireError(Value):
    def call(self, calls, request):
        return {"error": "plugin crashed"}


class Never:
    def respond(self, handler, calls, request):
        while True:
            time.sleep(3600)


class Delay:
    def __init__(self, seconds):
        self.seconds = seconds

    def respond(self, handler, calls, request):
        time.sleep(self.seconds)
        ANSWERS["lut"].respond(handler, calls, request)


class Status500:
    def respond(self, handler, calls, request):
        handler.send_body(500, msgpack.packb({"error": "internal error"}))


class CloseMidBody:
    def respond(self, handler, calls, request):
        body = msgpack.packb(answer_for(calls, request, ANSWERS["lut"]), use_bin_type=True)
        handler.send_head(200, len(body))
        handler.wfile.write(body[: len(body) // 2])
        handler.wfile.flush()
        handler.close_connection = True


class Nils:
    def __init__(self, size, declared):
        self.size, self.declared = size, declared

    def respond(self, handler, calls, request):
        handler.send_nils(self.size, self.declared)


ANSWERS = {
    "lut": Value(lambda: with_lut(lut(LUT_SIZE))),
    "lut_queued": Value(lambda: with_lut(lut(LUT_SIZE)), queued=True),
    "lut_float32": Value(lambda: with_lut(lut(LUT_SIZE)), single_floats=True),
    "lut_short": Value(lambda: with_lut(lut(LUT_SIZE - 1))),
    "lut_long": Value(lambda: with_lut(lut(LUT_SIZE + 1))),
    "lut_nan": Value(lambda: with_lut(lut_with(7, math.nan))),
    "lut_inf": Value(lambda: with_lut(lut_with(8, math.inf))),
    "lut_huge": Value(lambda: with_lut(lut_with(9, 1e300))),
    "lut_string": Value(lambda: with_lut(lut_with(10, "0.5"))),
    "lut_nil": Value(lambda: with_lut(lut_with(11, None))),
    "lut_bytes": Value(lambda: with_lut(b"\x00" * 16)),
    "lut_dict": Value(lambda: with_lut({"r": 1})),
    "answer_error": Value(lambda: {"error": "style image is empty"}),
    "answer_error_300": Value(lambda: {"error": "".join(chr(ord("a") + i % 26) for i in range(300))}),
    "outer_error": Value(lambda: {"result": {"error": "outer failed"}}),
    "inner_error": Value(lambda: {"result": {"result": {"error": "inner failed"}}}),
    "empty_then_outer": Value(lambda: {"error": "", "result": {"error": "outer text", "result": {}}}),
    "no_result": Value(lambda: {"note": "nothing here"}),
    "wire_error": WireError(None),
    "never": Never(),
    "status_500": Status500(),
    "close_mid_body": CloseMidBody(),
    "many_nils": Nils(8 * MIB, declared=True),
    "huge_declared": Nils(100 * 1000 * 1000, declared=True),
    "huge_undeclared": Nils(100 * 1000 * 1000, declared=False),
}


def answer_named(name):
    """The answer called `name` in the table, or "delay:S"; KeyError for none."""
    if name.startswith("delay:"):
        return Delay(float(name.split(":", 1)[1]))
    if name not in ANSWERS:
        raise KeyError("no match answer %r" % name)
    return ANSWERS[name]


def answer_for(calls, request, answer):
    """The protocol's answer to `request` when calls are answered by `answer`."""
    method = request.get("method")
    if method == "call_plugin":
        return answer.call(calls, request)
    if method == "get_result":
        with calls.lock:
            entry = calls.queued.get(request.get("for_request_id"))
            if entry is None:
                return {"error": "unknown request id"}
            entry[0] += 1
            if entry[0] < 2:
                return {"result": {"result": "no_result_found"}}
            return {"result": entry[1].make()}
    return {"error": "unexpected method %r" % method}


class MatchAnswers:
    """The answer table, with or without one answer fixed for every request."""

    def __init__(self, fixed_name=None):
        self.fixed = answer_named(fixed_name) if fixed_name else None

    def chosen(self, request):
        if self.fixed is not None:
            return self.fixed
        if request.get("method") == "call_plugin" and request.get("function_name") == "match":
            return ANSWERS.get((request.get("args") or {}).get("instance_id", ""), ANSWERS["lut"])
        return ANSWERS["lut"]

    def respond(self, handler, calls, request):
        self.chosen(request).respond(handler, calls, request)
