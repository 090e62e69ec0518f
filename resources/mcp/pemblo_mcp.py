#!/usr/bin/env python3
"""MCP server for agents: drives a running Ondrel through its local HTTP API.

Speaks the Model Context Protocol over stdio (newline-delimited JSON-RPC 2.0).
Standard output carries only protocol messages; diagnostics go to standard
error. Python 3 standard library only.

Every tool call finds the program anew, in this order: --url or ONDREL_URL;
else server.json in the support folder when the process it names is alive;
else the first port of 47815-47825 whose /api/info answers app "Ondrel".

Threads: the main thread reads stdin and answers everything but tools/call,
which runs on a thread of its own (a render may take minutes) and writes its
reply under the output lock.
"""

import argparse
import json
import os
import pwd
import sys
import threading
import urllib.error
import urllib.parse
import urllib.request

SERVER_NAME = "pemblo"
SERVER_VERSION = "1.1"
PROTOCOL_VERSIONS = ("2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25")
NEWEST_PROTOCOL = PROTOCOL_VERSIONS[-1]
SCAN_PORTS = range(47815, 47826)
CALL_TIMEOUT = 15.0
RENDER_TIMEOUT = 600.0
PROBE_TIMEOUT = 2.0
CLIENT_KIND = "agent"

PARSE_ERROR = -32700
INVALID_REQUEST = -32600
METHOD_NOT_FOUND = -32601
INVALID_PARAMS = -32602
INTERNAL_ERROR = -32603


def log(text):
    print("pemblo_mcp: " + text, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- tools

def _obj(properties=None, required=()):
    schema = {"type": "object", "properties": properties or {}, "additionalProperties": False}
    if required:
        schema["required"] = list(required)
    return schema


def _str(description):
    return {"type": "string", "description": description}


def _style_limits():
    # Written by the build beside this script from the program's own limits.
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "style_limits.json")
    with open(path, encoding="utf-8") as f:
        return json.load(f)


LIMITS = _style_limits()

KIND = {"type": "string", "enum": ["recording", "capture"],
        "description": "\"capture\" for a MIDI capture; anything else means an audio recording (default)."}
STYLE_ID = _str("Style id, as listed by list_styles.")
STYLE_FIELDS = {
    "description": _str(f"Description (first {LIMITS['descriptionChars']} characters kept)."),
    "notes": _str(f"Free notes (first {LIMITS['notesChars']} characters kept)."),
    "tags": {"type": "array", "items": {"type": "string"},
             "description": f"Tags (first {LIMITS['tagCount']} kept, {LIMITS['tagChars']} characters each)."},
    "params": {"type": "object", "additionalProperties": {"type": "number"},
               "description": "Parameter key -> number, as keys of get_params."},
    "options": {"type": "object", "additionalProperties": {"type": "string"},
                "description": "Option key -> choice value, as listed by get_params."},
}
EVENT = {
    "type": "object",
    "properties": {
        "t": {"type": "number", "minimum": 0, "description": "Time in seconds from now."},
        "type": {"type": "string", "enum": ["on", "off", "cc", "bend", "at", "pc"],
                 "description": "note on, note off, controller, pitch bend, aftertouch, program change."},
        "a": {"type": "integer", "description": "First operand: note or controller number, bend value, ..."},
        "b": {"type": "integer", "description": "Second operand: velocity or controller value."},
    },
    "required": ["t", "type", "a"],
}


class Tool:
    def __init__(self, name, description, method, path, schema, *, query=(), body="keys",
                 render=False, read_only=False, destructive=False):
        self.name = name
        self.description = description
        self.method = method
        self.path = path
        self.schema = schema
        self.query = query        # argument -> query item (GET)
        self.body = body          # "keys": the arguments as the body; "values": wrapped as {"values": ...}
        self.render = render
        self.read_only = read_only
        self.destructive = destructive

    def listing(self):
        return {
            "name": self.name,
            "description": self.description,
            "inputSchema": self.schema,
            "annotations": {"readOnlyHint": self.read_only, "destructiveHint": self.destructive,
                            "idempotentHint": self.read_only, "openWorldHint": False},
        }

    def request(self, args):
        """The (method, path with query, body or None) of one call."""
        path = self.path
        if self.method == "GET":
            items = []
            for arg, item in self.query:
                if arg not in args:
                    continue
                value = args[arg]
                if isinstance(value, bool):
                    if not value:
                        continue
                    value = "1"
                items.append((item, str(value)))
            if items:
                path += "?" + urllib.parse.urlencode(items)
            return "GET", path, None
        if self.body == "values":
            return "POST", path, {"values": args.get("values", {})}
        return "POST", path, dict(args)


