#!/usr/bin/env python3
"""Client of the vantrelix debug server (Python 3 standard library only).

The server listens on 127.0.0.1 once vantrelix runs with --debug-port N. Each request is one line
on its own connection; the reply is everything the server writes before it closes.

    debug_client.py --port N 'ping'                          one request, reply on standard output
    debug_client.py --port N '{"cmd":"idle_skip","id":1}'
    debug_client.py --port N --check [--quit]                check the liveness, switch and
                                                             statistics commands, then ask every
                                                             row of the command table once; --quit
                                                             ends the process after the checks

--check exits with status 0 when every reply is as expected, 1 otherwise (each failure printed).
"""
import argparse
import json
import socket
import sys

from debug_command_rows import IO_ANSWERED, REQUESTS, ROWS, SILENT, SKIP

PONG = b'{"id":0,"ok":true,"pong":true,"io_thread":true}\n'
REMOVED = {
    "pause": "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) "
             "instead of synthesizing a snapshot",
    "continue": "continue is removed (pause is removed; nothing to resume)",
    "step": "step is removed; query a ring buffer over the window of interest instead of advancing N "
            "frames synchronously",
    "run_to_frame": "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring "
                    "buffer instead",
}


def request(port, data, host="127.0.0.1", timeout=40.0):
    """Sends `data` (bytes, the line feed included) and returns the raw reply bytes."""
    with socket.create_connection((host, port), timeout=timeout) as s:
        s.sendall(data)
        reply = b""
        while True:
            piece = s.recv(65536)
            if not piece:
                return reply
            reply += piece


def parse(raw):
    """A reply parsed as JSON; None when it is not JSON."""
    try:
        return json.loads(raw)
    except ValueError:
        return None


def ask(port, line, host="127.0.0.1"):
    """One request line; the reply parsed as JSON (None when it is not)."""
    return parse(request(port, line.encode() + b"\n", host))


