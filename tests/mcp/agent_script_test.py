"""The agent script against a fake Ondrel API: the protocol over stdio, the
tools and the HTTP requests they make, errors, and how the program is found.

The script under test is the copy in the build's resource folder
(PEMBLO_MCP_SCRIPT), so the test also proves that it is installed there.
"""

import contextlib
import importlib.util
import json
import os
import queue
import re
import socket
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from unittest import mock

import jsonschema

# The copy in a build's resource folder: the build writes style_limits.json beside it.
SCRIPT = os.environ["PEMBLO_MCP_SCRIPT"]
WAIT = 60  # seconds; generous for a loaded machine, never reached when all is well


def load_module():
    found = importlib.util.spec_from_file_location("pemblo_mcp", SCRIPT)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


mcp = load_module()


class FakeOndrel:
    """An HTTP server on a free loopback port that records each request and
    answers from a table of (method, path) -> (status, body)."""

    def __init__(self, app="Ondrel"):
        self.replies = {("GET", "/api/info"): (200, {"app": app, "version": "1.1"})}
        self.requests = []
        self.lock = threading.Lock()
        fake = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                target = urllib.parse.urlsplit(self.path)
                with fake.lock:
                    fake.requests.append({
                        "method": self.command, "path": target.path,
                        "query": dict(urllib.parse.parse_qsl(target.query, keep_blank_values=True)),
                        "headers": {k.lower(): v for k, v in self.headers.items()},
                        "body": json.loads(body) if body else None})
                    status, reply = fake.replies.get((self.command, target.path), (404, {"ok": False, "error": "không tìm thấy"}))
                raw = reply if isinstance(reply, bytes) else json.dumps(reply).encode("utf-8")
                self.send_response(status)
                self.send_header("Content-Type", "application/json; charset=utf-8")
                self.send_header("Content-Length", str(len(raw)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(raw)

            do_GET = answer
            do_POST = answer

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.url = "http://127.0.0.1:%d" % self.port
        self.thread = threading.Thread(target=self.server.serve_forever, args=(0.05,), daemon=True)
        self.thread.start()

    def api_requests(self):
        with self.lock:
            return [r for r in self.requests if r["path"] != "/api/info"]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@contextlib.contextmanager
def refusing_port():
    """A port bound but not listening: connections to it are refused."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    try:
        yield s.getsockname()[1]
    finally:
        s.close()


class Script:
    """The script as an agent tool starts it: python3 with stdin and stdout pipes."""

    def __init__(self, *args, env=None):
        full_env = dict(os.environ)
        full_env.pop("ONDREL_URL", None)
        full_env.update(env or {})
        self.proc = subprocess.Popen([sys.executable, SCRIPT, *args], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=full_env)
        self.lines = queue.Queue()
        self.stderr = []
        threading.Thread(target=self._read_stdout, daemon=True).start()
        threading.Thread(target=lambda: self.stderr.extend(self.proc.stderr), daemon=True).start()
        self.next_id = 0

    def _read_stdout(self):
        for line in self.proc.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def send_raw(self, data):
        self.proc.stdin.write(data if isinstance(data, bytes) else data.encode("utf-8"))
        self.proc.stdin.flush()

    def send(self, message):
        self.send_raw(json.dumps(message) + "\n")

    def receive(self):
        line = self.lines.get(timeout=WAIT)
        if line is None:
            raise AssertionError("the script ended; stderr: %s" % b"".join(self.stderr).decode())
        return json.loads(line)  # every stdout line must be one JSON message

    def request(self, method, params=None):
        self.next_id += 1
        message = {"jsonrpc": "2.0", "id": self.next_id, "method": method}
        if params is not None:
            message["params"] = params
        self.send(message)
        reply = self.receive()
        assert reply.get("id") == self.next_id, reply
        return reply

    def call(self, name, arguments=None):
        params = {"name": name}
        if arguments is not None:
            params["arguments"] = arguments
        reply = self.request("tools/call", params)
        assert "result" in reply, reply
        return reply["result"]

    def close(self):
        if not self.proc.stdin.closed:
            self.proc.stdin.close()
        try:
            self.proc.wait(timeout=WAIT)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


class ScriptCase(unittest.TestCase):
    def start(self, *args, env=None):
        script = Script(*args, env=env)
        self.addCleanup(script.close)
        return script

    def fake(self, app="Ondrel"):
        fake = FakeOndrel(app)
        self.addCleanup(fake.close)
        return fake


class Protocol(ScriptCase):
    def setUp(self):
        # Held for the whole test, so no other listener can take the port.
        port = self.enterContext(refusing_port())
        self.script = self.start("--url", "http://127.0.0.1:%d" % port)

    def test_initialize_answers_the_clients_version_or_the_newest(self):
        rows = [("2024-11-05", "2024-11-05"), ("2025-03-26", "2025-03-26"), ("2025-06-18", "2025-06-18"),
                ("2025-11-25", "2025-11-25"), ("2023-01-01", "2025-11-25"), ("2099-01-01", "2025-11-25"),
                ("", "2025-11-25")]
        for asked, expected in rows:
            with self.subTest(asked=asked):
                reply = self.script.request("initialize", {"protocolVersion": asked, "capabilities": {},
                                                           "clientInfo": {"name": "t", "version": "1"}})
                result = reply["result"]
                self.assertEqual(result["protocolVersion"], expected)
                self.assertIn("tools", result["capabilities"])
                self.assertEqual(result["serverInfo"]["name"], "pemblo")
        self.script.send({"jsonrpc": "2.0", "method": "notifications/initialized"})
        self.assertEqual(self.script.request("ping")["result"], {})

    def test_bad_messages_get_json_rpc_errors(self):
        rows = [
            (b"{not json\n", None, -32700),
            (b"\xff\xfe\n", None, -32700),
            (b"[]\n", None, -32600),
            (b"42\n", None, -32600),
            (b'{"id": 7, "method": "ping"}\n', 7, -32600),
            (b'{"jsonrpc": "2.0", "id": 8}\n', 8, -32600),
            (b'{"jsonrpc": "2.0", "id": {"x": 1}, "method": "ping"}\n', None, -32600),
            (b'{"jsonrpc": "2.0", "id": 9, "method": "resources/list"}\n', 9, -32601),
            (b'{"jsonrpc": "2.0", "id": 10, "method": "ping", "params": [1]}\n', 10, -32602),
            (b'{"jsonrpc": "2.0", "id": 11, "method": "initialize", "params": {}}\n', 11, -32602),
            (b'{"jsonrpc": "2.0", "id": 12, "method": "tools/call", "params": {}}\n', 12, -32602),
            (b'{"jsonrpc": "2.0", "id": 13, "method": "tools/call", "params": {"name": "nope"}}\n', 13, -32602),
            (b'{"jsonrpc": "2.0", "id": 14, "method": "tools/call", "params": {"name": "panic", "arguments": [1]}}\n',
             14, -32602),
        ]
        for raw, rid, code in rows:
            with self.subTest(raw=raw):
                self.script.send_raw(raw)
                reply = self.script.receive()
                self.assertEqual(reply["jsonrpc"], "2.0")
                self.assertEqual(reply["id"], rid)
                self.assertEqual(reply["error"]["code"], code)
                self.assertTrue(reply["error"]["message"])

    def test_notifications_and_blank_lines_get_no_answer(self):
        self.script.send_raw(b"\n")
        self.script.send({"jsonrpc": "2.0", "method": "notifications/cancelled", "params": {"requestId": 1}})
        self.script.send({"jsonrpc": "2.0", "method": "notifications/cancelled", "params": {"requestId": [1]}})
        self.script.send({"jsonrpc": "2.0", "method": "notifications/cancelled", "params": "x"})
        self.script.send({"jsonrpc": "2.0", "method": "some/unknown/notification"})
        self.script.send({"jsonrpc": "2.0", "id": 99, "result": {}})  # a stray reply
        # The next line out is the answer to the ping: nothing came before it.
        self.assertEqual(self.script.request("ping")["result"], {})

    def test_tools_list_has_valid_schemas_and_no_window_or_account_ending_routes(self):
        tools = self.script.request("tools/list")["result"]["tools"]
        names = [t["name"] for t in tools]
        self.assertEqual(len(names), len(set(names)))
        for tool in tools:
            with self.subTest(tool=tool["name"]):
                self.assertRegex(tool["name"], r"^[A-Za-z0-9_-]{1,64}$")
                self.assertGreater(len(tool["description"]), 10)
                schema = tool["inputSchema"]
                jsonschema.Draft202012Validator.check_schema(schema)
                jsonschema.Draft7Validator.check_schema(schema)
                self.assertEqual(schema["type"], "object")
        paths = {t.path for t in mcp.TOOLS}
        for refused in ("/api/midi/bluetooth", "/api/reveal", "/api/recordings/reveal", "/api/recordings/folder",
                        "/api/recordings/open", "/api/recordings/share", "/api/account/signin",
                        "/api/account/signout", "/api/account/delete"):
            self.assertNotIn(refused, paths)
        for wanted in ("/api/state", "/api/info", "/api/live", "/api/params", "/api/styles", "/api/mods",
                       "/api/midi/sources", "/api/record/start", "/api/capture/start", "/api/recordings",
                       "/api/recordings/rename", "/api/recordings/delete", "/api/recordings/undo-delete",
                       "/api/replay/render", "/api/share/export", "/api/share/import", "/api/ab/render",
                       "/api/play", "/api/events", "/api/panic", "/api/log", "/api/account"):
            self.assertIn(wanted, paths)

    def test_a_call_without_a_program_is_a_tool_error(self):
        result = self.script.call("get_state")
        self.assertTrue(result["isError"])
        self.assertIn("not reachable", result["content"][0]["text"])


class Calls(ScriptCase):
    def setUp(self):
        self.ondrel = self.fake()
        self.script = self.start("--url", self.ondrel.url + "/")

    def test_each_tool_makes_its_request_with_the_agent_header(self):
        O = self.ondrel
        rows = [
            # tool, arguments, method, path, query, body
            ("get_state", {}, "GET", "/api/state", {}, None),
            ("get_live", {"spectrum": True}, "GET", "/api/live", {"spectrum": "1"}, None),
            ("get_live", {"spectrum": False}, "GET", "/api/live", {}, None),
            ("set_params", {"values": {"reverbWet": 0.3, "vibratoMode": "auto"}}, "POST", "/api/params", {},
             {"values": {"reverbWet": 0.3, "vibratoMode": "auto"}}),
            ("reset_params", {}, "POST", "/api/params/reset", {}, {}),
            ("get_style", {"id": "alto/ballad é"}, "GET", "/api/styles/get", {"id": "alto/ballad é"}, None),
            ("list_styles", {"mod": "alto"}, "GET", "/api/styles", {"mod": "alto"}, None),
            ("select_style", {"id": "s1"}, "POST", "/api/styles/select", {}, {"id": "s1"}),
            ("select_midi_source", {"source": 1234}, "POST", "/api/midi/select", {}, {"source": 1234}),
            ("trash_take", {"kind": "capture", "name": "a"}, "POST", "/api/recordings/delete", {},
             {"kind": "capture", "name": "a"}),
            ("play", {"phrase": "note", "note": 60, "seconds": 0.5}, "POST", "/api/play", {},
             {"phrase": "note", "note": 60, "seconds": 0.5}),
            ("send_events", {"events": [{"t": 0, "type": "on", "a": 60, "b": 64}]}, "POST", "/api/events", {},
             {"events": [{"t": 0, "type": "on", "a": 60, "b": 64}]}),
            ("get_log", {"since": 5}, "GET", "/api/log", {"since": "5"}, None),
            ("account_status", {}, "GET", "/api/account", {}, None),
        ]
        for tool, args, method, path, query, body in rows:
            with self.subTest(tool=tool, args=args):
                reply = {"ok": True, "tool": tool}
                O.replies[(method, path)] = (200, reply)
                before = len(O.api_requests())
                result = self.script.call(tool, args)
                self.assertFalse(result["isError"], result)
                self.assertEqual(result["structuredContent"], reply)
                self.assertEqual(json.loads(result["content"][0]["text"]), reply)
                seen = O.api_requests()[before:]
                self.assertEqual(len(seen), 1)
                self.assertEqual((seen[0]["method"], seen[0]["path"], seen[0]["query"], seen[0]["body"]),
                                 (method, path, query, body))
                self.assertEqual(seen[0]["headers"]["x-pemblo-client"], "agent")
                self.assertEqual(seen[0]["headers"]["host"], "127.0.0.1:%d" % O.port)
                if method == "POST":
                    self.assertIn("application/json", seen[0]["headers"]["content-type"])

    def test_relative_urls_become_absolute(self):
        self.ondrel.replies[("POST", "/api/replay/render")] = (200, {
            "ok": True, "renders": [{"style": "a", "url": "/replays/a%20b.wav"}],
            "original": {"url": "/captures/c.wav", "file": "/home/x/c.wav"},
            "audio_url": "/captures/c.wav", "note": "/not/a/url", "link": "http://example.org/x"})
        result = self.script.call("replay_render", {"capture": "c", "styles": ["a"]})
        doc = result["structuredContent"]
        base = self.ondrel.url
        self.assertEqual(doc["renders"][0]["url"], base + "/replays/a%20b.wav")
        self.assertEqual(doc["original"], {"url": base + "/captures/c.wav", "file": "/home/x/c.wav"})
        self.assertEqual(doc["audio_url"], base + "/captures/c.wav")
        self.assertEqual(doc["note"], "/not/a/url")
        self.assertEqual(doc["link"], "http://example.org/x")

    def test_error_documents_and_failures_are_tool_errors(self):
        O = self.ondrel
        rows = [
            ("select_style", {"id": "nope"}, ("POST", "/api/styles/select"),
             (409, {"ok": False, "error": "không có style này"}), "không có style này"),
            ("rename_take", {"name": "a", "to": "b"}, ("POST", "/api/recordings/rename"),
             (200, {"ok": False, "error": "tên đã có"}), "tên đã có"),
            ("get_state", {}, ("GET", "/api/state"), (500, b"<html>boom</html>"), "HTTP 500"),
            ("get_mod", {"id": "x"}, ("GET", "/api/mods/get"), (404, {"ok": False, "error": "không tìm thấy"}),
             "không tìm thấy"),
        ]
        for tool, args, route, reply, message in rows:
            with self.subTest(tool=tool):
                O.replies[route] = reply
                result = self.script.call(tool, args)
                self.assertTrue(result["isError"])
                self.assertIn(message, result["content"][0]["text"])
        # A partly rejected parameter change is a result, not an error.
        O.replies[("POST", "/api/params")] = (200, {"ok": False, "applied": {}, "rejected": {"x": "không có tham số này"}})
        self.assertFalse(self.script.call("set_params", {"values": {"x": 1}})["isError"])

    def test_arguments_that_do_not_fit_the_schema_are_refused_before_any_request(self):
        rows = [
            ("select_style", {}, "arguments.id is required"),
            ("select_style", {"id": 3}, "arguments.id must be string"),
            ("get_state", {"extra": 1}, "not a known argument"),
            ("play", {"phrase": "jazz"}, "must be one of"),
            ("play", {"note": 200}, "at most 127"),
            ("send_events", {"events": []}, "at least 1"),
            ("send_events", {"events": [{"t": 0, "type": "on"}]}, "arguments.events[0].a is required"),
            ("set_params", {"values": {"a": True}}, "arguments.values.a must be number or string"),
            ("replay_render", {"capture": "c", "styles": list("abcdefghi")}, "at most 8"),
        ]
        for tool, args, message in rows:
            with self.subTest(tool=tool, args=args):
                result = self.script.call(tool, args)
                self.assertTrue(result["isError"])
                self.assertIn(message, result["content"][0]["text"])
        self.assertEqual(self.ondrel.api_requests(), [])

    def test_a_slow_call_holds_up_nothing_and_a_cancelled_one_gets_no_answer(self):
        gate = threading.Event()
        original = self.ondrel.server.RequestHandlerClass.do_POST

        def slow(handler):
            gate.wait(WAIT)
            original(handler)

        self.ondrel.server.RequestHandlerClass.do_POST = slow
        self.ondrel.replies[("POST", "/api/ab/render")] = (200, {"ok": True})
        self.script.send({"jsonrpc": "2.0", "id": "slow", "method": "tools/call",
                          "params": {"name": "ab_render", "arguments": {"reference": "r"}}})
        self.assertEqual(self.script.request("ping")["result"], {})
        gate.set()
        reply = self.script.receive()
        self.assertEqual(reply["id"], "slow")
        self.assertFalse(reply["result"]["isError"])

        # A call the client cancels is never answered, even when it ends later.
        gate.clear()
        self.script.send({"jsonrpc": "2.0", "id": "gone", "method": "tools/call",
                          "params": {"name": "ab_render", "arguments": {"reference": "r"}}})
        self.script.send({"jsonrpc": "2.0", "method": "notifications/cancelled",
                          "params": {"requestId": "gone", "reason": "user"}})
        self.assertEqual(self.script.request("ping")["result"], {})
        gate.set()
        # At the end of its input the script finishes running calls before it exits.
        self.script.proc.stdin.close()
        rest = []
        while (line := self.script.lines.get(timeout=WAIT)) is not None:
            rest.append(json.loads(line))
        self.assertEqual(rest, [])
        self.assertEqual(self.script.proc.wait(timeout=WAIT), 0)


class Discovery(ScriptCase):
    """find_program in-process, with the scanned ports pointed at our fakes."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.data = self.dir.name
        os.makedirs(os.path.join(self.data, "support"))
        env = mock.patch.dict(os.environ, {}, clear=False)
        env.start()
        self.addCleanup(env.stop)
        os.environ.pop("ONDREL_URL", None)

    def scan(self, ports):
        patcher = mock.patch.object(mcp, "SCAN_PORTS", ports)
        patcher.start()
        self.addCleanup(patcher.stop)

    def write_server_json(self, port, pid, folder=None):
        folder = folder or os.path.join(self.data, "support")
        with open(os.path.join(folder, "server.json"), "w") as f:
            json.dump({"port": port, "url": "http://127.0.0.1:%d" % port, "pid": pid,
                       "test_mode": True, "started": "2026-01-01T00:00:00Z"}, f, indent=2)

    @staticmethod
    def dead_pid():
        child = subprocess.Popen([sys.executable, "-c", "pass"])
        child.wait()
        return child.pid

    def test_order_url_then_env_then_live_server_json_then_port_scan(self):
        by_url, by_env, by_file, by_scan, other = (self.fake(), self.fake(), self.fake(), self.fake(),
                                                   self.fake(app="Something else"))
        with refusing_port() as closed:
            self.scan([closed, other.port, by_scan.port])
            self.write_server_json(by_file.port, os.getpid())
            os.environ["ONDREL_URL"] = by_env.url
            self.assertEqual(mcp.find_program(by_url.url, self.data), by_url.url)
            self.assertEqual(mcp.find_program(None, self.data), by_env.url)
            del os.environ["ONDREL_URL"]
            self.assertEqual(mcp.find_program(None, self.data), by_file.url)
            self.write_server_json(by_file.port, self.dead_pid())
            self.assertEqual(mcp.find_program(None, self.data), by_scan.url)
            os.remove(os.path.join(self.data, "support", "server.json"))
            self.assertEqual(mcp.find_program(None, self.data), by_scan.url)
            self.scan([closed, other.port])
            with self.assertRaises(mcp.NoProgram) as caught:
                mcp.find_program(None, self.data)
            self.assertIn("Ondrel is not running", str(caught.exception))

    def test_unusable_server_json_falls_through_to_the_scan(self):
        ondrel = self.fake()
        self.scan([ondrel.port])
        path = os.path.join(self.data, "support", "server.json")
        for text in ("{", "[]", '{"port": "x", "pid": %d}' % os.getpid(), '{"port": 0, "pid": %d}' % os.getpid(),
                     '{"port": 1234, "pid": true}', '{"port": 1234}'):
            with self.subTest(text=text):
                with open(path, "w") as f:
                    f.write(text)
                self.assertEqual(mcp.find_program(None, self.data), ondrel.url)

    def test_support_folder_follows_the_data_folders_rule(self):
        rows = [
            ({"XDG_DATA_HOME": "/x/data", "HOME": "/h"}, None, "/x/data/Ondrel"),
            ({"XDG_DATA_HOME": "relative", "HOME": "/h"}, None, "/h/.local/share/Ondrel"),
            ({"XDG_DATA_HOME": "", "HOME": "/h"}, None, "/h/.local/share/Ondrel"),
            ({"XDG_DATA_HOME": "/x/data", "HOME": "/h"}, "/d", "/d/support"),
        ]
        for env, data_dir, expected in rows:
            with self.subTest(env=env, data_dir=data_dir), mock.patch.dict(os.environ, env):
                self.assertEqual(mcp.support_folder(data_dir), expected)
        with mock.patch.dict(os.environ, {"XDG_DATA_HOME": self.data}):
            ondrel = self.fake()
            os.makedirs(os.path.join(self.data, "Ondrel"))
            self.write_server_json(ondrel.port, os.getpid(), os.path.join(self.data, "Ondrel"))
            self.assertEqual(mcp.find_program(None, None), ondrel.url)

    def test_the_script_finds_the_program_anew_for_each_call(self):
        first, second = self.fake(), self.fake()
        first.replies[("GET", "/api/state")] = (200, {"which": "first"})
        second.replies[("GET", "/api/state")] = (200, {"which": "second"})
        self.write_server_json(first.port, os.getpid())
        script = self.start("--data-dir", self.data)
        self.assertEqual(script.call("get_state")["structuredContent"], {"which": "first"})
        self.write_server_json(second.port, os.getpid())
        self.assertEqual(script.call("get_state")["structuredContent"], {"which": "second"})
        with refusing_port() as closed:
            env_script = self.start("--data-dir", self.data, env={"ONDREL_URL": "http://127.0.0.1:%d" % closed})
            self.assertTrue(env_script.call("get_state")["isError"])


if __name__ == "__main__":
    unittest.main()