TOOLS = [
    # status
    Tool("get_state", "Current state of the instrument: MIDI input, audio output (device, sample rate, "
         "latency, monitor volume), recording and capture status, active style and mod, note display.",
         "GET", "/api/state", _obj(), read_only=True),
    Tool("get_info", "Program information: version, update and content status, the sound bank being played, "
         "installed mods, spectrum band frequencies, data folders, and the MCP command.",
         "GET", "/api/info", _obj(), read_only=True),
    Tool("get_live", "What the engine is doing right now: current note with cents and Hz, breath against "
         "threshold, dynamics, sample-layer weights, output peak/RMS meters, effects, controller inputs, "
         "MIDI activity. Set spectrum to add the 96-band spectrum (levels per band of get_info's spectrum_freqs).",
         "GET", "/api/live",
         _obj({"spectrum": {"type": "boolean", "description": "Include the spectrum band levels."}}),
         query=(("spectrum", "spectrum"),), read_only=True),
    # parameters
    Tool("get_params", "Every sound parameter (key, label, group, simple/advanced level, kind, live value, "
         "style default, factory default, min, max, step, unit, help) and every option with its choices. "
         "Labels and help are in Vietnamese.",
         "GET", "/api/params", _obj(), read_only=True),
    Tool("set_params", "Set live sound parameters and options. Values are validated and clamped by the "
         "program; the reply lists what was applied (with stored values) and what was rejected with the reason. "
         "Changes are logged with the source \"agent\".",
         "POST", "/api/params",
         _obj({"values": {"type": "object", "additionalProperties": {"type": ["number", "string"]},
                          "description": "Parameter key -> number, option key -> choice value."}},
              ["values"]),
         body="values"),
    Tool("reset_params", "Reset parameters to the active style's values: the given keys, or every key "
         "when keys is omitted or empty.",
         "POST", "/api/params/reset",
         _obj({"keys": {"type": "array", "items": {"type": "string"}, "description": "Keys to reset."}})),
    # styles
    Tool("list_styles", "List the styles (sound presets), of one mod or of all mods.",
         "GET", "/api/styles", _obj({"mod": _str("Only the styles of this mod id.")}),
         query=(("mod", "mod"),), read_only=True),
    Tool("get_style", "One style in full, with its resolved parameter and option values.",
         "GET", "/api/styles/get", _obj({"id": STYLE_ID}, ["id"]), query=(("id", "id"),), read_only=True),
    Tool("select_style", "Make a style the active one (switching mod when the style belongs to another).",
         "POST", "/api/styles/select", _obj({"id": STYLE_ID}, ["id"])),
    Tool("create_style", "Create a user style from a base style (or the defaults of a mod) with optional "
         "parameter and option overrides.",
         "POST", "/api/styles/create",
         _obj(dict({"name": _str(f"Name of the new style (first {LIMITS['nameChars']} characters kept)."),
                    "base": _str("Style id to start from."),
                    "modId": _str("Mod id, used only when no base is given."),
                    "select": {"type": "boolean", "description": "Make the new style active."}},
                   **STYLE_FIELDS), ["name"])),
    Tool("update_style", "Change a user style: name, texts, tags, parameter and option overrides. "
         "Built-in styles cannot be changed.",
         "POST", "/api/styles/update",
         _obj(dict({"id": STYLE_ID, "name": _str("New name.")}, **STYLE_FIELDS), ["id"])),
    Tool("save_current_style", "Save the live sound as a style: a new one, or over the user style named by id "
         "(which must belong to the active mod).",
         "POST", "/api/styles/save",
         _obj({"name": _str("Style name."), "id": _str("User style to overwrite."),
               "description": STYLE_FIELDS["description"], "tags": STYLE_FIELDS["tags"]}, ["name"])),
    Tool("duplicate_style", "Copy a style (built-in or user) into a new user style.",
         "POST", "/api/styles/duplicate",
         _obj({"id": STYLE_ID, "name": _str("Name of the copy."),
               "select": {"type": "boolean", "description": "Make the copy active."}}, ["id"])),
    Tool("delete_style", "Delete a user style for good. Built-in styles cannot be deleted.",
         "POST", "/api/styles/delete", _obj({"id": STYLE_ID}, ["id"]), destructive=True),
    Tool("export_style", "Export a style as a style file document; with write (default true) the file is "
         "also written into the exports folder.",
         "POST", "/api/styles/export",
         _obj({"id": STYLE_ID, "write": {"type": "boolean", "description": "Write the file (default true)."}},
              ["id"])),
    Tool("import_style", "Import a style file document (as produced by export_style) as a new user style.",
         "POST", "/api/styles/import",
         _obj({"data": {"type": "object", "description": "The style file's JSON content."}}, ["data"])),
    Tool("preview_style", "Render a short phrase through a style offline; answers the audio file's URL, "
         "path and length. May take a while.",
         "POST", "/api/styles/preview",
         _obj({"id": STYLE_ID,
               "phrase": {"type": "string", "enum": ["demo", "scale", "ballad", "note"],
                          "description": "Phrase to render (default demo)."}}, ["id"]),
         render=True),
    # mods
    Tool("list_mods", "List the installed mods (sound packages) with their styles.",
         "GET", "/api/mods", _obj(), read_only=True),
    Tool("get_mod", "One mod's summary with its styles.",
         "GET", "/api/mods/get", _obj({"id": _str("Mod id.")}, ["id"]), query=(("id", "id"),), read_only=True),
    Tool("select_mod", "Switch to a mod, with one of its styles (default: the one last used with it).",
         "POST", "/api/mods/select", _obj({"id": _str("Mod id."), "style": _str("Style id of that mod.")}, ["id"])),
    # MIDI
    Tool("get_midi", "MIDI input: mode (auto, manual, off), chosen and connected source, and every source.",
         "GET", "/api/midi/sources", _obj(), read_only=True),
    Tool("select_midi_source", "Choose the MIDI input: a source id (from get_midi), \"auto\" (default) or \"off\".",
         "POST", "/api/midi/select",
         _obj({"source": {"type": ["string", "integer"],
                          "description": "Source id, or \"auto\" or \"off\"."}})),
    Tool("rescan_midi", "Look for MIDI sources again.", "POST", "/api/midi/rescan", _obj()),
    # recording and capture
    Tool("start_recording", "Start recording the instrument's output to a WAV file.",
         "POST", "/api/record/start", _obj({"name": _str("Name for the take.")})),
    Tool("stop_recording", "Stop the running recording.", "POST", "/api/record/stop", _obj()),
    Tool("start_capture", "Start a MIDI capture: the controller's raw input, with the current settings, "
         "for later replay through other styles.",
         "POST", "/api/capture/start", _obj({"name": _str("Name for the capture.")})),
    Tool("stop_capture", "Stop the running MIDI capture.", "POST", "/api/capture/stop", _obj()),
    # takes
    Tool("list_recordings", "List the audio recordings with length, size and URL.",
         "GET", "/api/recordings", _obj(), read_only=True),
    Tool("list_captures", "List the MIDI captures.", "GET", "/api/captures", _obj(), read_only=True),
    Tool("rename_take", "Rename a recording or a capture.",
         "POST", "/api/recordings/rename",
         _obj({"kind": KIND, "name": _str("Current name."), "to": _str("New name.")}, ["name", "to"])),
    Tool("trash_take", "Move a recording or a capture to the Trash (undo_trash brings it back).",
         "POST", "/api/recordings/delete",
         _obj({"kind": KIND, "name": _str("Name of the take.")}, ["name"]), destructive=True),
    Tool("undo_trash", "Bring back the take most recently moved to the Trash.",
         "POST", "/api/recordings/undo-delete", _obj()),
    # replay
    Tool("list_replay_captures", "List the captures available for replay, with length and audio.",
         "GET", "/api/replay/captures", _obj(), read_only=True),
    Tool("replay_render", "Render a capture offline through one to eight styles (\"@capture\" means as played); "
         "answers one audio file per style. May take minutes.",
         "POST", "/api/replay/render",
         _obj({"capture": _str("Capture name."),
               "styles": {"type": "array", "items": {"type": "string"}, "minItems": 1, "maxItems": 8,
                          "description": "Style ids (default: the active style)."},
               "style": _str("One style id, when styles is not given."),
               "trim": {"type": "boolean", "description": "Cut silence before the first message (default true)."}},
              ["capture"]),
         render=True),
    Tool("replay_export", "Render a capture through one style and export the audio into the exports folder. "
         "May take minutes.",
         "POST", "/api/replay/export",
         _obj({"capture": _str("Capture name."), "style": _str("Style id, or \"@capture\".")}, ["capture", "style"]),
         render=True),
    # sharing
    Tool("share_export", "Pack a capture with styles into a share package in the exports folder.",
         "POST", "/api/share/export",
         _obj({"capture": _str("Capture name."),
               "styles": {"type": "array", "items": {"type": "string"},
                          "description": "Style ids (default: the active style)."}}, ["capture"])),
    Tool("share_import", "Import a share package document: its capture and styles.",
         "POST", "/api/share/import",
         _obj({"data": {"type": "object", "description": "The share package's JSON content."}}, ["data"])),
    # A/B comparison
    Tool("ab_references", "List a mod's reference recordings for A/B comparison.",
         "GET", "/api/ab/references", _obj({"mod": _str("Mod id (default: the active mod).")}),
         query=(("mod", "mod"),), read_only=True),
    Tool("ab_render", "Render a reference phrase through a style and compare it with the real recording; "
         "answers both files and a timbre score. May take minutes.",
         "POST", "/api/ab/render",
         _obj({"reference": _str("Reference id from ab_references."), "mod": _str("Mod id."),
               "style": _str("Style id (default: the active style).")}, ["reference"]),
         render=True),
    # playing
    Tool("play", "Play a built-in phrase on the live instrument with the current style: demo, scale, "
         "ballad, or one held note. Returns at once.",
         "POST", "/api/play",
         _obj({"phrase": {"type": "string", "enum": ["demo", "scale", "ballad", "note"],
                          "description": "Phrase (default demo)."},
               "note": {"type": "integer", "minimum": 0, "maximum": 127,
                        "description": "For \"note\": MIDI note number (default 67)."},
               "breath": {"type": "number", "minimum": 0, "maximum": 1,
                          "description": "For \"note\": breath level (default 0.7)."},
               "seconds": {"type": "number", "minimum": 0, "description": "For \"note\": length (default 2)."}})),
    Tool("send_events", "Play a timed list of MIDI-like events on the live instrument, replacing whatever is "
         "still pending. Breath is controller 2.",
         "POST", "/api/events",
         _obj({"events": {"type": "array", "items": EVENT, "minItems": 1}}, ["events"])),
    Tool("panic", "Stop all sound at once: pending events dropped, breath to zero, all notes off.",
         "POST", "/api/panic", _obj()),
    # change log and account
    Tool("get_log", "The change log: who changed what (source \"ui\", \"agent\", \"api\", \"app\", \"flute\"), "
         "entries with id greater than since.",
         "GET", "/api/log",
         _obj({"since": {"type": "integer", "minimum": 0, "description": "Last id already seen (default 0)."}}),
         query=(("since", "since"),), read_only=True),
    Tool("account_status", "The account: signed in or not, user, sync status.",
         "GET", "/api/account", _obj(), read_only=True),
]
TOOLS_BY_NAME = {t.name: t for t in TOOLS}


