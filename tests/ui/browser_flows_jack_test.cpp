// The web front end in Debian's chromium: Node's test runner drives the page
// with playwright-core (flows.test.mjs) against the real program, started
// once, playing into a private dummy JACK server. A second run shows the
// program's own WebKitGTK window on a virtual X display (Xvfb), judged by
// its pixels, and drives the account's flows in chromium against the fake
// cloud (account.test.mjs), with the test browser as the system browser.
// Screenshots go to the build's test artefacts.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_cloud.h"
#include "support/http_client.h"
#include "support/jack_server.h"
#include "support/ondrel_process.h"
#include "support/temp_dir.h"
#include "support/windowed_desktop.h"

extern char** environ;

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Finished {
  int status = -1;  // exit status, or -1 when it was killed
  std::string output;
};

// Runs a program with extra environment, its output to a file; killed when
// it outlives `timeout`.
Finished runProgram(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                    const fs::path& workDir, const fs::path& outputFile, std::chrono::seconds timeout) {
  std::vector<std::string> env(extraEnv);
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<std::string> argv(args);
  std::vector<char*> argvp, envp;
  for (auto& a : argv) argvp.push_back(a.data());
  argvp.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // its own group: the browser goes with it
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argvp[0], &actions, &attr, argvp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  Finished done;
  if (rc != 0) {
    done.output = "cannot start " + args[0];
    return done;
  }
  const auto until = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  ::kill(-pid, SIGKILL);  // anything of its group left behind
  if (status != -1 && WIFEXITED(status)) done.status = WEXITSTATUS(status);
  std::ifstream in(outputFile);
  std::stringstream text;
  text << in.rdbuf();
  done.output = text.str();
  return done;
}

// The build's resource folder as links in `to`, so a run can add files or
// take ui/ away without touching the build.
void linkResources(const fs::path& to) {
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(testing::builtResources()))
    fs::create_symlink(fs::absolute(entry.path()), to / entry.path().filename());
}

// Why the browser flows cannot run here; empty when they can.
std::string browserMissing() {
  if (testing::ondrelProgram().empty()) return testing::kNoProgram;
  // Installed by scripts/deps (npm ci); a checkout that has not run it yet skips.
  if (!fs::exists(fs::path(ONDREL_UI_TESTS_DIR) / "node_modules" / "playwright-core" / "package.json"))
    return "playwright-core is not installed: run scripts/deps";
  return "";
}

TEST(BrowserFlows, PassInChromiumAgainstTheProgram) {
  if (const std::string missing = browserMissing(); !missing.empty()) GTEST_SKIP() << missing;
  ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "Debian's chromium is missing: run scripts/deps";
  const fs::path tests = ONDREL_UI_TESTS_DIR;

  const testing::TempDir scratch;
  // The flows end by taking ui/ away: the fallback page must then stand alone.
  const fs::path resources = scratch / "resources";
  linkResources(resources);
  testing::JackServer jack;
  testing::OndrelProcess::Launch launch;
  launch.resources = resources;
  testing::OndrelProcess program(jack, launch);
  const fs::path artefacts = ONDREL_UI_ARTEFACTS;
  fs::create_directories(artefacts);

  const Finished run = runProgram(
      {ONDREL_NODE, "--test", "--test-concurrency=1", "--test-reporter=tap", "flows.test.mjs"},
      {"ONDREL_URL=http://127.0.0.1:" + std::to_string(program.port()), "ONDREL_UI_ARTEFACTS=" + artefacts.string(),
       "ONDREL_UI_SCRATCH=" + scratch.path().string(), "ONDREL_UI_RESOURCES=" + resources.string()},
      tests, scratch / "node.log", 240s);
  std::cout << run.output << std::endl;
  EXPECT_EQ(run.status, 0) << "the browser flows failed (output above)";
  std::string why;
  EXPECT_TRUE(program.stop(&why)) << why;
}

struct Rgb {
  int r, g, b;
};

// The page's colours (style.css): dark background, accent (meters and
// spectrum bars) and the error bar's background in either theme.
constexpr Rgb kDarkBackground{0x04, 0x08, 0x07};
constexpr Rgb kAccent{0xd2, 0xb4, 0x6a};
constexpr Rgb kErrorDark{0xe0, 0x60, 0x4f};
constexpr Rgb kErrorLight{0xb8, 0x39, 0x2a};

bool near(const unsigned char* p, Rgb c) {
  return std::abs(p[0] - c.r) + std::abs(p[1] - c.g) + std::abs(p[2] - c.b) <= 12;
}

// One capture of the window, as raw RGB rows.
struct Shot {
  int width = 0, height = 0;
  std::string pixels;  // width * height * 3 bytes

  const unsigned char* at(int x, int y) const {
    return reinterpret_cast<const unsigned char*>(pixels.data()) + (static_cast<std::size_t>(y) * width + x) * 3;
  }
  double share(Rgb c) const {
    std::size_t n = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) n += near(at(x, y), c);
    return static_cast<double>(n) / (static_cast<double>(width) * height);
  }
  // A row mostly in the error bar's colour: the bar spans the page's width.
  bool errorBar() const {
    for (int y = 0; y < height; ++y) {
      int n = 0;
      for (int x = 0; x < width; ++x) n += near(at(x, y), kErrorDark) || near(at(x, y), kErrorLight);
      if (n * 2 > width) return true;
    }
    return false;
  }
};

