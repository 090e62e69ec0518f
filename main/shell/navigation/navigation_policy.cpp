#include "shell/navigation/navigation_policy.h"

#include <string>

#include <glib.h>

namespace ondrel {

namespace {

struct ParsedUrl {
  bool valid = false;
  std::string scheme;  // lower case
  std::string host;    // lower case; empty when none
};

ParsedUrl parse(std::string_view url) {
  ParsedUrl out;
  const std::string text(url);
  // The scheme alone decides for everything but http(s); data: and blob:
  // bodies need not be valid URI text.
  const char* scheme = g_uri_peek_scheme(text.c_str());  // interned, lower case
  if (!scheme) return out;
  out.scheme = scheme;
  out.valid = true;
  if (out.scheme != "http" && out.scheme != "https") return out;
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) {
    out.valid = false;
    return out;
  }
  if (const char* h = g_uri_get_host(uri)) {
    gchar* lower = g_ascii_strdown(h, -1);
    out.host = lower;
    g_free(lower);
  }
  g_uri_unref(uri);
  return out;
}

bool isWeb(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace

NavDecision decideNavigation(std::string_view url) {
  if (url.empty()) return NavDecision::allow;
  const ParsedUrl u = parse(url);
  if (!u.valid) return NavDecision::cancel;
  if (isWeb(u.scheme)) {
    if (u.host.empty()) return NavDecision::allow;  // nothing to load; the view reports it
    if (u.host == "127.0.0.1" || u.host == "localhost") return NavDecision::allow;
    return NavDecision::openOutside;
  }
  if (u.scheme == "mailto") return NavDecision::openOutside;
  if (u.scheme == "about" || u.scheme == "data" || u.scheme == "blob") return NavDecision::allow;
  return NavDecision::cancel;
}

NavDecision decideNewWindow(std::string_view url) {
  if (url.empty()) return NavDecision::cancel;
  const ParsedUrl u = parse(url);
  if (!u.valid) return NavDecision::cancel;
  if ((isWeb(u.scheme) && !u.host.empty()) || u.scheme == "mailto") return NavDecision::openOutside;
  return NavDecision::cancel;
}

}  // namespace ondrel