# ---------------------------------------------------------------- argument checks

_TYPES = {
    "object": lambda v: isinstance(v, dict),
    "array": lambda v: isinstance(v, list),
    "string": lambda v: isinstance(v, str),
    "boolean": lambda v: isinstance(v, bool),
    "integer": lambda v: isinstance(v, int) and not isinstance(v, bool),
    "number": lambda v: isinstance(v, (int, float)) and not isinstance(v, bool),
}


def check(schema, value, where="arguments"):
    """First mismatch of value against the subset of JSON Schema used above, or None."""
    types = schema.get("type")
    if types is not None:
        names = types if isinstance(types, list) else [types]
        if not any(_TYPES[n](value) for n in names):
            return "%s must be %s" % (where, " or ".join(names))
    if "enum" in schema and value not in schema["enum"]:
        return "%s must be one of %s" % (where, ", ".join(json.dumps(v) for v in schema["enum"]))
    if _TYPES["number"](value):
        if "minimum" in schema and value < schema["minimum"]:
            return "%s must be at least %s" % (where, schema["minimum"])
        if "maximum" in schema and value > schema["maximum"]:
            return "%s must be at most %s" % (where, schema["maximum"])
    if isinstance(value, list):
        if "minItems" in schema and len(value) < schema["minItems"]:
            return "%s needs at least %d item(s)" % (where, schema["minItems"])
        if "maxItems" in schema and len(value) > schema["maxItems"]:
            return "%s takes at most %d item(s)" % (where, schema["maxItems"])
        if "items" in schema:
            for i, item in enumerate(value):
                fault = check(schema["items"], item, "%s[%d]" % (where, i))
                if fault:
                    return fault
    if isinstance(value, dict):
        for key in schema.get("required", []):
            if key not in value:
                return "%s.%s is required" % (where, key)
        props = schema.get("properties", {})
        extra = schema.get("additionalProperties", True)
        for key, item in value.items():
            if key in props:
                fault = check(props[key], item, "%s.%s" % (where, key))
            elif extra is False:
                fault = "%s.%s is not a known argument" % (where, key)
            elif isinstance(extra, dict):
                fault = check(extra, item, "%s.%s" % (where, key))
            else:
                fault = None
            if fault:
                return fault
    return None


