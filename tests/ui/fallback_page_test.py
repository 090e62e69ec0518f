"""The fallback page: self-contained (nothing fetched from another place),
requests sent as the "ui" client, and every API call one the program routes."""

import os
import re
import unittest
from html.parser import HTMLParser

PAGE = os.environ.get("PEMBLO_FALLBACK_PAGE") or os.path.join(
    os.path.dirname(__file__), "..", "..", "resources", "fallback.html")

# (method, path) of the routes the page may call, and the event stream.
ROUTES = {
    ("GET", "/api/state"), ("GET", "/api/mods"), ("GET", "/api/styles"), ("GET", "/api/stream"),
    ("POST", "/api/mods/select"), ("POST", "/api/styles/select"), ("POST", "/api/play"),
    ("POST", "/api/panic"), ("POST", "/api/record/start"), ("POST", "/api/record/stop"),
}


class Links(HTMLParser):
    def __init__(self):
        super().__init__()
        self.links = []

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if name in ("src", "href", "srcset", "action", "data", "poster") and value:
                self.links.append((tag, name, value))


class FallbackPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(PAGE, encoding="utf-8") as f:
            cls.text = f.read()

    def test_nothing_is_loaded_from_elsewhere(self):
        parser = Links()
        parser.feed(self.text)
        self.assertEqual(parser.links, [])
        self.assertIsNone(re.search(r"@import|url\(|https?://|\bimport\s*\(|\bimport\s+[\w{*]", self.text))

    def test_api_calls_are_routes_of_the_program_sent_as_ui(self):
        calls = set(re.findall(r'api\("(GET|POST)",\s*"(/api/[^"?]+)"', self.text))
        calls |= {("POST", p) for p in re.findall(r'"(/api/record/(?:start|stop))"', self.text)}
        calls |= {("GET", p) for p in re.findall(r'EventSource\("(/api/[^"]+)"\)', self.text)}
        self.assertTrue(calls)
        self.assertLessEqual(calls, ROUTES)
        self.assertIn('"x-pemblo-client": "ui"', self.text)
        self.assertIn('"Content-Type"] = "application/json"', self.text)


if __name__ == "__main__":
    unittest.main()
