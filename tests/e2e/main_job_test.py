"""End to end: the main job's match with the real companion server, started
by the effect itself on a free loopback port.

    /usr/bin/python3 main_job_test.py TINTORA_HOST COMPANION_ROOT SCRIPTS_FOLDER

Makes the pictures, runs `tintora-host match` with the effect's client and
the server it launches pointed at a port nobody uses, checks the graded
frame (closer to the style than the reference), the .cube (32,772 lines)
and the panel picture, and stops the server the effect started. Temporary
folder, logs and pid file are the test's own.
"""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop_server(pid_file):
    """Stops the server the effect started, by the pid its pid file names."""
    deadline = time.monotonic() + 5
    while not os.path.exists(pid_file) and time.monotonic() < deadline:
        time.sleep(0.1)
    if not os.path.exists(pid_file):
        return
    with open(pid_file) as f:
        pid = int(f.read().split()[0])
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass


def main(tintora_host, companion_root, scripts):
    work = tempfile.mkdtemp(prefix="tintora-e2e-")
    port = free_port()
    env = dict(os.environ)
    env.update({
        "TINTORA_COMPANION_PORT": str(port),  # the effect's client
        "QUILLON_PORT": str(port),            # the server the effect launches
        "ORVEL_INSTALL_PATH": companion_root,
        "LOCALAPPDATA": os.path.join(work, "log"),
        "TMPDIR": work,                       # launcher log and pid file
    })
    pictures = os.path.join(work, "pictures")
    results = os.path.join(work, "results")
    subprocess.run([sys.executable, os.path.join(scripts, "main-job-pictures.py"), pictures], check=True)
    pid_file = os.path.join(work, "Orvel", f"QUILLON Server {port}.pid")
    try:
        run = subprocess.run(
            [tintora_host, "match", "--reference", os.path.join(pictures, "reference.png"),
             "--style", os.path.join(pictures, "style.png"), "--out", results, "--intensity", "100"],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
        print(run.stdout)
        if run.returncode != 0:
            log = os.path.join(work, "Orvel", "Logs", "launcher.log")
            if os.path.exists(log):
                print("--- launcher.log ---\n" + open(log).read())
            print(f"tintora-host match failed with {run.returncode}")
            return 1
        if "Launching Server" not in run.stdout:
            print("the effect did not start the companion server itself")
            return 1
    finally:
        stop_server(pid_file)
    check = subprocess.run([sys.executable, os.path.join(scripts, "main-job-check.py"), results, pictures])
    return check.returncode


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