# ---------------------------------------------------------------- finding the program

class NoProgram(Exception):
    pass


def support_folder(data_dir):
    if data_dir:
        return os.path.join(data_dir, "support")
    data_home = os.environ.get("XDG_DATA_HOME", "")
    if not data_home.startswith("/"):
        home = os.environ.get("HOME", "")
        if not home:
            try:
                home = pwd.getpwuid(os.getuid()).pw_dir
            except KeyError:
                home = "/"
        data_home = os.path.join(home, ".local", "share")
    return os.path.join(data_home, "Ondrel")


def pid_alive(pid):
    if not isinstance(pid, int) or isinstance(pid, bool) or pid <= 0:
        return False
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    except OverflowError:
        return False
    return True


def from_server_info(data_dir):
    """The URL that server.json names when its process is alive, else None."""
    path = os.path.join(support_folder(data_dir), "server.json")
    try:
        with open(path, "rb") as f:
            info = json.loads(f.read().decode("utf-8"))
    except (OSError, ValueError):
        return None
    if not isinstance(info, dict) or not pid_alive(info.get("pid")):
        return None
    port = info.get("port")
    if isinstance(port, bool) or not isinstance(port, int) or not 0 < port < 65536:
        return None
    # Only the port is taken: the API listens on loopback alone.
    return "http://127.0.0.1:%d" % port


_opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def http(method, url, body=None, timeout=CALL_TIMEOUT):
    """(status, reply bytes) of one request; raises OSError when nothing answers."""
    data = None
    headers = {"x-pemblo-client": CLIENT_KIND, "Accept": "application/json"}
    if method == "POST":
        data = json.dumps(body if body is not None else {}, ensure_ascii=False).encode("utf-8")
        headers["Content-Type"] = "application/json"
    req = urllib.request.Request(url, data=data, headers=headers, method=method)
    try:
        with _opener.open(req, timeout=timeout) as reply:
            return reply.status, reply.read()
    except urllib.error.HTTPError as e:
        with e:
            return e.code, e.read()
    except urllib.error.URLError as e:
        reason = e.reason
        raise reason if isinstance(reason, OSError) else OSError(str(reason))


def answers_as_ondrel(base):
    try:
        status, raw = http("GET", base + "/api/info", timeout=PROBE_TIMEOUT)
        info = json.loads(raw.decode("utf-8"))
    except (OSError, ValueError):
        return False
    return status == 200 and isinstance(info, dict) and info.get("app") == "Ondrel"


def find_program(url, data_dir):
    if url:
        return url.rstrip("/")
    env_url = os.environ.get("ONDREL_URL", "")
    if env_url:
        return env_url.rstrip("/")
    found = from_server_info(data_dir)
    if found:
        return found
    for port in SCAN_PORTS:
        base = "http://127.0.0.1:%d" % port
        if answers_as_ondrel(base):
            return base
    ports = list(SCAN_PORTS)
    scanned = " and no answer on ports %d-%d" % (min(ports), max(ports)) if ports else ""
    raise NoProgram("Ondrel is not running: no server.json with a live process in %s%s. "
                    "Start Ondrel, or give its address with --url or ONDREL_URL."
                    % (support_folder(data_dir), scanned))


