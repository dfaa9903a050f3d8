#!/usr/bin/env python3
"""Client of the vantrelix debug server (Python 3 standard library only).

The server listens on 127.0.0.1 once vantrelix runs with --debug-port N. Each request is one line
on its own connection; the reply is everything the server writes before it closes.

    debug_client.py --port N 'ping'                          one request, reply on standard output
    debug_client.py --port N '{"cmd":"idle_skip","id":1}'
    debug_client.py --port N --check [--quit] [--out-dir D]  check the liveness, switch and
                                                             statistics commands, ask every row
                                                             of the command table once, then the
                                                             inspection commands' edge cases;
                                                             --quit ends the process after the
                                                             checks

--check exits with status 0 when every reply is as expected, 1 otherwise (each failure printed).
It passes against a headless run and a windowed one alike. The pictures and dumps it asks for go
into one folder: by default a fresh folder it makes in its own working directory, which must be
the server's too (it checks that first), and removes at the end; with --out-dir, a folder that
exists in the server's working directory, which it keeps. When the server works elsewhere and no
--out-dir is given, the commands that write files are left out, with a line that says so.
"""
import argparse
import json
import os
import shutil
import socket
import sys
import tempfile
import time

from debug_command_rows import IO_ANSWERED, REQUESTS, ROWS, SILENT, SKIP, WRITES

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

