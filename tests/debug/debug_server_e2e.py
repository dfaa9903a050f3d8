#!/usr/bin/env python3
"""End to end: `vantrelix --headless --debug-port N` in a scratch working directory, checked by the
project's debug client (tools/debug_client.py --check --quit). The test BIOS's run is short, so
PSX_EXIT_HALT=1 makes its end a halt that keeps the server answering; the process must answer
every request and end with status 0 on quit.

    debug_server_e2e.py <vantrelix> <debug_client.py>

The port is one the system had free a moment ago; a bind that loses the race is retried on another.
"""
import os
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(vantrelix, work):
    """Starts vantrelix with a debug server; returns (process, port, output path) once it listens."""
    for attempt in range(5):
        port = free_port()
        out_path = os.path.join(work, "out%d.txt" % attempt)
        out = open(out_path, "wb")
        env = dict(os.environ, PSX_EXIT_HALT="1")
        proc = subprocess.Popen([vantrelix, "--headless", "--debug-port", str(port)], cwd=work, env=env,
                                stdout=out, stderr=subprocess.STDOUT)
        out.close()
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            text = open(out_path, "rb").read().decode("utf-8", "replace")
            if "LISTENING on 127.0.0.1:%d" % port in text:
                return proc, port, out_path
            if "bind(%d) FAILED" % port in text or proc.poll() is not None:
                break
            time.sleep(0.02)
        proc.kill()
        proc.wait()
    sys.exit("vantrelix never listened; last output:\n" + open(out_path, "rb").read().decode("utf-8", "replace"))


def main():
    vantrelix, client = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="vx-debug-e2e-") as work:
        proc, port, out_path = start(vantrelix, work)
        try:
            check = subprocess.run([sys.executable, client, "--port", str(port), "--check", "--quit"],
                                   capture_output=True, text=True, timeout=240)
            print(check.stdout, end="")
            print(check.stderr, end="", file=sys.stderr)
            status = proc.wait(timeout=30)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        output = open(out_path, "rb").read().decode("utf-8", "replace")
        failures = []
        if check.returncode != 0:
            failures.append("the debug client's checks failed")
        if status != 0:
            failures.append("vantrelix ended with status %s after quit" % status)
        if "TCP debug server stays live on port %d" % port not in output:
            failures.append("the halted run did not keep the server")
        for f in failures:
            print("FAIL: " + f)
        if failures:
            print("vantrelix output:\n" + output)
            return 1
        return 0


if __name__ == "__main__":
    sys.exit(main())
