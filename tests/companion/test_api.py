"""The API over real loopback HTTP: immediate and queued calls, polling, progress,
abort, and the errors of each level (request, call, plug-in). Refusals at the HTTP
level and hostile requests are in test_hostile."""
import collections
import threading
import time

import msgpack
import numpy as np
import pytest

from conftest import in_process_server
from pictures import scene
from quillon.registry import PluginFunction, Registry, load_plugins
from quillon.service import builtin_functions
from quillon_client import Client, image_dict, match_args

GATES = collections.defaultdict(threading.Event)


def gated(args, context):
    """Queued test function: reports 40 %, then waits until its test opens the gate args["gate"]."""
    context.report_progress(0.4)
    gate = GATES[args["gate"]]
    while not gate.wait(0.005):
        context.check_abort()
    return {"echo": args}


def explode(_args, _context):
    raise RuntimeError("boom")


def registry():
    reg = Registry()
    builtin_functions(reg, time.monotonic())
    load_plugins(reg)
    reg.register(PluginFunction("gated", gated, queued=True))
    reg.register(PluginFunction("explode", explode))
    reg.register(PluginFunction("explode_later", explode, queued=True))
    return reg


@pytest.fixture(scope="module")
def server():
    with in_process_server(registry(), max_body_bytes=4 << 20, max_waiting_calls=3) as (port, board):
        yield port, board


@pytest.fixture
def client(server, request):
    c = Client(server[0])
    yield c
    for gate in GATES.values():  # let whatever a test left queued finish
        gate.set()
    c.close()


def gate_of(request):
    return {"gate": request.node.name}


def open_gate(request):
    GATES[request.node.name].set()


def wait_state(client, request_id, state):
    for _ in range(500):
        answer = client.post({"method": "get_progress", "for_request_id": request_id})
        if answer["result"]["status"] == state:
            return answer
        time.sleep(0.01)
    raise AssertionError(f"{request_id} never reached {state}: {answer}")


def test_bump_answers_at_once_with_the_request_id(client):
    answer = client.post({"method": "call_plugin", "method_version": 1, "function_name": "bump",
                          "args": None, "request_id": "bump-1"})
    assert answer["request_id"] == "bump-1"
    assert answer["result"]["result"]["status"] == "ok"


def queue_gated(client, request, request_id):
    answer = client.post({"method": "call_plugin", "function_name": "gated", "args": gate_of(request),
                          "request_id": request_id})
    return answer


def test_queued_call_is_polled_until_its_value_arrives(client, request):
    assert queue_gated(client, request, "q1") == {"status": "queued", "request_id": "q1"}
    still = client.post({"method": "get_result", "for_request_id": "q1"})
    assert still["result"] == {"result": "no_result_found"}
    assert wait_state(client, "q1", "running")["result"]["progress"] == 40
    open_gate(request)
    assert client.call_plugin("gated", gate_of(request), request_id="q1") == {"result": {"echo": gate_of(request)}}
    assert client.post({"method": "get_progress", "for_request_id": "q1"})["result"] == {
        "progress": 100, "status": "done"}


def test_repeated_post_of_a_call_does_not_run_it_twice(client, request):
    for _ in range(2):
        assert queue_gated(client, request, "dup")["status"] == "queued"
    wait_state(client, "dup", "running")
    open_gate(request)
    wait_state(client, "dup", "done")
    assert queue_gated(client, request, "dup")["status"] == "queued"  # still the finished call
    assert client.post({"method": "get_result", "for_request_id": "dup"})["status"] == "done"


@pytest.mark.parametrize("abort_while", ["running", "queued"])
def test_abort_stops_a_call_and_its_poll_reports_it(client, request, abort_while):
    blocker = f"blocker-{abort_while}"
    queue_gated(client, request, blocker)
    wait_state(client, blocker, "running")
    target = blocker
    if abort_while == "queued":
        target = "behind"
        queue_gated(client, request, target)
    client.post({"method": "abort_request", "request_id": target})
    wait_state(client, target, "aborted")
    answer = client.post({"method": "get_result", "for_request_id": target})
    assert answer["status"] == "aborted" and answer["result"] == {"error": "The request was aborted"}


def test_full_queue_refuses_further_calls_with_a_readable_error(client, request):
    queue_gated(client, request, "busy-0")
    wait_state(client, "busy-0", "running")
    for i in range(1, 4):
        assert queue_gated(client, request, f"busy-{i}")["status"] == "queued"
    refused = queue_gated(client, request, "busy-4")
    assert refused["status"] == "failed" and "busy" in refused["result"]["error"]
    open_gate(request)
    wait_state(client, "busy-3", "done")


