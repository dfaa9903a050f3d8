#!/usr/bin/env python3
"""End to end: `vantrelix --debug-port N` in a scratch working directory, checked by the project's
debug client (tools/debug_client.py --check --quit), once headless and once windowed (SDL's
offscreen video driver, the software renderer). The executable is installed in the scratch folder
with the shipped BIOS beside it and no game.toml, so the test BIOS finds no disc and runs the short
program in its ROM; PSX_EXIT_HALT=1 makes its end a halt that keeps the server answering; the
process must answer every request and end with status 0 on quit. The client writes only into its
own folder: one named with --out-dir (headless: the pictures there must decode) or one it makes in
the working directory and removes (windowed): nothing else in the working directory may change but
the runtime's own reports. A halted run must end with status 0 at its first SIGTERM.

    debug_server_e2e.py <vantrelix> <debug_client.py>

The port is one the system had free a moment ago; a bind that loses the race is retried on another.
"""
import contextlib
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def install(vantrelix, work):
    """The executable and the shipped BIOS beside it in work/app (a hard link where possible)."""
    app = os.path.join(work, "app")
    os.makedirs(os.path.join(app, "bios"))
    exe = os.path.join(app, "vantrelix")
    try:
        os.link(vantrelix, exe)
    except OSError:
        shutil.copy2(vantrelix, exe)
    shutil.copy(os.path.join(os.path.dirname(vantrelix), "bios", "openbios.bin"), os.path.join(app, "bios"))
    return exe


HEADLESS = (["--headless"], {})
WINDOWED = (["--renderer", "software"], {"SDL_VIDEODRIVER": "offscreen"})


def start(vantrelix, work, kind=HEADLESS):
    """Starts vantrelix with a debug server; returns (process, port, output path) once it listens.
    The output goes beside the working directory, which holds only what the run itself writes."""
    args, extra_env = kind
    for attempt in range(5):
        port = free_port()
        out_path = os.path.join(os.path.dirname(work), "out%d.txt" % attempt)
        out = open(out_path, "wb")
        env = dict(os.environ, PSX_EXIT_HALT="1", **extra_env)
        proc = subprocess.Popen([vantrelix] + args + ["--debug-port", str(port)], cwd=work, env=env,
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


@contextlib.contextmanager
def running(vantrelix, work, kind=HEADLESS):
    """start(), with the process killed if it is still running when the block ends."""
    proc, port, out_path = start(vantrelix, work, kind)
    try:
        yield proc, port, out_path
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def output_of(out_path):
    return open(out_path, "rb").read().decode("utf-8", "replace")


def png_decodes(path):
    """True when the file is a PNG whose IDAT data inflates to exactly its RGB rows."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return False
    pos, width, height, idat = 8, 0, 0, b""
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour != 2:
                return False
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    try:
        return width > 0 and len(zlib.decompress(idat)) == height * (width * 3 + 1)
    except zlib.error:
        return False


def wait_for_output(proc, out_path, text):
    """True once `text` is in the output; False when the process ended first."""
    while proc.poll() is None:
        if text in output_of(out_path):
            return True
        time.sleep(0.02)
    return text in output_of(out_path)


def one_sigterm_ends_a_halted_run(vantrelix, work):
    """A halted run has no next frame: the first SIGTERM must end it, with status 0. Returns the
    failures."""
    with running(vantrelix, work) as (proc, port, out_path):
        if not wait_for_output(proc, out_path, "TCP debug server stays live on port %d" % port):
            return ["the run ended before it halted"]
        proc.send_signal(signal.SIGTERM)
        try:
            status = proc.wait(timeout=120)  # a guard against a hang, not a measure
        except subprocess.TimeoutExpired:
            return ["one SIGTERM did not end the halted run"]
    output = output_of(out_path)
    failures = []
    if status != 0:
        failures.append("the halted run ended with status %s after SIGTERM" % status)
    if "stop requested" not in output:
        failures.append("the stop request was not acknowledged")
    return failures


# What the runtime writes into its working directory by itself while it runs and ends.
def runtime_own(name):
    return name.startswith("psx_freeze_") or name in ("psx_last_run_report.json", "psx_cps_exit_trace.json")


def listing(folder):
    """Every path below `folder`, relative to it."""
    found = set()
    for top, dirs, files in os.walk(folder):
        for name in dirs + files:
            found.add(os.path.relpath(os.path.join(top, name), folder))
    return found


def checked_run(vantrelix, scratch, kind, out_dir):
    """One run in scratch/work checked by the client (with --out-dir `out_dir`, or in its own folder
    when None); returns the failures."""
    # The run works in scratch/work, so that a picture escaping it would land in scratch.
    work = os.path.join(scratch, "work")
    os.makedirs(work)
    exe = install(vantrelix, work)
    command = [sys.executable, CLIENT, "--port", "0", "--check", "--quit"]
    if out_dir:
        os.makedirs(os.path.join(work, out_dir))
        command += ["--out-dir", out_dir]
    failures = []
    with running(exe, work, kind) as (proc, port, out_path):
        before = listing(work)
        command[3] = str(port)
        check = subprocess.run(command, capture_output=True, text=True, timeout=240,
                               cwd=scratch if out_dir else work)
        print(check.stdout, end="")
        print(check.stderr, end="", file=sys.stderr)
        try:
            status = proc.wait(timeout=30)  # a guard against a run that never quits, not a measure
        except subprocess.TimeoutExpired:
            status = "none (still running)"
        output = output_of(out_path)
    if check.returncode != 0 or "left out" in check.stdout:
        failures.append("the debug client's checks failed")
    if status != 0:
        failures.append("vantrelix ended with status %s after quit" % status)
    if "TCP debug server stays live on port %d" % port not in output:
        failures.append("the halted run did not keep the server")
    written = listing(work) - before
    if out_dir:
        shots = os.path.join(work, out_dir)
        for name in ("buffer.png", "dump_buffer.out", "shot_file.png", "shot_hires.png", "shot.png"):
            path = os.path.join(shots, name)
            if os.path.exists(path) and not png_decodes(path):
                failures.append("%s does not decode as an 8-bit RGB PNG" % name)
        if not os.path.exists(os.path.join(shots, "buffer.png")):
            failures.append("dump_buffer wrote no picture")
        written = {p for p in written if not p.startswith(out_dir + os.sep)}
    stray = sorted(p for p in written if not runtime_own(p))
    if stray:
        failures.append("the client left files outside its folder: %s" % ", ".join(stray))
    if os.path.exists(os.path.join(scratch, "outside.png")):
        failures.append("a picture was written outside the working directory")
    if failures:
        print("vantrelix output:\n" + output)
    return failures


def main():
    global CLIENT
    vantrelix, CLIENT = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory(prefix="vx-debug-e2e-") as scratch:
        halted = os.path.join(scratch, "work")
        os.makedirs(halted)
        failures += one_sigterm_ends_a_halted_run(install(vantrelix, halted), halted)
    for kind, out_dir in ((HEADLESS, "shots"), (WINDOWED, None)):
        with tempfile.TemporaryDirectory(prefix="vx-debug-e2e-") as scratch:
            failures += ["%s: %s" % ("headless" if kind is HEADLESS else "windowed", f)
                         for f in checked_run(vantrelix, scratch, kind, out_dir)]
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
