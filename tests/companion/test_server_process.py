"""The server as the effect starts it: the installation's executable, -I -u -c, launcher()."""
import os
import signal

import numpy as np
import pytest

from conftest import start_server_process, wait_for_port
from pictures import identity_lut, scene
from quillon_client import Client, lut_from_value, match_args


@pytest.fixture
def running(port, tmp_path):
    pid_file = tmp_path / "server.pid"
    process = start_server_process(port, pid_file)
    try:
        wait_for_port(port, process, pid_file)
        yield process, pid_file
    finally:
        if process.poll() is None:
            process.kill()
        process.wait(10)
        process.stdout.close()


def test_launched_server_answers_bump_and_match(running, port):
    process, pid_file = running
    assert pid_file.read_text().strip() == str(process.pid)
    client = Client(port)
    assert client.call_plugin("bump")["result"]["status"] == "ok"
    pic = scene(256, 11)
    lut = lut_from_value(client.call_plugin("match", match_args(pic, pic)))
    assert np.abs(lut - identity_lut()).max() < 0.02


def test_second_start_on_a_taken_port_exits_0_and_the_first_keeps_serving(running, port, tmp_path):
    second = start_server_process(port, tmp_path / "second.pid")
    output, _ = second.communicate(timeout=20)
    assert second.returncode == 0
    assert b"already in use" in output
    assert not (tmp_path / "second.pid").exists()
    assert Client(port).call_plugin("bump")["result"]["status"] == "ok"


def test_sigterm_stops_the_server_and_removes_its_pid_file(running):
    process, pid_file = running
    os.kill(process.pid, signal.SIGTERM)
    assert process.wait(10) == 0
    assert not pid_file.exists()


def test_python_path_of_the_user_does_not_reach_the_isolated_server(port, tmp_path):
    """A 'quillon' package on PYTHONPATH must not shadow the installation's own."""
    fake = tmp_path / "fake" / "quillon"
    fake.mkdir(parents=True)
    (fake / "__init__.py").write_text("raise SystemExit('wrong package imported')\n")
    process = start_server_process(port, tmp_path / "s.pid", PYTHONPATH=str(tmp_path / "fake"))
    try:
        wait_for_port(port, process)
        assert Client(port).call_plugin("bump")["result"]["status"] == "ok"
    finally:
        process.terminate()
        process.wait(10)
        process.stdout.close()
