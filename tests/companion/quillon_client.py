"""A test client that speaks the companion protocol the way the effect's client does:
the envelope keys on every request, MessagePack over HTTP POST /api, queued calls
polled with "get_result" at least 10 ms apart."""
import http.client
import time
import uuid

import msgpack
import numpy as np

LUT_NUMBERS = 32 * 32 * 32 * 3


class Client:
    def __init__(self, port, host="127.0.0.1"):
        self.port = port
        self.connection = http.client.HTTPConnection(host, port, timeout=30)

    def close(self):
        self.connection.close()

    def post_raw(self, body, headers=None):
        """(status, headers, body bytes) of one POST /api."""
        all_headers = {"Content-Type": "application/x-msgpack", "Host": f"127.0.0.1:{self.port}"}
        all_headers.update(headers or {})
        self.connection.request("POST", "/api", body=body, headers=all_headers)
        response = self.connection.getresponse()
        data = response.read()
        if response.getheader("Connection", "").lower() == "close":
            self.connection.close()
        return response.status, response, data

    def post(self, request, envelope=True):
        if envelope:
            request = dict(request)
            request.setdefault("request_id", str(uuid.uuid4()))
            request.update(plugin_id="Tintora", plugin_version="1.4.5", qln_lib_version="4.6")
        status, _, data = self.post_raw(msgpack.packb(request, use_bin_type=True))
        assert status == 200, data
        return msgpack.unpackb(data, raw=False)

    def call_plugin(self, function_name, args=None, request_id=None, timeout=30.0):
        """The call's value, as the effect's call_plugin returns it (answer["result"])."""
        request_id = request_id or str(uuid.uuid4())
        first = self.post({"method": "call_plugin", "method_version": 1, "function_name": function_name,
                           "args": args, "request_id": request_id})
        assert not first.get("error"), first
        if "result" in first:
            return first["result"]
        assert first.get("status") == "queued", first
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            answer = self.post({"method": "get_result", "for_request_id": request_id})
            assert not answer.get("error"), answer
            result = answer.get("result")
            if "result" in answer and not (isinstance(result, dict) and result.get("result") == "no_result_found"):
                return result
            time.sleep(0.01)
        raise TimeoutError(f"no result for {request_id}")


def image_dict(pixels):
    """The image dictionary the effect sends for a (h, w, 3) float picture."""
    pixels = np.ascontiguousarray(pixels, dtype="<f4")
    h, w, c = pixels.shape
    return {"QLN_Dict_Type": "Image", "width": w, "height": h, "channels": c, "bit_depth": 16,
            "pix_aspect_ratio": 1.0, "rowbytes": w * c * 4, "downsample": 1.0, "pixels": pixels.tobytes()}


def match_args(ref, style):
    return {"instance_id": "0f3c2d1e-aaaa-4bbb-8ccc-123456789abc",
            "params": {"ref_image": image_dict(ref), "style_image": image_dict(style)}}


def lut_from_value(value):
    """The (32, 32, 32, 3) [b][g][r] LUT the effect reads from a match value."""
    lut = value["result"]["result"]["lut"]
    assert isinstance(lut, list) and len(lut) == LUT_NUMBERS
    return np.asarray(lut, dtype=np.float64).reshape(32, 32, 32, 3)