GOOD = {"method": "call_plugin", "method_version": 1, "function_name": "bump", "args": None, "request_id": "r"}


@pytest.mark.parametrize("body, expected", [
    (b"", "empty"),
    (b"\xc1", "not valid MessagePack"),
    (b"\x92\x01", "not valid MessagePack"),  # truncated array
    (msgpack.packb(GOOD) + b"\x01", "more than one"),
    (msgpack.packb([1, 2]), "must be a MessagePack map"),
    (msgpack.packb({k: v for k, v in GOOD.items() if k != "method"}), "no 'method'"),
    (msgpack.packb(dict(GOOD, method="launch_missiles")), "Unknown method 'launch_missiles'"),
    (msgpack.packb({k: v for k, v in GOOD.items() if k != "function_name"}), "no 'function_name'"),
    (msgpack.packb({k: v for k, v in GOOD.items() if k != "request_id"}), "no 'request_id'"),
    (msgpack.packb(dict(GOOD, method_version=2)), "method_version 2"),
    (msgpack.packb({"method": "get_result", "request_id": "p"}), "no 'for_request_id'"),
    (msgpack.packb({"method": "get_result", "for_request_id": "never-sent"}), "No call with request id 'never-sent'"),
    (msgpack.packb({"method": "get_progress", "for_request_id": 5}), "no 'for_request_id'"),
    (msgpack.packb({"method": "abort_request", "request_id": "never-sent"}), "No call"),
])
def test_faulty_requests_get_status_200_and_an_error_text(client, body, expected):
    status, _, data = client.post_raw(body)
    assert status == 200
    answer = msgpack.unpackb(data, raw=False)
    assert expected in answer["error"]
    assert "result" not in answer


def test_call_faults_are_the_value_error_that_the_effect_shows(client):
    missing = client.call_plugin("no_such_function")
    assert "Plugin function 'no_such_function' not found" in missing["error"]
    assert "boom" in client.call_plugin("explode")["error"]
    assert "RuntimeError: boom" in client.call_plugin("explode_later")["error"]
    assert client.call_plugin("bump")["result"]["status"] == "ok"  # still serving


def _image_mutations():
    good = match_args(scene(16, 1), scene(16, 2))

    def changed(path, value):
        args = msgpack.unpackb(msgpack.packb(good), raw=False)
        target = args
        for key in path[:-1]:
            target = target[key]
        if value is KeyError:
            del target[path[-1]]
        else:
            target[path[-1]] = value
        return args

    ref = ("params", "ref_image")
    return [
        (None, "map of arguments"),
        (changed(("params",), KeyError), "'params' is missing"),
        (changed(ref, "picture"), "ref_image is missing or is not an image"),
        (changed(("params", "style_image"), KeyError), "style_image is missing"),
        (changed(ref + ("width",), 17), "expected 816"),
        (changed(ref + ("pixels",), b"\0" * 7), "multiple of 4"),
        (changed(ref + ("pixels",), "abc"), "'pixels' must be binary"),
        (changed(ref + ("channels",), 2), "2 channels"),
        (changed(ref + ("height",), "16"), "'height' must be an integer"),
        (changed(ref + ("width",), 0), "outside"),
        (changed(ref, image_dict(scene(4, 1))), "too small"),
    ]


@pytest.mark.parametrize("args, expected", _image_mutations())
def test_bad_match_arguments_are_refused_in_the_first_answer(client, args, expected):
    answer = client.post({"method": "call_plugin", "method_version": 1, "function_name": "match", "args": args})
    assert answer["status"] == "failed"
    assert expected in answer["result"]["error"]


def test_match_runs_queued_and_answers_a_lut(client):
    pic = scene(64, 3)
    value = client.call_plugin("match", match_args(pic, pic))
    lut = value["result"]["result"]["lut"]
    assert len(lut) == 98304 and all(isinstance(x, float) for x in lut[:10])


def test_float_samples_travel_as_little_endian_bin(client):
    """A match with an 8-bit image and a float image both work (bit depth picks the form)."""
    pic = scene(32, 5)
    args = match_args(pic, pic)
    ref = args["params"]["ref_image"]
    ref.update(bit_depth=8, pixels=np.round(pic * 255).astype(np.uint8).tobytes())
    assert len(client.call_plugin("match", args)["result"]["result"]["lut"]) == 98304
