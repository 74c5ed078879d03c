"""The server against hostile local clients, over real loopback sockets: each kind of
request is refused or survived, and a normal bump answers after it."""
import contextlib
import io
import logging
import socket
import struct
import sys
import threading
import time

import msgpack
import numpy as np
import pytest

from conftest import in_process_server
from pictures import scene
from quillon.images import MAX_SAMPLES
from quillon.logs import EscapingFormatter
from quillon.registry import PluginFunction, Registry, load_plugins
from quillon.service import builtin_functions
from quillon_client import Client, match_args
from raw_http import answer_of, bump, call_request, closed_within, exchange, request_bytes

RELEASE = threading.Event()


def hold(args, context):
    """Queued test function: keeps its (large) arguments until RELEASE is set."""
    while not RELEASE.wait(0.005):
        context.check_abort()
    return {"held": len(args.get("payload", b""))}


def registry():
    reg = Registry()
    builtin_functions(reg, time.monotonic())
    load_plugins(reg)
    reg.register(PluginFunction("hold", hold, queued=True))
    reg.register(PluginFunction("unsendable", lambda _args, _c: object()))
    reg.register(PluginFunction("sleep", lambda args, _c: time.sleep(args) or "slept"))
    return reg


LIMITS = dict(max_body_bytes=4 << 20, max_decoding_bytes=3 << 20, small_body_bytes=64 << 10,
              max_waiting_bytes=1 << 20, max_request_objects=20000)


@pytest.fixture(scope="module")
def server():
    with in_process_server(registry(), **LIMITS) as (port, _board):
        yield port


@pytest.fixture(autouse=True)
def released():
    RELEASE.clear()
    yield
    RELEASE.set()


def packed(request):
    return msgpack.packb(request, use_bin_type=True)


def nested(depth, leaf="x"):
    """depth lists around leaf, as MessagePack bytes (the packer would recurse that deep)."""
    return b"\x91" * depth + msgpack.packb(leaf)


def body_with(field, raw_value):
    """A bump request whose `field` holds the given MessagePack bytes."""
    request = call_request()
    request.pop(field, None)
    return bytes([0x80 | (len(request) + 1)]) + b"".join(
        packed(k) + packed(v) for k, v in request.items()) + packed(field) + raw_value


def error_of(port, body, **kwargs):
    status, data = exchange(port, request_bytes(body, **kwargs))
    assert status == 200, (status, data)
    answer = answer_of(data)
    assert "result" not in answer, answer
    return answer["error"]


# --- malformed bodies, wrong types, huge declared lengths, nesting --------------------
BAD_BODIES = [
    ("empty", b"", "empty"),
    ("unused type byte", b"\xc1", "not valid MessagePack"),
    ("truncated array", b"\x92\x01", "insufficient bytes"),
    ("two objects", packed(call_request()) + b"\x01", "more than one"),
    ("not a map", packed([1, 2]), "must be a MessagePack map"),
    ("list as map key", b"\x81\x91\x01\x02", "map key is a list"),
    ("array claiming 4G elements", b"\x81\xa1a\xdd\xff\xff\xff\xff", "insufficient bytes"),
    ("map claiming 4G entries", b"\xdf\xff\xff\xff\xff\x01", "insufficient bytes"),
    ("text claiming 4 GB", b"\x81\xa1a\xdb\xff\xff\xff\xff", "insufficient bytes"),
    ("bin claiming 4 GB", b"\x81\xa1a\xc6\xff\xff\xff\xff", "insufficient bytes"),
    ("65 levels in plugin_id", body_with("plugin_id", nested(65)), "nested more than 64 levels"),
    ("990 levels in plugin_id", body_with("plugin_id", nested(990)), "nested more than 64 levels"),
    ("100000 levels", nested(100000), "nested more than 64 levels"),
    ("too many objects", body_with("args", packed([None] * 30000)), "more than 20000 objects"),
    ("pixel list longer than the largest image",
     body_with("args", b"\x81\xa6pixels\xdd" + struct.pack(">I", MAX_SAMPLES + 1)),
     "longer than the largest image"),
    ("timestamp request_id", body_with("request_id", b"\xd6\xff\x00\x00\x00\x01"),
     "a timestamp at offset"),
    ("extension in args", body_with("args", b"\xc7\x02\x05ab"), "an extension of type 5"),
    ("method a number", packed(call_request(method=5)), "no 'method' text"),
    ("method not UTF-8", body_with("method", b"\xa2\xff\xfe"), "Unknown method '\ufffd\ufffd'"),
    ("request_id a list", packed(call_request(request_id=[1])), "no 'request_id' text"),
    ("function_name a map", packed(call_request(function_name={"a": 1})),
     "no 'function_name' text"),
    ("method_version text", packed(call_request(method_version="1")),
     "method_version '1' is not supported"),
    ("poll id a map", packed({"method": "get_result", "for_request_id": {"a": 1}}),
     "no 'for_request_id'"),
    ("unknown call", packed({"method": "get_result", "for_request_id": "never-sent"}),
     "No call with request id"),
    ("huge method text", packed(call_request(method="m" * 1_000_000)), "(1000000 characters)"),
]


