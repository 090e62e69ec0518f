// Which addresses the update front fetches and opens.

#include <gtest/gtest.h>

#include "shell/updates/update_feed.h"

namespace ondrel {
namespace {

TEST(UpdateAddressTest, FeedsComeOverHttpsOrFromTheLoopbackHostPagesOnlyOverHttps) {
  struct Row {
    const char* url;
    bool feed;
    bool page;
  };
  const Row rows[] = {
      {"https://ondrel.example/feed.json", true, true},
      {"HTTPS://ondrel.example/feed.json", true, true},
      {"http://127.0.0.1:8080/v1/feed.json", true, false},
      {"http://127.0.0.1/feed.json", true, false},
      {"http://ondrel.example/feed.json", false, false},
      {"http://localhost:8080/feed.json", false, false},
      {"http://127.0.0.1.ondrel.example/feed.json", false, false},
      {"http://127.0.0.1@ondrel.example/feed.json", false, false},
      {"http://127.0.0.1:80@ondrel.example/feed.json", false, false},
      {"file:///etc/passwd", false, false},
      {"ftp://ondrel.example/feed.json", false, false},
      {"javascript:alert(1)", false, false},
      {"https://", false, false},
      {"", false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.url);
    EXPECT_EQ(fetchableFeedAddress(r.url), r.feed);
    EXPECT_EQ(openablePage(r.url), r.page);
  }
}

}  // namespace
}  // namespace ondrel