class Checker:
    def __init__(self, port, host):
        self.port = port
        self.host = host
        self.failures = []
        self.count = 0

    def expect(self, cond, what):
        self.count += 1
        if not cond:
            self.failures.append(what)

    def send(self, data):
        return request(self.port, data, self.host)

    def reply(self, line, ok=True, members=(), req_id=None):
        """Asks `line`, expects a JSON object with the id, "ok" and `members`; returns it."""
        j = ask(self.port, line, self.host)
        self.expect(isinstance(j, dict), "%s: reply is not a JSON object" % line)
        if not isinstance(j, dict):
            return {}
        if req_id is None:
            req_id = json.loads(line).get("id", 0) if line.startswith("{") else 0
        self.expect(j.get("id") == req_id, "%s: id %r, expected %r" % (line, j.get("id"), req_id))
        self.expect(j.get("ok") is ok, "%s: ok is %r" % (line, j.get("ok")))
        for m in members:
            self.expect(m in j, "%s: member %s missing" % (line, m))
        return j

    def transport(self):
        self.expect(len(PONG) == 48, "pong length")
        for line in (b'{"cmd":"ping","id":5}\n', b'{"cmd":"ping"}\r\n'):
            self.expect(self.send(line) == PONG, "%r: not the I/O thread's pong" % line)
        j = self.reply("ping", members=("frame", "dispatch_miss_total", "dispatch_miss_unique"))
        self.expect(isinstance(j.get("frame"), int), "ping: frame is not a number")
        self.expect(self.send(b'{"cmd":"Ping","id":4}\n') == b'{"id":4,"ok":false,"error":"unknown command"}\n',
                    "case-differing name is not an unknown command")
        self.expect(self.send(b"\n") == b"", "an empty line got a reply")
        self.expect((parse(self.send(b'{"cmd":"idle_skip","id":8}\r\n')) or {}).get("id") == 8, "CRLF line")
        head, tail = b'{"cmd":"idle_skip","pad":"', b'","id":77'
        for size, want in ((8191, 77), (8192, 7)):
            line = head + b"x" * (size - len(head) - len(tail)) + tail
            self.expect((parse(self.send(line)) or {}).get("id") == want, "%d-byte line: id %d expected" % (size, want))

    def commands(self):
        self.reply('{"cmd":"phase_profile","id":1,"window":0}', members=("window_s", "interp_share", "samples_total"))
        j = self.reply('{"cmd":"phase_profile","id":1,"window":100}')
        self.expect(j.get("window_s") == 62, "phase_profile window 100 gives 62")
        for line in ('{"cmd":"phase_hot","id":2}', '{"cmd":"phase_hot","id":2,"set":"static","top":0}'):
            j = self.reply(line, members=("set", "phase_samples_total", "hash_drops", "top"))
            self.expect(j.get("set") == ("static" if "static" in line else "native"), "%s: set" % line)
        self.reply('{"cmd":"data_shards","id":3}', members=("enabled", "shards", "last_key", "poison_stale"))
        self.reply('{"cmd":"vsync_query_hle","id":3}', members=("enabled",))
        raw = self.send(b'{"cmd":"warm_cd_route","id":4}\n')
        self.expect(raw.endswith(b"}\n\n"), "warm_cd_route ends with an empty line")
        self.expect(isinstance(parse(raw), dict), "warm_cd_route parses")
        before = self.reply('{"cmd":"idle_skip","id":5}', members=("enabled", "skips", "cycles_skipped",
                                                                   "last_pc", "last_quantum"))
        j = self.reply('{"cmd":"idle_skip","id":5,"enable":2}')
        self.expect(j.get("enabled") == before.get("enabled"), "idle_skip enable 2 only reports")
        self.expect(self.reply('{"cmd":"idle_skip","id":5,"enable":0}').get("enabled") == 0, "idle_skip off")
        self.reply('{"cmd":"idle_skip","id":5,"enable":%d}' % (1 if before.get("enabled") == 1 else 0))
        j = self.reply('{"cmd":"lockstep","id":6,"lo":5}', members=("lockstep",))
        self.expect(j.get("lockstep", {}).get("window") == [0, 0], "lockstep with lo alone keeps the window")
        self.reply('{"cmd":"lockstep_func","id":7}', members=("lockstep_func",))
        self.expect(self.reply('{"cmd":"vk_perf","id":9}').get("vk_perf") == [], "vk_perf is an empty array")
        self.reply('{"cmd":"stack_profile","id":10}', members=("sp",))
        self.reply('{"cmd":"xprobe","id":11}', members=("xprobe",))
        j = self.reply('{"cmd":"xprobe_arm","id":12}')
        self.expect(j == {"id": 12, "ok": True, "frame_trip": 0, "stk_kb": 0, "warmup": 0}, "xprobe_arm echo")
        j = self.reply('{"cmd":"xprobe_watch","id":13,"targets":"0x00010000 0x00020000"}')
        self.expect(j.get("count") == 2 and j.get("watching") == ["0x00010000", "0x00020000"], "xprobe_watch set")
        j = self.reply('{"cmd":"xprobe_watch","id":13,"targets":""}')
        self.expect(j.get("count") == 0 and "note" in j, "xprobe_watch cleared, with its note")
        self.reply('{"cmd":"ce_profile","id":14}', members=("ce",))
        self.reply('{"cmd":"kernel_bless","id":15}', members=("entries", "clean", "mismatch", "native_hits",
                                                              "verifies", "invalidations"))
        for name, text in REMOVED.items():
            j = self.reply('{"cmd":"%s","id":16}' % name, ok=False)
            self.expect(j.get("error") == text, "%s: removed-command text" % name)
        j = self.reply('{"cmd":"xlate","id":17}', members=("xlate",))
        self.expect(isinstance(j.get("xlate"), dict) and "table_entries" in j["xlate"], "xlate: the statistics")
        for sub in ("vpatch", "glyph", "todo", "inventory"):
            self.reply('{"cmd":"xlate","id":17,"sub":"%s"}' % sub, members=("xlate",))
        j = self.reply('{"cmd":"game_options","id":18}', members=("go",))
        self.expect(isinstance(j.get("go"), dict) and "fields" in j["go"], "game_options: the JSON view")
        self.expect(self.send(b'{"cmd":"synth_recurse"}\n') == b"", "synth_recurse answers nothing")

    def table(self):
        """Every row of the command table once: the reply parses and carries the request's id."""
        for i, name in enumerate(ROWS):
            if name in SKIP:
                continue
            extra, ok, members = REQUESTS.get(name, ({}, None, ()))
            req = dict(cmd=name, id=1000 + i, **extra)
            line = json.dumps(req, separators=(",", ":"))
            raw = self.send(line.encode() + b"\n")
            if name in SILENT:
                self.expect(raw == b"", "%s: answers nothing" % name)
                continue
            j = parse(raw)
            self.expect(isinstance(j, dict), "%s: reply is not a JSON object: %r" % (name, raw[:200]))
            if not isinstance(j, dict):
                continue
            want_id = 0 if name in IO_ANSWERED else req["id"]
            self.expect(j.get("id") == want_id, "%s: id %r" % (name, j.get("id")))
            if ok is not None:
                self.expect(j.get("ok") is ok, "%s: ok is %r (%s)" % (name, j.get("ok"), j.get("error", j.get("err"))))
            for m in members:
                self.expect(m in j, "%s: member %s missing" % (name, m))

    def quit(self):
        raw = self.send(b'{"cmd":"quit","id":9}\n')
        self.expect(raw == b'{"id":9,"ok":true}\n', "quit reply %r" % raw)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=4370)
    ap.add_argument("--check", action="store_true", help="check this server's command replies")
    ap.add_argument("--quit", action="store_true", help="with --check: send quit after the checks")
    ap.add_argument("line", nargs="?", help="one request line")
    args = ap.parse_args()
    if not args.check:
        if args.line is None:
            ap.error("give a request line, or --check")
        sys.stdout.write(request(args.port, args.line.encode() + b"\n", args.host).decode("utf-8", "replace"))
        return 0
    c = Checker(args.port, args.host)
    c.transport()
    c.commands()
    c.table()
    if args.quit:
        c.quit()
    for f in c.failures:
        print("FAIL: " + f)
    print("%d checks, %d failed" % (c.count, len(c.failures)))
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