@pytest.mark.parametrize("body, expected", [c[1:] for c in BAD_BODIES],
                         ids=[c[0] for c in BAD_BODIES])
def test_bad_bodies_get_an_error_answer_and_the_server_keeps_serving(server, body, expected):
    error = error_of(server, body)
    assert expected in error
    assert len(error) < 1000  # client texts are quoted shortened
    bump(server)


def test_nesting_up_to_the_limit_is_served(server):
    status, data = exchange(server, request_bytes(body_with("plugin_id", nested(63))))
    assert status == 200 and answer_of(data)["result"]["result"]["status"] == "ok"


def test_an_answer_that_cannot_be_encoded_is_an_error_answer(server):
    status, data = exchange(server, request_bytes(packed(call_request("unsendable"))))
    assert status == 200 and "could not be encoded" in answer_of(data)["error"]
    bump(server)


# --- headers: Content-Length, chunked, Host and Origin, methods and paths --------------
GOOD_BODY = packed(call_request())

BAD_LENGTHS = [
    ("superscript two", b"\xb2"),
    ("arabic-indic digit", "\u0663".encode()),
    ("negative", "-1"),
    ("plus sign", "+5"),
    ("hexadecimal", "0x10"),
    ("exponent", "1e3"),
    ("two numbers", "5, 5"),
    ("5000 digits", "9" * 5000),
    ("19 digits", "1" + "0" * 18),
]


@pytest.mark.parametrize("length", [c[1] for c in BAD_LENGTHS], ids=[c[0] for c in BAD_LENGTHS])
def test_content_length_of_other_than_ascii_digits_is_answered(server, length):
    status, data = exchange(server, request_bytes(GOOD_BODY, length=length))
    assert status == 200 and "Content-Length" in answer_of(data)["error"]
    bump(server)


@pytest.mark.parametrize("headers, expected", [
    ({"Content-Length": None}, "needs a Content-Length"),
    ({"Content-Length": None, "Transfer-Encoding": "chunked"},
     "Chunked request bodies are not supported"),
])
def test_bodies_without_a_length_are_refused(server, headers, expected):
    assert expected in error_of(server, b"", headers=headers)
    bump(server)


def test_conflicting_content_lengths_are_refused(server):
    raw = request_bytes(GOOD_BODY).replace(b"\r\n\r\n", b"\r\nContent-Length: 3\r\n\r\n", 1)
    status, data = exchange(server, raw)
    assert status == 200 and "conflicting Content-Length" in answer_of(data)["error"]
    bump(server)


@pytest.mark.parametrize("headers, status", [
    ({"Host": "localhost:7007"}, 200),
    ({"Host": "[::1]:7007"}, 200),
    ({"Host": "LOCALHOST"}, 200),
    ({"Host": "evil.example"}, 403),
    ({"Host": "127.0.0.1.evil.example"}, 403),
    ({"Host": "localhost.evil.example:7007"}, 403),
    ({"Host": "localhost:80x"}, 403),
    ({"Host": None}, 403),
    ({"Host": "127.0.0.1", "Origin": "http://localhost"}, 403),
    ({"Host": "127.0.0.1", "Origin": "null"}, 403),
])
def test_only_loopback_hosts_without_a_browser_origin_are_served(server, headers, status):
    got, data = exchange(server, request_bytes(GOOD_BODY, headers=headers))
    assert got == status, data
    bump(server)


@pytest.mark.parametrize("method, path, status", [
    ("GET", "/api", 405), ("PUT", "/api", 405), ("DELETE", "/api", 405), ("OPTIONS", "/api", 405),
    ("POST", "/other", 404), ("POST", "/api/../api", 404), ("BREW", "/api", 501),
])
def test_other_paths_and_methods_are_not_served(server, method, path, status):
    got, _ = exchange(server, request_bytes(b"", method=method, path=path))
    assert got == status
    bump(server)


