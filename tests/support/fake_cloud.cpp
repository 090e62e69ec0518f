/*
 * Runs a Python script as a child process and talks to it over HTTP on the loopback address. The
 * constructor spawns the script with its standard output on a pipe and reads one line from it, the
 * port number. The URLs are built from that port, and the destructor stops the child by the pid
 * kept from the spawn. The methods that steer or query the fake go through control(), which makes
 * one blocking libcurl request and parses the JSON reply.
 */
#include "support/fake_cloud.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace ondrel::testing {

FakeCloud::FakeCloud() {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("fake cloud: pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The child's standard output becomes the write end of the pipe, which is how its port line
  // reaches this constructor.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::string script = std::string(ONDREL_TEST_SUPPORT_DIR) + "/fake_cloud.py";
  // Debian's own interpreter (scripts/deps) when present: it starts fastest.
  const char* python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  std::vector<std::string> args = {python, script, "--api-key", API_KEY, "--project", PROJECT};
  std::vector<char*> argv;
  // argv holds pointers into the strings of args, so args must be complete before this loop and
  // stay unchanged until the spawn has returned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawnp(&pid_, python, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("fake cloud: cannot start python3");
  }
  // Reads byte by byte up to the newline. End of file ends the loop too, because the parent has
  // closed its own write end: a child that exits early leaves the line empty, and stoi below
  // throws.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  // The destructor does not run when a constructor throws, so the child has to be killed and
  // reaped here.
  try {
    port_ = std::stoi(line);
  } catch (...) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("fake cloud: did not report its port");
  }
}

FakeCloud::~FakeCloud() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

nlohmann::json FakeCloud::identity() const {
  return {{"API_KEY", API_KEY},
          {"PROJECT_ID", PROJECT},
          {"IDENTITY_TOOLKIT_BASE", base() + "/v1/"},
          {"SECURE_TOKEN_URL", base() + "/v1/token"},
          {"FIRESTORE_BASE", base() + "/v1/"},
          {"GOOGLE_AUTHORIZE_URL", base() + "/o/oauth2/v2/auth"},
          {"GOOGLE_TOKEN_URL", base() + "/token"}};
}

namespace {
// libcurl may call this several times for one reply, so it appends. Returning any other count than
// it was given would abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}
}  // namespace

nlohmann::json FakeCloud::control(const std::string& method, const std::string& path, const std::string& body) {
  CURL* c = curl_easy_init();
  if (!c) throw std::runtime_error("fake cloud: curl");
  std::string url = base() + path, reply;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
  if (method == "POST") {
    // libcurl does not copy these bytes; body outlives the transfer because the caller holds it
    // until control() returns. Setting this option also turns the request into a POST.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  // A failed transfer and any status but 200 end in the same exception, so callers get a parsed
  // reply or none.
  if (rc != CURLE_OK || status != 200) throw std::runtime_error("fake cloud: control request " + path + " failed");
  return nlohmann::json::parse(reply);
}

void FakeCloud::rules(const nlohmann::json& r) { control("POST", "/_fake/rules", r.dump()); }
void FakeCloud::seed(const nlohmann::json& s) { control("POST", "/_fake/seed", s.dump()); }
void FakeCloud::google(const nlohmann::json& g) { control("POST", "/_fake/google", g.dump()); }
void FakeCloud::apple(const nlohmann::json& a) { control("POST", "/_fake/apple", a.dump()); }
void FakeCloud::revoke(const std::string& uid) {
  control("POST", "/_fake/revoke", nlohmann::json{{"uid", uid}}.dump());
}
void FakeCloud::reset() { control("POST", "/_fake/reset", "{}"); }
nlohmann::json FakeCloud::log() { return control("GET", "/_fake/log", ""); }
nlohmann::json FakeCloud::docs() { return control("GET", "/_fake/docs", ""); }
nlohmann::json FakeCloud::tokens() { return control("GET", "/_fake/tokens", ""); }

nlohmann::json FakeCloud::requestsTo(const std::string& fragment) {
  nlohmann::json out = nlohmann::json::array();
  // An entry without a path is treated as having an empty one instead of throwing.
  for (const auto& e : log())
    if (e.value("path", "").find(fragment) != std::string::npos) out.push_back(e);
  return out;
}

}  // namespace ondrel::testing
