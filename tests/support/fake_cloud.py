#!/usr/bin/env python3
"""A stand-in for the account's outside services, for tests, on 127.0.0.1.

It serves, under /v1/:
  accounts:signInWithIdp, accounts:update, accounts:delete   (identity toolkit)
  token                                                       (secure token service)
  projects/<p>/databases/(default)/documents/...              (document database:
      get, list with pageSize/pageToken, delete, :commit with update masks,
      delete writes and the REQUEST_TIME, appendMissingElements and
      removeAllFromArray transforms; a write whose fields nest more than 20
      maps and arrays is refused, as the real database refuses it)
Google's OAuth endpoints:
  GET  /o/oauth2/v2/auth   redirects (302) to redirect_uri with a code and the
                           state, or with error=access_denied when told to deny
  POST /token              the code exchange: checks the code, the PKCE verifier
                           against the challenge, client id, secret and redirect
                           URI; answers an ID token
an Apple authorization page:
  GET  /auth/authorize     a page that posts a form (state, id_token, user) to
                           redirect_uri, or error=user_cancelled_authorize, or
                           goes there with the fields in the query, or waits
and a control interface under /_fake/ for the tests:
  POST /_fake/rules      [{"match": {...}, "status": N, "body": ..., "delay": s,
                          "headers": {...}, "times": n}]  replaces the rules
  POST /_fake/seed       {"docs": {name: fields}, "users": {refresh: uid}}
  POST /_fake/reset      forgets documents, rules, log and tokens
  POST /_fake/apple      {"mode": "post" | "cancel" | "query" | "wait"}
  POST /_fake/google     {"deny": bool, "clientSecret": text} for the OAuth endpoints
  POST /_fake/revoke     {"uid": u}: every ID token of u stops working (401), as
                         when the service revokes them early; refresh tokens stay
  GET  /_fake/log        every request: method, path, query, authorization, body
  GET  /_fake/docs       every document: name -> fields
  GET  /_fake/tokens     the last ID token issued per uid
A rule matches when every given key matches: "method", "path" (substring),
"query" (substring), "body" (substring). It answers instead of the service
(after its delay); a rule without "status" only delays the normal answer.

Usage: fake_cloud.py --api-key KEY --project P   (prints the port, then serves)
"""

import argparse
import base64
import datetime
import hashlib
import html
import json
import os
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
STATE = {}


def reset_state():
    STATE.clear()
    STATE.update(docs={}, rules=[], log=[], refresh={}, issued={}, live={}, counter=0, codes={},
                 google={"deny": False, "clientSecret": None}, apple={"mode": "post"},
                 clock=datetime.datetime(2026, 1, 1, tzinfo=datetime.timezone.utc))


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def request_time():
    # A strictly increasing server time, so every commit gets a new stamp.
    STATE["clock"] += datetime.timedelta(milliseconds=1)
    return STATE["clock"].strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def issue_id_token(uid, provider):
    STATE["counter"] += 1
    payload = {"sub": uid, "user_id": uid, "n": STATE["counter"],
               "firebase": {"sign_in_provider": provider}}
    token = b64url(b'{"alg":"none"}') + "." + b64url(json.dumps(payload).encode()) + ".sig"
    STATE["issued"][uid] = token
    # Every token issued stays good until its account is deleted: two
    # computers of one user hold a token each.
    STATE["live"][token] = uid
    return token


# How many maps and arrays the database lets a document's fields nest.
MAX_NESTING = 20


def nesting(fields):
    """The deepest nesting of maps and arrays in a document's field map."""
    deepest, stack = 0, [(v, 1) for v in fields.values()]
    while stack:
        value, level = stack.pop()
        if not isinstance(value, dict):
            continue
        if "mapValue" in value:
            deepest = max(deepest, level)
            stack.extend((v, level + 1) for v in value["mapValue"].get("fields", {}).values())
        elif "arrayValue" in value:
            deepest = max(deepest, level)
            stack.extend((v, level + 1) for v in value["arrayValue"].get("values", []))
    return deepest