@pytest.mark.parametrize("raw, status", [
    (request_bytes(GOOD_BODY, path="/" + "a" * 70000), 414),
    (request_bytes(GOOD_BODY, headers={"X-Long": "a" * 70000}), 431),
    (request_bytes(GOOD_BODY, headers={f"X-{i}": "1" for i in range(101)}), 431),
], ids=["long request line", "long header line", "101 headers"])
def test_oversized_request_heads_are_refused(server, raw, status):
    assert exchange(server, raw)[0] == status
    bump(server)


def test_garbage_instead_of_http_gets_400(server):
    with socket.create_connection(("127.0.0.1", server), timeout=10) as sock:
        sock.sendall(b"\x00\xff\r\n\r\n")
        reply = b"".join(iter(lambda: sock.recv(65536), b""))
    assert b"Error code: 400" in reply
    bump(server)


# --- oversized bodies and the decoding budget -----------------------------------------
def test_oversized_body_is_refused_and_the_server_keeps_serving(server):
    status, data = exchange(server, request_bytes(b"\0" * ((4 << 20) + 1)))
    assert status == 200 and "larger than the limit" in answer_of(data)["error"]
    bump(server)


@pytest.mark.parametrize("length", ["1000000000", "999999999999999999"])
def test_oversized_body_announced_with_expect_is_refused_before_it_is_sent(server, length):
    head = request_bytes(b"", headers={"Expect": "100-continue"}, length=length)
    status, data = exchange(server, head)
    assert status == 200 and "larger than the limit" in answer_of(data)["error"]
    bump(server)