// ImageMagick's crop of the screen to `g`.
std::string cropOf(const testing::XvfbDisplay::Geometry& g) {
  return std::to_string(g.width) + "x" + std::to_string(g.height) + "+" + std::to_string(g.x) + "+" +
         std::to_string(g.y);
}

bool saveShot(const testing::XvfbDisplay& x, const testing::XvfbDisplay::Geometry& g, const fs::path& file) {
  int status = -1;
  x.tool({"import", "-window", "root", "-crop", cropOf(g), "+repage", file.string()}, &status);
  return status == 0;
}

// The screen area of `g` in binary PPM, read back; none when the capture fails.
std::optional<Shot> capture(const testing::XvfbDisplay& x, const testing::XvfbDisplay::Geometry& g) {
  int status = -1;
  const std::string ppm = x.tool({"import", "-window", "root", "-crop", cropOf(g), "+repage", "-depth", "8", "ppm:-"},
                                 &status);
  // "P6\n<w> <h>\n255\n" then the pixels.
  Shot s;
  int maxval = 0, used = 0;
  if (status != 0 || std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &s.width, &s.height, &maxval, &used) != 3 ||
      maxval != 255 || s.width <= 0 || s.height <= 0)
    return std::nullopt;
  const std::size_t size = static_cast<std::size_t>(s.width) * s.height * 3;
  if (ppm.size() < static_cast<std::size_t>(used) + 1 + size) return std::nullopt;
  s.pixels = ppm.substr(static_cast<std::size_t>(used) + 1, size);
  return s;
}

// Polls `ready` until it holds or `timeout` passes.
template <class F>
bool eventually(F ready, std::chrono::milliseconds timeout = 60s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

testing::HttpReply post(std::uint16_t port, const std::string& path, const std::string& body) {
  return testing::roundTrip(port, testing::requestText("POST", path, port, body, "x-pemblo-client: test\r\n"));
}

TEST(BrowserFlows, TheWindowShowsThePageLiveAndTheAccountWorksInChromium) {
  if (const std::string missing = browserMissing(); !missing.empty()) GTEST_SKIP() << missing;
  // The system browser is the desktop's test entry: the flows pick each
  // address it was given from its log and open it in chromium.
  const testing::WindowedDesktop desktop;
  if (!desktop.running()) GTEST_SKIP() << "no virtual display: " << desktop.error();
  const testing::XvfbDisplay& xvfb = desktop.display();
  ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "Debian's chromium is missing: run scripts/deps";
  testing::FakeCloud cloud;
  const testing::TempDir scratch;

  // The build's resources with an identity file naming the fake cloud.
  const fs::path resources = scratch / "resources";
  linkResources(resources);
  auto identity = cloud.identity();
  identity["CLIENT_ID"] = "client-1";
  scratch.write("resources/identity.json", identity.dump());

  const fs::path opened = desktop.browserLog();

  testing::JackServer jack;
  testing::OndrelProcess::Launch launch;
  launch.headless = false;
  launch.resources = resources;
  launch.env = desktop.environment();
  testing::OndrelProcess program(jack, launch);

  std::optional<testing::XvfbDisplay::Geometry> geometry;
  ASSERT_TRUE(eventually([&] {
    for (const auto& w : xvfb.windows("Ondrel"))
      if (auto g = xvfb.geometry(w); g && g->width >= 1000) geometry = g;
    return geometry.has_value();
  })) << program.output();

  // The page paints its dark theme over the window's light background.
  std::optional<Shot> shot;
  ASSERT_TRUE(eventually([&] {
    shot = capture(xvfb, *geometry);
    return shot && shot->share(kDarkBackground) > 0.3;
  })) << "the page was not painted\n" << program.output();

  // A held note: the meters and the spectrum fill with the accent colour,
  // and successive captures differ because frames keep arriving.
  ASSERT_EQ(post(program.port(), "/api/play", R"({"phrase":"note","note":67,"seconds":60})").status, 200);
  std::optional<Shot> previous;
  ASSERT_TRUE(eventually([&] {
    shot = capture(xvfb, *geometry);
    const bool live = shot && previous && shot->share(kAccent) > 0.01 && shot->pixels != previous->pixels;
    if (shot) previous = shot;
    return live;
  })) << "no live frames in the window\n" << program.output();
  EXPECT_FALSE(shot->errorBar()) << "the page shows its error bar";
  const fs::path artefacts = ONDREL_UI_ARTEFACTS;
  fs::create_directories(artefacts);
  EXPECT_TRUE(saveShot(xvfb, *geometry, artefacts / "window-live.png"));
  EXPECT_EQ(post(program.port(), "/api/panic", "{}").status, 200);

  const Finished run = runProgram(
      {ONDREL_NODE, "--test", "--test-concurrency=1", "--test-reporter=tap", "account.test.mjs"},
      {"ONDREL_URL=http://127.0.0.1:" + std::to_string(program.port()), "ONDREL_UI_ARTEFACTS=" + artefacts.string(),
       "ONDREL_UI_SCRATCH=" + scratch.path().string(), "ONDREL_FAKE_CLOUD=" + cloud.base(),
       "ONDREL_BROWSER_LOG=" + opened.string()},
      ONDREL_UI_TESTS_DIR, scratch / "node.log", 120s);
  std::cout << run.output << std::endl;
  EXPECT_EQ(run.status, 0) << "the account flows failed (output above)";
  std::string why;
  EXPECT_TRUE(program.stop(&why, 60s)) << why;
}

}  // namespace
}  // namespace ondrel