def error_body(status, message):
    return {"error": {"code": status, "message": message}}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeCloud/1"

    def log_message(self, *args):  # quiet
        pass

    # ---- plumbing -------------------------------------------------------
    def reply(self, status, body=None, headers=None, raw=None):
        data = raw if raw is not None else (b"" if body is None else json.dumps(body).encode())
        self.send_response(status)
        ctype = "application/json" if raw is None else "text/html"
        hdrs = {"Content-Type": ctype}
        hdrs.update(headers or {})
        for k, v in hdrs.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if data:
            self.wfile.write(data)

    def handle_any(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        url = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(url.path)
        entry = {"method": method, "path": path, "rawPath": url.path, "query": url.query,
                 "authorization": self.headers.get("Authorization"),
                 "contentType": self.headers.get("Content-Type"), "body": body}
        if path.startswith("/_fake/"):
            return self.control(method, path, body)
        with LOCK:
            STATE["log"].append(entry)
            rule = self.matching_rule(entry)
        if rule is not None:
            if rule.get("delay"):
                time.sleep(float(rule["delay"]))
            if "status" in rule:
                b = rule.get("body")
                raw = b.encode() if isinstance(b, str) else None
                return self.reply(int(rule["status"]), None if raw is not None else b,
                                  rule.get("headers"), raw)
        with LOCK:
            status, out = self.service(method, path, urllib.parse.parse_qs(url.query), body)
        if isinstance(out, dict) and "html" in out:
            return self.reply(status, raw=out["html"].encode())
        if status == 302:
            return self.reply(302, None, {"Location": out["location"]})
        self.reply(status, out)

    def matching_rule(self, entry):
        for rule in STATE["rules"]:
            m = rule.get("match", {})
            if "method" in m and m["method"] != entry["method"]:
                continue
            if "path" in m and m["path"] not in entry["path"]:
                continue
            if "query" in m and m["query"] not in entry["query"]:
                continue
            if "body" in m and m["body"] not in entry["body"]:
                continue
            if "times" in rule:
                if rule["times"] <= 0:
                    continue
                rule["times"] -= 1
            return rule
        return None

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def do_DELETE(self):
        self.handle_any("DELETE")

    def do_PATCH(self):
        self.handle_any("PATCH")

    # ---- control --------------------------------------------------------
    def control(self, method, path, body):
        with LOCK:
            if path == "/_fake/rules" and method == "POST":
                STATE["rules"] = json.loads(body or "[]")
                return self.reply(200, {})
            if path == "/_fake/seed" and method == "POST":
                seed = json.loads(body or "{}")
                for name, fields in seed.get("docs", {}).items():
                    STATE["docs"][name] = {"fields": fields, "updateTime": request_time()}
                STATE["refresh"].update(seed.get("users", {}))
                return self.reply(200, {})
            if path == "/_fake/apple" and method == "POST":
                STATE["apple"].update(json.loads(body or "{}"))
                return self.reply(200, {})
            if path == "/_fake/google" and method == "POST":
                STATE["google"].update(json.loads(body or "{}"))
                return self.reply(200, {})
            if path == "/_fake/revoke" and method == "POST":
                uid = json.loads(body or "{}").get("uid")
                STATE["live"] = {t: u for t, u in STATE["live"].items() if u != uid}
                return self.reply(200, {})
            if path == "/_fake/reset" and method == "POST":
                reset_state()
                return self.reply(200, {})
            if path == "/_fake/log":
                return self.reply(200, STATE["log"])
            if path == "/_fake/docs":
                return self.reply(200, {n: d["fields"] for n, d in STATE["docs"].items()})
            if path == "/_fake/tokens":
                return self.reply(200, STATE["issued"])
        self.reply(404, error_body(404, "no such control"))

    # ---- services (called under LOCK) -------------------------------------
    def service(self, method, path, query, body):
        args = self.server.args
        if path == "/o/oauth2/v2/auth" and method == "GET":
            return self.google_authorize(query)
        if path == "/token" and method == "POST":
            return self.google_token(body)
        if path == "/auth/authorize" and method == "GET":
            return 200, {"html": self.apple_page(query)}
        if path.startswith("/v1/accounts:") or path == "/v1/token":
            if query.get("key", [""])[0] != args.api_key:
                return 400, error_body(400, "API key not valid. Please pass a valid API key.")
            if path == "/v1/token":
                return self.token(method, body)
            return self.identity(path[len("/v1/accounts:"):], body)
        prefix = "/v1/projects/%s/databases/(default)/documents" % args.project
        if path.startswith(prefix):
            auth = self.headers.get("Authorization") or ""
            if not auth.startswith("Bearer ") or auth[7:] not in STATE["live"]:
                return 401, error_body(401, "Request had invalid authentication credentials.")
            rest = path[len(prefix):]
            name = path[len("/v1/"):]
            if rest == ":commit" and method == "POST":
                return self.commit(json.loads(body or "{}"))
            if method == "GET":
                return self.get_or_list(name, query)
            if method == "DELETE":
                STATE["docs"].pop(name, None)
                return 200, {}
        return 404, error_body(404, "not found")

    def apple_page(self, query):
        one = lambda k: query.get(k, [""])[0]
        redirect, state, mode = one("redirect_uri"), one("state"), STATE["apple"]["mode"]
        claims = b64url(json.dumps({"email": "relay@apple.example"}).encode())
        fields = {"state": state, "id_token": b64url(b'{"alg":"none"}') + "." + claims + ".sig",
                  "user": json.dumps({"name": {"firstName": "Ann", "lastName": "Lee"}})}
        if mode == "cancel":
            fields = {"state": state, "error": "user_cancelled_authorize"}
        if mode == "wait":
            return "<!doctype html><title>Apple</title><p>Sign in</p>"
        if mode == "query":
            target = redirect + "?" + urllib.parse.urlencode(fields)
            return "<!doctype html><script>location.href = %s;</script>" % json.dumps(target)
        inputs = "".join('<input type="hidden" name="%s" value="%s">' % (html.escape(k), html.escape(v))
                         for k, v in fields.items())
        return ('<!doctype html><body><form method="post" action="%s">%s</form>'
                '<script>document.forms[0].submit();</script></body>') % (html.escape(redirect), inputs)

    def google_authorize(self, query):
        one = lambda k: query.get(k, [""])[0]
        redirect, state = one("redirect_uri"), one("state")
        if STATE["google"]["deny"]:
            location = redirect + "?" + urllib.parse.urlencode({"error": "access_denied", "state": state})
        else:
            STATE["counter"] += 1
            code = "code-%d" % STATE["counter"]
            STATE["codes"][code] = {"challenge": one("code_challenge"), "client": one("client_id"),
                                    "redirect": redirect}
            location = redirect + "?" + urllib.parse.urlencode({"state": state, "code": code})
        return 302, {"location": location}

    def google_token(self, body):
        form = {k: v[0] for k, v in urllib.parse.parse_qs(body, keep_blank_values=True).items()}
        grant = STATE["codes"].pop(form.get("code", ""), None)
        if grant is None or form.get("grant_type") != "authorization_code":
            return 400, {"error": "invalid_grant"}
        digest = b64url(hashlib.sha256(form.get("code_verifier", "").encode()).digest())
        secret = STATE["google"]["clientSecret"]
        if secret is not None and form.get("client_secret") != secret:
            return 400, {"error": "invalid_client"}
        if (digest != grant["challenge"] or form.get("client_id") != grant["client"]
                or form.get("redirect_uri") != grant["redirect"]):
            return 400, {"error": "invalid_grant"}
        return 200, {"id_token": "google-token-" + form["code"], "token_type": "Bearer"}

    def token(self, method, body):
        form = urllib.parse.parse_qs(body)
        if form.get("grant_type") != ["refresh_token"]:
            return 400, {"error": "invalid_grant_type"}
        refresh = form.get("refresh_token", [""])[0]
        uid = STATE["refresh"].get(refresh)
        if uid is None:
            return 400, error_body(400, "INVALID_REFRESH_TOKEN")
        return 200, {"id_token": issue_id_token(uid, "google.com"), "user_id": uid,
                     "expires_in": "3600", "token_type": "Bearer"}

    def identity(self, method, body):
        req = json.loads(body or "{}")
        if method == "signInWithIdp":
            params = urllib.parse.parse_qs(req.get("postBody", ""))
            provider = params.get("providerId", ["google.com"])[0]
            uid = "uid-" + provider.split(".")[0]
            refresh = "refresh-%s-%d" % (uid, STATE["counter"] + 1)
            STATE["refresh"][refresh] = uid
            return 200, {"localId": uid, "email": "player@example.com", "displayName": "Player",
                         "idToken": issue_id_token(uid, provider), "refreshToken": refresh,
                         "expiresIn": "3600", "providerId": provider}
        if method in ("update", "delete"):
            token = req.get("idToken", "")
            if token not in STATE["live"]:
                return 400, error_body(400, "INVALID_ID_TOKEN")
            if method == "delete":
                uid = STATE["live"][token]
                STATE["issued"].pop(uid, None)
                STATE["live"] = {t: u for t, u in STATE["live"].items() if u != uid}
                STATE["refresh"] = {r: u for r, u in STATE["refresh"].items() if u != uid}
            return 200, {"localId": "x"}
        return 404, error_body(404, "no such method")

    def get_or_list(self, name, query):
        if name in STATE["docs"]:
            d = STATE["docs"][name]
            return 200, {"name": name, "fields": d["fields"], "updateTime": d["updateTime"]}
        children = sorted(n for n in STATE["docs"]
                          if n.startswith(name + "/") and "/" not in n[len(name) + 1:])
        if not children:
            if query.get("pageSize"):
                return 200, {}
            return 404, {"error": {"code": 404, "message": "Document \"%s\" not found." % name,
                                   "status": "NOT_FOUND"}}
        size = int(query.get("pageSize", ["100"])[0])
        start = int(query.get("pageToken", ["0"])[0] or 0)
        page = children[start:start + size]
        out = {"documents": [{"name": n, "fields": STATE["docs"][n]["fields"],
                              "updateTime": STATE["docs"][n]["updateTime"]} for n in page]}
        if start + size < len(children):
            out["nextPageToken"] = str(start + size)
        return 200, out

    def commit(self, req):
        results = []
        now = request_time()
        writes = req.get("writes", [])
        for write in writes:
            if nesting(write.get("update", {}).get("fields", {})) > MAX_NESTING:
                return 400, error_body(400, "Document exceeds the maximum nesting depth")
        for write in writes:
            if "delete" in write:
                STATE["docs"].pop(write["delete"], None)
                results.append({"updateTime": now})
                continue
            upd = write.get("update", {})
            name = upd.get("name", "")
            doc = STATE["docs"].setdefault(name, {"fields": {}, "updateTime": now})
            fields = doc["fields"]
            mask = write.get("updateMask")
            given = upd.get("fields", {})
            if mask is None:
                fields.clear()
                fields.update(given)
            else:
                for path in mask.get("fieldPaths", []):
                    parts = path.split(".")
                    src, dst = given, fields
                    for p in parts[:-1]:
                        src = src.get(p, {}).get("mapValue", {}).get("fields", {})
                        dst = dst.setdefault(p, {"mapValue": {"fields": {}}})["mapValue"].setdefault("fields", {})
                    if parts[-1] in src:
                        dst[parts[-1]] = src[parts[-1]]
                    else:
                        dst.pop(parts[-1], None)
            transform_results = []
            for t in write.get("updateTransforms", []):
                fp = t.get("fieldPath")
                if t.get("setToServerValue") == "REQUEST_TIME":
                    fields[fp] = {"timestampValue": now}
                    transform_results.append({"timestampValue": now})
                elif "appendMissingElements" in t:
                    arr = fields.setdefault(fp, {"arrayValue": {"values": []}})
                    values = arr.setdefault("arrayValue", {}).setdefault("values", [])
                    for v in t["appendMissingElements"].get("values", []):
                        if v not in values:
                            values.append(v)
                    transform_results.append({"nullValue": None})
                elif "removeAllFromArray" in t:
                    arr = fields.setdefault(fp, {"arrayValue": {"values": []}})
                    values = arr.setdefault("arrayValue", {}).setdefault("values", [])
                    gone = t["removeAllFromArray"].get("values", [])
                    values[:] = [v for v in values if v not in gone]
                    transform_results.append({"nullValue": None})
            doc["updateTime"] = now
            results.append({"updateTime": now, "transformResults": transform_results})
        return 200, {"writeResults": results, "commitTime": now}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--api-key", required=True)
    parser.add_argument("--project", required=True)
    args = parser.parse_args()
    reset_state()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.args = args
    print(server.server_address[1], flush=True)
    # A test that dies without stopping us leaves us to init: end then too.
    parent = os.getppid()

    def watch_parent():
        while os.getppid() == parent:
            time.sleep(0.5)
        os._exit(0)

    threading.Thread(target=watch_parent, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
