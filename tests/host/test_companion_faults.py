"""The effect against a companion that misbehaves, through tintora-host.

Every case runs the real effect library in the stand-in host against the
fake companion (tests/support/fake_companion.py) answering every
request with one of its answers: `tintora-host match` (Match Here, then the
frames) and `tintora-host render` of a project without a LUT (the frame's
wake-up call). Each case states the exit status, what the command says, a
generous time bound, and that nothing is stored; the cases whose answers are
large run under an address-space limit of 1 GiB, as a host short of memory
would. All cases run at once, so the suite lasts about as long as its
slowest case.

    TINTORA_HOST=<tintora-host> /usr/bin/python3 -m pytest test_companion_faults.py
"""
import concurrent.futures
import os
import shutil
import socket
import subprocess
import sys
import tempfile

import pytest

HOST = os.environ.get("TINTORA_HOST", "")
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from host_runs import make_installation, run_against_fake, write_png  # noqa: E402
GIB = 1 << 30

LUT_STORED = "LUT stored in"
REFRESH_UI = "(refresh UI)"  # the connection card asks for it; no other frame does
NO_CONNECTION_CARD = None   # a frame without the connection card
DID_NOT_ANSWER = "Match Here did not store a LUT: QUILLON did not answer"
INVALID_LUT = "Match Here did not store a LUT: Invalid LUT from the companion: "
UNREADABLE = "Match Here did not store a LUT: Unreadable answer from QUILLON: "

# answer, command, exit status, text the output must hold, seconds, memory limit.
# The seconds are what the product promises beyond what the same command
# takes against a healthy companion in the same run (the "lut" cases), so
# that a busy machine stretches the bound instead of failing it.
CASES = [
    ("lut", "match", 0, LUT_STORED, 0, None),
    ("lut", "render", 0, NO_CONNECTION_CARD, 0, None),
    # A companion that takes the request and never answers: the tries end
    # by their stall time-out, then the retry period ends the exchange.
    ("never", "match", 2, DID_NOT_ANSWER + " (CURL Error: Timeout was reached)", 60, None),
    ("never", "render", 0, REFRESH_UI, 25, None),
    # Slow but well within a try's bounds: nothing changes.
    ("delay:1.5", "match", 0, LUT_STORED, 30, None),
    ("delay:1.5", "render", 0, NO_CONNECTION_CARD, 15, None),
    ("status_500", "match", 2, DID_NOT_ANSWER + " (CURL HTTP Code Error: 500)", 40, None),
    ("status_500", "render", 0, REFRESH_UI, 25, None),
    ("close_mid_body", "match", 2, DID_NOT_ANSWER + " (CURL Error: Transferred a partial file)", 40, None),
    ("close_mid_body", "render", 0, REFRESH_UI, 25, None),
    ("lut_short", "match", 2, INVALID_LUT + "98303 numbers instead of 98304", 20, None),
    ("lut_long", "match", 2, INVALID_LUT + "98305 numbers instead of 98304", 20, None),
    ("lut_nan", "match", 2, INVALID_LUT + "element 7 is nan, not a finite number", 20, None),
    ("lut_inf", "match", 2, INVALID_LUT + "element 8 is inf, not a finite number", 20, None),
    ("lut_string", "match", 2, INVALID_LUT + "element 10 is '0.5', not a number", 20, None),
    ("lut_nil", "match", 2, INVALID_LUT + "element 11 is None, not a number", 20, None),
    ("lut_short", "render", 0, NO_CONNECTION_CARD, 15, None),
    # Numbers sent as float 32 are numbers: the match succeeds.
    ("lut_float32", "match", 0, LUT_STORED, 30, None),
    # Large answers: refused before decoding, or bounded while decoding.
    ("huge_declared", "match", 2, UNREADABLE + "Answer too large: more than 67108864 bytes", 45, GIB),
    ("huge_undeclared", "match", 2, UNREADABLE + "Answer too large: more than 67108864 bytes", 45, GIB),
    ("many_nils", "match", 2, UNREADABLE + "answer too large to decode", 45, GIB),
    ("huge_undeclared", "render", 0, NO_CONNECTION_CARD, 45, GIB),
    ("many_nils", "render", 0, NO_CONNECTION_CARD, 45, GIB),
]


