"""The four methods of the API and the answers they give.

  call_plugin   {"function_name", "args", "method_version": 1}
                -> {"status": "done", "result": <value>} for an immediate function
                -> {"status": "queued"} for a queued one, identified by its "request_id"
  get_result    {"for_request_id"}
                -> {"status": <state>, "result": {"result": "no_result_found"}} while it runs
                -> {"status": <state>, "result": <value>} once it has finished
  get_progress  {"for_request_id"} -> {"result": {"progress": 0..100, "status": <state>}}
  abort_request {"request_id": the call's own id} -> {"result": {"status": <state>}}

A call's value is {"result": <function output>} or {"error": <text>}. A fault of the
request itself is answered with a top-level "error" instead. A request id names one
call: the same request posted again finds it, another call under a known id is
refused with "request_id already used".

A match answer therefore reads answer["result"]["result"]["result"]["lut"]: the
protocol's payload, the job's value (output or error), the plug-in's own output.
Installed effects read that path; keep every level (companion/README.md says why).
"""
from __future__ import annotations

import logging
from typing import Any

from .errors import CallError, RequestError
from .jobs import FINISHED, JobBoard, JobState, run_call
from .logs import brief, brief_repr
from .registry import CallContext, Registry

log = logging.getLogger("quillon.protocol")

METHOD_VERSION = 1
STILL_RUNNING = {"result": "no_result_found"}


Answer = dict[str, Any]


def _text_field(request: dict, key: str) -> str:
    value = request.get(key)
    if not isinstance(value, str) or not value:
        raise RequestError(f"The request has no '{key}' text")
    return value


class Dispatcher:
    def __init__(self, registry: Registry, board: JobBoard) -> None:
        self._registry = registry
        self._board = board
        self._methods = {
            "call_plugin": self._call_plugin,
            "get_result": self._get_result,
            "get_progress": self._get_progress,
            "abort_request": self._abort_request,
        }

    def answer(self, request: dict) -> Answer:
        """The answer map for a decoded request; never raises for a bad request."""
        try:
            method = request.get("method")
            if not isinstance(method, str):
                raise RequestError("The request has no 'method' text")
            handler = self._methods.get(method)
            if handler is None:
                raise RequestError(f"Unknown method '{brief(method)}'; expected one of " + ", ".join(self._methods))
            answer = handler(request)
        except RequestError as exc:
            log.warning("Refused request %s: %s", brief(request.get("request_id")), exc)
            answer = {"error": str(exc)}
        if isinstance(request.get("request_id"), str):
            answer.setdefault("request_id", request["request_id"])
        return answer

    def _call_plugin(self, request: dict) -> Answer:
        request_id = _text_field(request, "request_id")
        name = _text_field(request, "function_name")
        version = request.get("method_version", METHOD_VERSION)
        if version != METHOD_VERSION or isinstance(version, bool):
            raise RequestError(f"call_plugin method_version {brief_repr(version)} is not supported "
                               f"(supported: {METHOD_VERSION})")
        log.info("call_plugin %s, request %s, from %s %s", brief(name), brief(request_id),
                 brief(request.get("plugin_id")), brief(request.get("plugin_version")))
        try:
            function = self._registry.lookup(name)
            args = function.prepare(request.get("args")) if function.prepare else request.get("args")
            if function.queued:
                self._board.submit(request_id, function, args)
                return {"status": JobState.QUEUED.value}
        except CallError as exc:
            log.info("call_plugin %s refused: %s", brief(name), exc)
            return {"status": JobState.FAILED.value, "result": {"error": str(exc)}}
        value = run_call(function, args, CallContext())
        state = JobState.FAILED if "error" in value else JobState.DONE
        return {"status": state.value, "result": value}

    def _known_call(self, request: dict) -> tuple[JobState, int, Any]:
        call_id = _text_field(request, "for_request_id")
        snapshot = self._board.snapshot(call_id)
        if snapshot is None:
            raise RequestError(f"No call with request id '{brief(call_id)}' (unknown, or its result has expired)")
        return snapshot

    def _get_result(self, request: dict) -> Answer:
        state, _, value = self._known_call(request)
        return {"status": state.value, "result": value if state in FINISHED else STILL_RUNNING}

    def _get_progress(self, request: dict) -> Answer:
        state, progress, _ = self._known_call(request)
        return {"result": {"progress": progress, "status": state.value}}

    def _abort_request(self, request: dict) -> Answer:
        call_id = _text_field(request, "request_id")
        state = self._board.abort(call_id)
        if state is None:
            raise RequestError(f"No call with request id '{brief(call_id)}' to abort")
        log.info("Abort requested for %s (%s)", brief(call_id), state.value)
        return {"result": {"status": state.value}}