@contextlib.contextmanager
def half_sent_body(port, length):
    """A connection that has sent the headers and half of a body of `length` bytes, then waits."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
        sock.sendall(request_bytes(b"\0" * (length // 2), length=str(length)))
        time.sleep(0.2)  # the server has taken the body on
        yield sock


def test_large_bodies_beyond_the_decoding_budget_are_answered_busy(server):
    with half_sent_body(server, 2 << 20):
        status, data = exchange(server, request_bytes(b"\0" * (2 << 20)))
        assert status == 200 and "busy" in answer_of(data)["error"]
        announced = request_bytes(b"", headers={"Expect": "100-continue"}, length=str(2 << 20))
        status, data = exchange(server, announced)
        assert status == 200 and "busy" in answer_of(data)["error"]
        bump(server)  # small bodies are not held back
    for _ in range(40):  # the server lets the half-sent body go once it sees the connection end
        error = error_of(server, b"\xc1" * (2 << 20))
        if "busy" not in error:
            break
        time.sleep(0.05)
    assert "not valid MessagePack" in error


def test_waiting_calls_hold_a_bounded_amount_of_arguments(server):
    client = Client(server)
    first = client.post(call_request("hold", {"payload": b"\0" * (700 << 10)}))
    assert first["status"] == "queued"
    second = client.post(call_request("hold", {"payload": b"\0" * (700 << 10)}))
    assert second["status"] == "failed" and "busy" in second["result"]["error"]
    bump(server)


# --- slow and idle connections --------------------------------------------------------
TRICKLE = request_bytes(GOOD_BODY)


@pytest.fixture
def tight_server():
    """Cap 8, headers within 0.5 s, an idle connection kept 1.5 s, bodies at 2000 bytes/s."""
    with in_process_server(registry(), max_connections=8, head_timeout_seconds=0.5,
                           connection_timeout_seconds=1.5,
                           min_body_bytes_per_second=2000) as (port, _board):
        yield port


@pytest.mark.parametrize("at_once, trickle, bound", [
    (b"", TRICKLE, 0.5),  # headers one byte at a time: the header deadline
    (b"", b"", 1.5),  # nothing at all: the idle limit
    # a trickled body: its deadline
    (request_bytes(b"\0" * 5000)[:-4000], b"\0" * 4000, 0.5 + 5000 / 2000),
], ids=["trickled headers", "idle", "trickled body"])
def test_slow_connections_are_closed_at_their_deadline(tight_server, at_once, trickle, bound):
    with socket.create_connection(("127.0.0.1", tight_server)) as sock:
        sock.sendall(at_once)
        took = closed_within(sock, bound + 3.0, trickle)
    assert took is not None and took >= bound * 0.8
    bump(tight_server)


def test_trickling_connections_beyond_the_cap_do_not_lock_out_a_bump():
    with in_process_server(registry(), max_connections=8,
                           head_timeout_seconds=30.0) as (port, _board):
        socks = [socket.create_connection(("127.0.0.1", port)) for _ in range(12)]
        try:
            for step in range(3):  # every connection keeps trickling its headers
                for sock in socks:
                    with contextlib.suppress(OSError):
                        sock.send(TRICKLE[step:step + 1])
                assert bump(port) < 1.0
        finally:
            for sock in socks:
                sock.close()


def test_connections_being_served_are_not_closed_for_room():
    with in_process_server(registry(), max_connections=2) as (port, _board):
        results = []

        def slow_call():
            results.append(exchange(port, request_bytes(packed(call_request("sleep", 0.6)))))

        callers = [threading.Thread(target=slow_call) for _ in range(2)]
        for caller in callers:
            caller.start()
        time.sleep(0.3)
        # both places are being served
        assert exchange(port, request_bytes(GOOD_BODY)) == (None, b"")
        for caller in callers:
            caller.join()
        assert [answer_of(data)["result"]["result"] for _, data in results] == ["slept", "slept"]
        bump(port)


# --- requests ids -----------------------------------------------------------------------
def test_a_reused_request_id_never_answers_new_images_with_an_old_lut(server):
    client = Client(server)
    dark, light = scene(16, 1) * 0.3, scene(16, 2)
    first = client.call_plugin("match", match_args(dark, dark), request_id="reused")
    assert "lut" in first["result"]["result"]
    again = client.post(call_request("match", match_args(dark, light), request_id="reused"))
    assert again["error"] == "request_id already used"
    retry = client.post(call_request("match", match_args(dark, dark), request_id="reused"))
    assert retry["status"] == "queued"  # the same call posted again finds its result
    assert client.call_plugin("match", match_args(dark, dark), request_id="reused") == first
    bump(server)


# --- pixel lists ------------------------------------------------------------------------
def test_pixels_as_lists_of_numbers_are_matched(server):
    pic = scene(16, 4)
    args = match_args(pic, pic)
    eight_bit = np.round(pic * 255).astype(int).ravel().tolist()
    args["params"]["ref_image"].update(bit_depth=8, pixels=eight_bit)
    args["params"]["style_image"]["pixels"] = pic.astype(float).ravel().tolist()
    assert len(Client(server).call_plugin("match", args)["result"]["result"]["lut"]) == 98304


@pytest.mark.parametrize("pixels, expected", [
    ([0.5] * 767 + ["x"], "must hold only numbers"),
    ([0.5] * 767 + [True], "must hold only numbers"),
    ([0.5] * 700, "700 samples for 16x16x3"),
])
def test_pixel_lists_that_are_no_image_are_refused(server, pixels, expected):
    args = match_args(scene(16, 1), scene(16, 1))
    args["params"]["ref_image"]["pixels"] = pixels
    answer = Client(server).post(call_request("match", args))
    assert answer["status"] == "failed" and expected in answer["result"]["error"]
    bump(server)


def test_bump_answers_while_a_large_pixel_list_is_decoded(server):
    pixels = np.random.default_rng(1).integers(0, 128, 2_500_000).tolist()
    body = packed(call_request("bump", {"pixels": pixels}))
    assert len(body) < 3 << 20
    sender = threading.Thread(target=exchange, args=(server, request_bytes(body)))
    sender.start()
    waits = []
    while sender.is_alive():
        waits.append(bump(server))
    sender.join()
    assert max(waits) < 1.0


# --- the log ------------------------------------------------------------------------------
def test_control_characters_in_logged_texts_cannot_forge_lines(server):
    out = io.StringIO()
    handler = logging.StreamHandler(out)
    handler.setFormatter(EscapingFormatter("%(levelname)s %(name)s: %(message)s"))
    logger = logging.getLogger("quillon")
    logger.addHandler(handler)
    level = logger.level
    logger.setLevel(logging.INFO)
    forged = "x\nINFO quillon: forged\r\x1b[2J\u2028"
    try:
        forging = call_request(plugin_id=forged, function_name=forged)
        exchange(server, request_bytes(packed(forging)))
        exchange(server, request_bytes(packed(call_request(method=forged))))
    finally:
        logger.removeHandler(handler)
        logger.setLevel(level)
    lines = out.getvalue().splitlines()
    assert any("x\\nINFO quillon: forged\\r\\x1b[2J\\u2028" in line for line in lines)
    assert not any(line.startswith("INFO quillon: forged") for line in lines)
    assert not any(c in out.getvalue() for c in "\r\x1b\u2028")


def test_traceback_lines_are_marked_as_the_continuation_of_their_event():
    record = logging.LogRecord("quillon", logging.ERROR, __file__, 1, "failed", None, None)
    try:
        raise ValueError("a\nERROR quillon: forged")
    except ValueError:
        record.exc_info = sys.exc_info()
    lines = EscapingFormatter("%(levelname)s %(name)s: %(message)s").format(record).splitlines()
    assert lines[0] == "ERROR quillon: failed"
    assert all(line.startswith("  | ") for line in lines[1:])