def case_id(case):
    return "%s-%s" % (case[1], case[0].replace(":", "_"))


def run_case(case):
    """Runs one case in a folder of its own; what happened, for the asserts."""
    answer, command, _, _, _, memory = case
    folder = tempfile.mkdtemp(prefix="tintora-fault-")
    try:
        env = make_installation(folder)
        os.makedirs(os.path.join(folder, "out"))
        reference, style = os.path.join(folder, "reference.png"), os.path.join(folder, "style.png")
        write_png(reference, 37, 23, lambda x, y: (7 * x % 256, 11 * y % 256, (x * y) % 256))
        write_png(style, 29, 31, lambda x, y: (200, (5 * x + 3 * y) % 256, 40 + y))
        project = os.path.join(folder, "project.tintora")
        if command == "render":
            subprocess.run([HOST, "create", project, "--image", reference, "--style-image", style],
                           env=env, check=True, stdout=subprocess.DEVNULL)
            argv = [HOST, "render", project, "--out", os.path.join(folder, "out", "frame.png")]
        else:
            argv = [HOST, "match", "--reference", reference, "--style", style, "--out", os.path.join(folder, "out")]
        project_before = open(project, "rb").read() if command == "render" else None
        run, seconds = run_against_fake(argv, env, folder, answer, memory)
        result = {"status": run.returncode, "output": run.stdout, "seconds": seconds,
                  "outputs": sorted(os.listdir(os.path.join(folder, "out")))}
        if command == "render":
            result["project_unchanged"] = open(project, "rb").read() == project_before
            info = subprocess.run([HOST, "info", project], env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True)
            result["info_status"], result["info"] = info.returncode, info.stdout
        return result
    finally:
        shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture(scope="module")
def outcomes():
    if not HOST or not os.path.exists(HOST):
        pytest.skip("TINTORA_HOST names no tintora-host")
    # The healthy cases first, so that they measure the machine as busy as
    # the others find it; then the slowest, so that they overlap.
    ordered = sorted(CASES, key=lambda case: (case[0] != "lut", -case[4]))
    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        futures = {case_id(case): pool.submit(run_case, case) for case in ordered}
        return {name: future.result() for name, future in futures.items()}


@pytest.mark.parametrize("case", CASES, ids=case_id)
def test_the_effect_survives_the_companion(outcomes, case):
    answer, command, status, text, bound, _ = case
    outcome = outcomes[case_id(case)]
    assert outcome["status"] == status, outcome["output"]
    if text is NO_CONNECTION_CARD:
        assert "Smart frame at 8 bits" in outcome["output"] and REFRESH_UI not in outcome["output"], outcome["output"]
    else:
        assert text in outcome["output"], outcome["output"]
    healthy = outcomes[case_id(("lut", command))]["seconds"]
    assert outcome["seconds"] <= bound + 2 * healthy, "took %.1f s; a healthy companion %.1f s" % (
        outcome["seconds"], healthy)
    if command == "match" and status != 0:
        assert outcome["outputs"] == [], "a failed match wrote " + repr(outcome["outputs"])
        if answer.startswith("lut"):
            assert "did not answer" not in outcome["output"], outcome["output"]
    if command == "render":
        # Render stores nothing: the project file is as it was and still opens
        # with no LUT and no error text.
        assert outcome["project_unchanged"]
        assert outcome["info_status"] == 0, outcome["info"]
        assert 'LUT-valid 0, black frame 0, error ""' in outcome["info"], outcome["info"]
        assert outcome["outputs"] == ["frame.png"]