# One request per inspection command: (line, ok, members the reply must carry); ok None where a
# headless run and a windowed one answer differently (the presenter, the OpenGL renderer). Pictures
# go to files in the client's folder; a disabled display is an answer as good as a picture.
INSPECT = (
    ('{"cmd":"frame","id":1}', True, ("frame",)),
    ('{"cmd":"record_frame","id":2,"frame":5}', True, ("armed_frame", "cur_frame")),
    ('{"cmd":"record_frame_dump","id":3,"count":0}', True, ("total", "overflow", "entries")),
    ('{"cmd":"record_reads_dump","id":4,"offset":-3}', True, ("total", "offset", "entries")),
    ('{"cmd":"record_frame","id":2}', True, ("armed_frame",)),
    ('{"cmd":"frame_fingerprint","id":5,"frame_lo":0}', True, ("total", "available", "entries")),
    ('{"cmd":"get_registers","id":6}', True, ("gpr", "hi", "lo", "cop0_sr", "i_stat", "pc")),
    ('{"cmd":"read_ram","id":7,"addr":"0xBFC00000","len":16}', True, ("addr", "len", "hex")),
    ('{"cmd":"dump_ram","id":8,"addr":"80010000","len":4}', True, ("hex",)),
    ('{"cmd":"read_ram","id":9}', False, ("error",)),
    ('{"cmd":"write_ram","id":10,"addr":"801FFFF0"}', False, ("error",)),
    ('{"cmd":"mem_words","id":11,"addr":"BFC00000","count":300}', True, ("words",)),
    ('{"cmd":"history","id":12}', True, ("count", "oldest", "newest")),
    ('{"cmd":"get_frame","id":13,"frame":0}', False, ("error",)),
    ('{"cmd":"frame_range","id":14,"start":10,"end":209}', True, ("frames",)),
    ('{"cmd":"frame_range","id":15,"start":10,"end":210}', False, ("error",)),
    ('{"cmd":"frame_timeseries","id":16,"start":0,"end":3}', True, ("ts",)),
    ('{"cmd":"first_failure","id":17}', True, ("frame", "message")),
    ('{"cmd":"read_frame_ram","id":18,"frame":0,"addr":"80010000"}', False, ("error",)),
    ('{"cmd":"set_snapshot","id":19,"slot":1,"addr":"80010000"}', True, ("slot", "addr")),
    ('{"cmd":"set_snapshot","id":20,"slot":4,"addr":"80010000"}', False, ("error",)),
    ('{"cmd":"get_snapshots","id":21}', True, ("snapshots",)),
    ('{"cmd":"parity_ctl","id":22}', True, ("armed", "frozen", "total")),
    ('{"cmd":"parity_dump","id":23,"count":16,"transitions":1}', True, ("entries", "emitted")),
    ('{"cmd":"devtrace_ctl","id":24,"arm":1}', True, ("armed", "total")),
    ('{"cmd":"devtrace_dump","id":25,"count":64}', True, ("events", "emitted")),
    ('{"cmd":"devtrace_ctl","id":24,"arm":0,"reset":1}', True, ("armed", "total")),
    ('{"cmd":"latency","id":26,"raw":1,"count":4}', True, ("summary", "frames")),
    ('{"cmd":"starv_ring","id":27}', True, ("total", "returned", "entries")),
    ('{"cmd":"d44_ring","id":28}', True, ("total", "entries")),
    ('{"cmd":"irqctx_ring","id":29,"count":8}', True, ("total", "entries", "emitted")),
    ('{"cmd":"sp_ring","id":30,"count":0}', True, ("total", "entries")),
    ('{"cmd":"disp_ring","id":31,"count":10000}', True, ("total", "entries")),
    ('{"cmd":"set_input","id":32,"buttons":"0xFFFF","lx":0}', True, ()),
    ('{"cmd":"input_route_clear","id":33}', True, ()),
    ('{"cmd":"input_route_append","id":34,"frames":3,"buttons":1}', True, ("steps",)),
    ('{"cmd":"input_route_start","id":35}', True, ("steps", "start_frame")),
    ('{"cmd":"input_route_append","id":36,"frames":1,"buttons":2}', False, ("error",)),
    ('{"cmd":"input_route_status","id":37}', True, ("active", "steps", "index", "remaining")),
    ('{"cmd":"input_route_stop","id":38}', True, ()),
    ('{"cmd":"clear_input","id":39}', True, ()),
    ('{"cmd":"savestate","id":50,"slot":3,"op":"saved"}', False, ("error",)),
    ('{"cmd":"savestate","id":51,"slot":12,"op":"save"}', False, ("error",)),
    ('{"cmd":"savestate_status","id":52}', True, ("generation", "pending", "last_ok", "last_op", "last_slot")),
    ('{"cmd":"turbo","id":53,"on":1}', True, ("enabled",)),
    ('{"cmd":"turbo_state","id":54}', True, ("enabled",)),
    ('{"cmd":"turbo","id":55,"enabled":0}', True, ("enabled",)),
    ('{"cmd":"cyc_watch","id":56,"pc":"80010000","n":5000}', True, ("anchor", "anchor_phys", "region", "max_hits")),
    ('{"cmd":"cyc_watch_dump","id":57}', True, ("armed", "hits", "entries")),
    ('{"cmd":"cyc_watch_clear","id":58}', True, ()),
    ('{"cmd":"pc_probe_arm","id":59,"zq_intro":2,"pcs":"0x80044580"}', True, ("n_pcs", "sample_max", "zq_intro")),
    ('{"cmd":"pc_probe_dump","id":60}', True, ("slots", "samples")),
    ('{"cmd":"pc_probe_clear","id":61}', True, ()),
    ('{"cmd":"pc_probe_arm","id":62}', False, ("error",)),
    ('{"cmd":"dirty_break_range","id":63,"lo":"80010000","hi":"80010010"}', True, ("active", "lo", "hi")),
    ('{"cmd":"dirty_break_state","id":64}', True, ("hits", "target", "paused")),
    ('{"cmd":"dirty_break_clear","id":65}', True, ()),
    ('{"cmd":"dirty_break_range","id":66,"lo":"80010000","hi":"80010000"}', False, ("error",)),
    ('{"cmd":"display_ring_stats","id":67}', True, ("capacity", "valid", "oldest_frame", "newest_frame")),
    ('{"cmd":"display_ring_get","id":68,"frame":0,"path":"ring.png"}', False, ("error",)),
    ('{"cmd":"display_ring_aux","id":69,"frame":0,"path":"ring.raw"}', False, ("error",)),
    ('{"cmd":"present_shot","id":70,"path":"present.png"}', None, ()),
    ('{"cmd":"present_shot_seq","id":71}', True, ("seq", "wrote")),
    ('{"cmd":"dump_buffer","id":72,"path":"buffer.png"}', True, ("path", "y")),
    ('{"cmd":"wide_full","id":73,"path":"wide_full.png"}', None, ()),
    ('{"cmd":"wide_shot","id":74,"path":"wide.png"}', None, ()),
    ('{"cmd":"gpu_opcodes","id":75}', True, ("opcodes",)),
    ('{"cmd":"gpu_ring_stats","id":76}', True, ("total", "capacity", "max_words", "oldest_frame", "newest_frame")),
    ('{"cmd":"gpu_frame_dump","id":77,"frame":1,"count":0}', True, ("frame", "count", "entries")),
    ('{"cmd":"a0_history","id":78}', True, ("count", "uploads")),
    ('{"cmd":"c0_history","id":79}', True, ("count", "reads")),
    ('{"cmd":"capture_quads","id":80}', True, ()),
    ('{"cmd":"get_quads","id":81}', True, ("count", "quads")),
    ('{"cmd":"gte_state","id":82}', True, ("gte_exec", "gte_ctrl", "gte_data")),
    ('{"cmd":"gte_ring_dump","id":83}', True, ("total", "emitted", "entries")),
    ('{"cmd":"gte_intpl_dump","id":84,"offset":-5}', True, ("total", "emitted", "offset", "entries")),
    ('{"cmd":"gte_frame_stats","id":85}', True, ("emitted", "frames")),
    ('{"cmd":"gte_latch_dump","id":86}', True, ("latch_total", "emitted", "entries")),
    ('{"cmd":"gpu_state","id":100}', True, ("display_x", "gpustat", "draw_area", "vertical_split", "ws")),
    ('{"cmd":"geom_correction","id":101}', True, ("geometry_correction", "texcorr", "pgxp")),
    ('{"cmd":"pgxp","id":102,"tolerance":"0.5"}', True, ("enabled", "cpu_mode", "tolerance", "suppress", "active")),
    ('{"cmd":"ws_aspect_cone_site","id":103,"address":"80010000"}', False, ("error",)),
    ('{"cmd":"ws_margin","id":104,"value":-1}', True, ("override", "x_margin", "activation_margin", "active")),
    ('{"cmd":"ws_hud_mode","id":105,"tag_rects":0}', True, ("tag_rects",)),
    ('{"cmd":"ws_aspect","id":106,"num":4,"den":3}', True, ("num", "den")),
    ('{"cmd":"ws_nw","id":107}', True, ("native_wide", "mode", "nw_extra")),
    ('{"cmd":"scanline","id":108}', True, ("scanlines", "strength_pct")),
    ('{"cmd":"ws_backdrop_ring","id":109}', True, ("seq", "n", "ents")),
    ('{"cmd":"ws_ui_groups","id":110}', True, ("active", "rejected", "items")),
    ('{"cmd":"ws_backdrop_margin","id":111}', True, ("margin", "mode")),
    ('{"cmd":"ws_backdrop_stretch","id":112}', True, ("on", "pct", "dbg")),
    ('{"cmd":"ws_dbg_stretch","id":113}', True, ("mode", "clut", "matched")),
    ('{"cmd":"ws_far_threshold","id":114}', True, ("threshold", "sz_n")),
    ('{"cmd":"ws_dome","id":115,"on":0}', True, ("on", "num", "den")),
    ('{"cmd":"ws_dome_probe","id":116}', True, ("n", "funcs")),
    ('{"cmd":"ws_census","id":117,"action":"off"}', True, ("on", "seq")),
    ('{"cmd":"tolv_freshfix","id":118}', True, ("freshfix", "last_refill_cols", "validate_total")),
    ('{"cmd":"vram_peek","id":119,"w":500}', True, ("hex",)),
    ('{"cmd":"gl_coh_ring","id":120}', True, ("total", "events")),
    ('{"cmd":"gl_present_ring","id":121}', True, ("total", "now_ms", "events")),
    ('{"cmd":"present_ring","id":128,"n":0}', True, ("total", "events")),
    ('{"cmd":"frame_perf","id":122}', None, ()),
    ('{"cmd":"gl_ws_ablate","id":123}', True, ("mode",)),
    ('{"cmd":"gl_interp","id":124}', True, ("enabled", "host_hz", "swaps")),
    ('{"cmd":"gl_wide_fast","id":125}', True, ("on",)),
    ('{"cmd":"gl_fbo_peek","id":126}', None, ()),
    ('{"cmd":"gl_vram_diff","id":127}', None, ()),
)
# Screenshots answer a picture, or "display disabled" while the guest shows nothing.
SHOTS = (
    '{"cmd":"screenshot","id":90,"path":"shot.png"}',
    '{"cmd":"screenshot_file","id":91,"path":"shot_file.png"}',
    '{"cmd":"screenshot_hires","id":92,"path":"shot_hires.png"}',
)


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
    def __init__(self, port, host, out_dir):
        self.port = port
        self.host = host
        self.out_dir = out_dir  # where written files go (relative to the server); None: ask none
        self.failures = []
        self.count = 0
        self.left_out = 0

    def placed(self, req):
        """`req` (a dict) with its output field moved into the client's folder; None when the
        request writes a file and there is no folder to write into. A path that climbs out ("..")
        is a refusal test and stays as it is."""
        key = WRITES.get(req.get("cmd"))
        if key is None:
            return req
        value = req.get(key, req["cmd"] + (".out" if key != "dir" else ""))
        if ".." in value.replace("\\", "/").split("/"):
            return req
        if self.out_dir is None:
            self.left_out += 1
            return None
        return dict(req, **{key: self.out_dir + "/" + value})

    def expect(self, cond, what):
        self.count += 1
        if not cond:
            self.failures.append(what)

    def send(self, data):
        return request(self.port, data, self.host)

    def reply(self, line, ok=True, members=(), req_id=None):
        """Asks `line`, expects a JSON object with the id, "ok" and `members`; returns it. A request
        that would write with nowhere to write is not asked ({} comes back)."""
        if line.startswith("{"):
            req = self.placed(json.loads(line))
            if req is None:
                return {}
            line = json.dumps(req, separators=(",", ":"))
        j = ask(self.port, line, self.host)
        self.expect(isinstance(j, dict), "%s: reply is not a JSON object" % line)
        if not isinstance(j, dict):
            return {}
        if req_id is None:
            req_id = json.loads(line).get("id", 0) if line.startswith("{") else 0
        self.expect(j.get("id") == req_id, "%s: id %r, expected %r" % (line, j.get("id"), req_id))
        if ok is not None:
            self.expect(j.get("ok") is ok, "%s: ok is %r" % (line, j.get("ok")))
        elif j.get("ok") is False:
            self.expect(isinstance(j.get("error"), str), "%s: a refusal without an error text" % line)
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
        line = head + b"x" * (8191 - len(head) - len(tail)) + tail
        self.expect((parse(self.send(line + b"\n")) or {}).get("id") == 77, "8191-byte line: id 77 expected")
        self.expect(self.send(line + b"x\n") == b'{"id":0,"ok":false,"error":"request line too long"}\n',
                    "8192-byte line: not refused")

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
        # The scanline switch is the frontend's own (handed to the server at start-up): it takes the
        # strength and keeps it when switched off.
        j = self.reply('{"cmd":"scanline","id":6,"on":1,"pct":30}', members=("scanlines", "strength_pct"))
        self.expect(j.get("scanlines") == 1 and j.get("strength_pct") == 30, "scanline on at 30 %")
        j = self.reply('{"cmd":"scanline","id":6,"on":0}')
        self.expect(j.get("scanlines") == 0 and j.get("strength_pct") == 30, "scanline off keeps its strength")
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
            req = self.placed(dict(cmd=name, id=1000 + i, **extra))
            if req is None:
                continue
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

    def inspection(self):
        """Every frame, memory, ring, input, probe, savestate, picture and GPU-history command answers one
        JSON object with its id; refusals answer their documented error."""
        for line in SHOTS:
            j = self.reply(line, ok=None)
            if j:
                self.expect(j.get("error") == "display disabled" if j.get("ok") is False else
                            {"path", "width", "height"} <= set(j), "%s: neither a picture nor display disabled" % line)
        for line, ok, members in INSPECT:
            j = self.reply(line, ok=ok, members=members)
            if j and ok is False and "error" in members:
                self.expect(isinstance(j.get("error"), str), "%s: error is not a text" % line)
        j = self.reply('{"cmd":"present_shot","id":87,"path":"staged.png"}', ok=None)
        if j.get("ok"):
            self.expect(j.get("staged") is True and isinstance(j.get("seq"), int), "present_shot: staged with its seq")
            # The presenter writes it at its next frame: wait for that, so nothing lands later.
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline and self.reply('{"cmd":"present_shot_seq","id":88}').get("seq", 0) <= j["seq"]:
                time.sleep(0.02)
        j = self.reply('{"cmd":"read_ram","id":40,"addr":"80000000","len":0}')
        self.expect(j.get("len") == 1 and len(j.get("hex", "")) == 2, "read_ram len 0 reads one byte")
        self.reply('{"cmd":"write_ram","id":41,"addr":"801FFFF0","val":"1FF"}')
        j = self.reply('{"cmd":"read_ram","id":42,"addr":"801FFFF0","len":1}')
        self.expect(j.get("hex") == "ff", "write_ram writes the low byte of val through the bus")
        j = self.reply('{"cmd":"screenshot_file","id":43,"path":"../outside.png"}', ok=False)
        self.expect("working directory" in j.get("error", ""), "a path outside the working directory is refused")
        j = self.reply('{"cmd":"press","id":44,"buttons":4096}')
        j = self.reply('{"cmd":"pad_status","id":45}', members=("override", "override_frames", "slot0", "slot1"))
        self.expect(j.get("override") == 4096 and j.get("override_frames") == 2, "press holds its word for 2 samples")
        self.reply('{"cmd":"clear_input","id":46}')
        self.expect(self.reply('{"cmd":"pad_status","id":47}').get("override") == -1, "clear_input clears")

    def quit(self):
        raw = self.send(b'{"cmd":"quit","id":9}\n')
        self.expect(raw == b'{"id":9,"ok":true}\n', "quit reply %r" % raw)