# ---------------------------------------------------------------- calls

def absolute_urls(value, base):
    """Server-relative URLs of a reply ("url" and "*_url" members) made absolute."""
    if isinstance(value, dict):
        out = {}
        for key, item in value.items():
            if (key == "url" or key.endswith("_url")) and isinstance(item, str) \
                    and item.startswith("/") and not item.startswith("//"):
                out[key] = base + item
            else:
                out[key] = absolute_urls(item, base)
        return out
    if isinstance(value, list):
        return [absolute_urls(v, base) for v in value]
    return value


def error_result(message):
    return {"content": [{"type": "text", "text": message}], "isError": True}


def call_tool(tool, args, url, data_dir):
    fault = check(tool.schema, args)
    if fault:
        return error_result("Invalid arguments for %s: %s" % (tool.name, fault))
    try:
        base = find_program(url, data_dir)
    except NoProgram as e:
        return error_result(str(e))
    method, path, body = tool.request(args)
    timeout = RENDER_TIMEOUT if tool.render else CALL_TIMEOUT
    try:
        status, raw = http(method, base + path, body, timeout)
    except TimeoutError:
        return error_result("Ondrel at %s did not answer %s within %d s." % (base, path, timeout))
    except OSError as e:
        return error_result("Ondrel is not reachable at %s: %s" % (base, e))
    except ValueError as e:
        return error_result("Not a usable Ondrel address %r: %s" % (base, e))
    try:
        reply = json.loads(raw.decode("utf-8"))
    except ValueError:
        if status >= 400:
            return error_result("Ondrel answered %s with HTTP %d." % (path, status))
        return error_result("Ondrel answered %s with something that is not JSON." % path)
    if isinstance(reply, dict) and reply.get("ok") is False and isinstance(reply.get("error"), str):
        return error_result(reply["error"])
    if status >= 400:
        return error_result("Ondrel answered %s with HTTP %d: %s" % (path, status, raw.decode("utf-8", "replace")))
    reply = absolute_urls(reply, base)
    text = json.dumps(reply, ensure_ascii=False)
    structured = reply if isinstance(reply, dict) else {"result": reply}
    return {"content": [{"type": "text", "text": text}], "structuredContent": structured, "isError": False}


# ---------------------------------------------------------------- protocol