def shares_folder(port, host, folder):
    """True when the server, asked to write into `folder` (a path relative to it), writes into the
    folder of that name here: the server works in this working directory."""
    probe = os.path.join(folder, "probe.json")
    req = {"cmd": "dirty_block_dump_file", "id": 1, "path": folder + "/probe.json"}
    j = ask(port, json.dumps(req, separators=(",", ":")), host) or {}
    return j.get("ok") is True and os.path.isfile(probe)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=4370)
    ap.add_argument("--check", action="store_true", help="check this server's command replies")
    ap.add_argument("--quit", action="store_true", help="with --check: send quit after the checks")
    ap.add_argument("--out-dir", help="with --check: an existing folder, relative to the server's working "
                                      "directory, for the files the checks write (kept)")
    ap.add_argument("line", nargs="?", help="one request line")
    args = ap.parse_args()
    if not args.check:
        if args.line is None:
            ap.error("give a request line, or --check")
        sys.stdout.write(request(args.port, args.line.encode() + b"\n", args.host).decode("utf-8", "replace"))
        return 0
    made = None
    out_dir = args.out_dir.rstrip("/") if args.out_dir else None
    if out_dir is None:
        made = tempfile.mkdtemp(prefix="vx-check-", dir=".")
        out_dir = os.path.basename(made)
        if not shares_folder(args.port, args.host, out_dir):
            print("note: the server works in another folder; the commands that write files are left out "
                  "(name a folder of the server's with --out-dir)")
            out_dir = None
    try:
        c = Checker(args.port, args.host, out_dir)
        c.transport()
        c.commands()
        c.table()
        c.inspection()
        if args.quit:
            c.quit()
    finally:
        if made:
            shutil.rmtree(made, ignore_errors=True)
    for f in c.failures:
        print("FAIL: " + f)
    if c.left_out:
        print("%d requests that write files were left out" % c.left_out)
    print("%d checks, %d failed" % (c.count, len(c.failures)))
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