class Server:
    def __init__(self, url, data_dir, out):
        self.url = url
        self.data_dir = data_dir
        self.out = out
        self.out_lock = threading.Lock()
        self.workers = []
        self.running = set()    # ids of calls still at work
        self.cancelled = set()  # of those, the ones the client gave up on
        self.calls_lock = threading.Lock()

    def send(self, message):
        line = json.dumps(message, ensure_ascii=False, separators=(",", ":")).encode("utf-8") + b"\n"
        with self.out_lock:
            self.out.write(line)
            self.out.flush()

    def reply(self, rid, result):
        self.send({"jsonrpc": "2.0", "id": rid, "result": result})

    def error(self, rid, code, message):
        self.send({"jsonrpc": "2.0", "id": rid, "error": {"code": code, "message": message}})

    def handle_line(self, raw):
        if not raw.strip():
            return
        try:
            message = json.loads(raw.decode("utf-8"))
        except ValueError:
            self.error(None, PARSE_ERROR, "Parse error: not a JSON text")
            return
        if isinstance(message, list):
            self.error(None, INVALID_REQUEST, "Invalid Request: batches are not supported")
            return
        if not isinstance(message, dict) or message.get("jsonrpc") != "2.0":
            self.error(self._id_of(message), INVALID_REQUEST, "Invalid Request: not a JSON-RPC 2.0 message")
            return
        has_id = "id" in message
        rid = message.get("id")
        if has_id and (rid is None or isinstance(rid, bool) or not isinstance(rid, (str, int, float))):
            self.error(None, INVALID_REQUEST, "Invalid Request: id must be a string or a number")
            return
        method = message.get("method")
        if method is None and ("result" in message or "error" in message):
            return  # a reply to a request we never send
        if not isinstance(method, str):
            self.error(rid if has_id else None, INVALID_REQUEST, "Invalid Request: method must be a string")
            return
        params = message.get("params", {})
        if not has_id:
            # Notifications need no answer; a cancelled call's reply is dropped.
            target = params.get("requestId") if isinstance(params, dict) else None
            if method == "notifications/cancelled" and isinstance(target, (str, int, float)):
                with self.calls_lock:
                    if target in self.running:
                        self.cancelled.add(target)
            return
        if not isinstance(params, dict):
            self.error(rid, INVALID_PARAMS, "Invalid params: params must be an object")
            return
        if method == "initialize":
            self.initialize(rid, params)
        elif method == "ping":
            self.reply(rid, {})
        elif method == "tools/list":
            self.reply(rid, {"tools": [t.listing() for t in TOOLS]})
        elif method == "tools/call":
            self.tools_call(rid, params)
        else:
            self.error(rid, METHOD_NOT_FOUND, "Method not found: " + method)

    @staticmethod
    def _id_of(message):
        if isinstance(message, dict):
            rid = message.get("id")
            if isinstance(rid, (str, int, float)) and not isinstance(rid, bool):
                return rid
        return None

    def initialize(self, rid, params):
        asked = params.get("protocolVersion")
        if not isinstance(asked, str):
            self.error(rid, INVALID_PARAMS, "Invalid params: protocolVersion must be a string")
            return
        version = asked if asked in PROTOCOL_VERSIONS else NEWEST_PROTOCOL
        self.reply(rid, {
            "protocolVersion": version,
            "capabilities": {"tools": {"listChanged": False}},
            "serverInfo": {"name": SERVER_NAME, "version": SERVER_VERSION},
            "instructions": "Tools of the running Ondrel virtual saxophone. Each call finds the program anew; "
                            "changes made here are logged with the source \"agent\".",
        })

    def tools_call(self, rid, params):
        name = params.get("name")
        if not isinstance(name, str):
            self.error(rid, INVALID_PARAMS, "Invalid params: name must be a string")
            return
        tool = TOOLS_BY_NAME.get(name)
        if tool is None:
            self.error(rid, INVALID_PARAMS, "Unknown tool: " + name)
            return
        args = params.get("arguments", {})
        if args is None:
            args = {}
        if not isinstance(args, dict):
            self.error(rid, INVALID_PARAMS, "Invalid params: arguments must be an object")
            return
        with self.calls_lock:
            self.running.add(rid)
        worker = threading.Thread(target=self._run_call, args=(rid, tool, args), daemon=True)
        self.workers = [w for w in self.workers if w.is_alive()] + [worker]
        worker.start()

    def _run_call(self, rid, tool, args):
        try:
            result = call_tool(tool, args, self.url, self.data_dir)
        except Exception as e:  # a fault here must not leave the request unanswered
            log("%s failed: %r" % (tool.name, e))
            result = None
            fault = "Internal error: %s" % e
        with self.calls_lock:
            self.running.discard(rid)
            if rid in self.cancelled:
                self.cancelled.discard(rid)
                return
        if result is None:
            self.error(rid, INTERNAL_ERROR, fault)
        else:
            self.reply(rid, result)

    def serve(self, stream):
        for raw in stream:
            try:
                self.handle_line(raw)
            except Exception as e:  # one bad message must not end the session
                log("message dropped: %r" % e)
        # Answer calls still running before stdout closes.
        for worker in self.workers:
            worker.join()


def main(argv=None):
    parser = argparse.ArgumentParser(description="MCP server (stdio) for the running Ondrel.")
    parser.add_argument("--url", help="base URL of the Ondrel API, e.g. http://127.0.0.1:47815")
    parser.add_argument("--data-dir", help="Ondrel's --data-dir: server.json is read from DATA_DIR/support")
    opts = parser.parse_args(argv)
    # The protocol's bytes go to the real stdout; a stray print goes to stderr.
    out = sys.stdout.buffer
    sys.stdout = sys.stderr
    log("ready (protocol %s)" % NEWEST_PROTOCOL)
    Server(opts.url, opts.data_dir, out).serve(sys.stdin.buffer)
    return 0


if __name__ == "__main__":
    sys.exit(main())
