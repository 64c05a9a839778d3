#include <gtest/gtest.h>

#include "Platform/Net/Url.h"
#include "Platform/Net/UrlError.h"

namespace platform::net {
namespace {

TEST(Url, EncodesPathComponentsAndKeepsSeparatorsOfPaths) {
  EXPECT_EQ(percentEncodedPathComponent("refs/pr/1"), "refs%2Fpr%2F1");
  EXPECT_EQ(percentEncodedPathComponent("a b?#%"), "a%20b%3F%23%25");
  EXPECT_EQ(percentEncodedPath("sub dir/config.json"), "sub%20dir/config.json");
}

TEST(Url, AppendsPathsWithOneSeparator) {
  struct Case {
    const char* base;
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", "api/models/o/n", "http://127.0.0.1:8080/api/models/o/n"},
      {"http://127.0.0.1:8080/", "/a", "http://127.0.0.1:8080/a"},
      {"https://hub.example/mirror", "o/n/resolve/main/x.json",
       "https://hub.example/mirror/o/n/resolve/main/x.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(appendingPath(c.base, c.path), c.expected) << c.base;
}

TEST(Url, RejectsEndpointsThatAreNotHttpUrls) {
  for (const char* base : {"", "not a url", "ftp://host/x", "/relative"}) {
    EXPECT_THROW(appendingPath(base, "x"), UrlError) << base;
  }
}

TEST(Url, LastPathComponentIsDecoded) {
  EXPECT_EQ(lastPathComponent("http://h/api/models/o/n/revision/main"), "main");
  EXPECT_EQ(lastPathComponent("http://h/api/models/o/n/revision/refs%2Fpr%2F1"), "refs/pr/1");
  EXPECT_EQ(lastPathComponent("http://h/a/b.json?x=1"), "b.json");
}

TEST(Url, WithoutCredentialsDropsEverythingThatMayHoldASecret) {
  struct Case {
    const char* url;
    const char* expected;
  };
  const Case cases[] = {
      {"https://hub.example/o/n/resolve/main/model.bin",
       "https://hub.example/o/n/resolve/main/model.bin"},
      {"https://user:hf_secret@hub.example:8443/x.bin", "https://hub.example:8443/x.bin"},
      {"https://cdn.example/blob?X-Amz-Signature=abc&token=hf_secret#part",
       "https://cdn.example/blob"},
      {"http://127.0.0.1:9000/a%20b/c.json?download=true", "http://127.0.0.1:9000/a%20b/c.json"},
      {"not a url", "(invalid URL)"},
      {"", "(invalid URL)"},
  };
  for (const auto& c : cases) EXPECT_EQ(urlWithoutCredentials(c.url), c.expected) << c.url;
}

TEST(Url, RelativeRedirectsKeepOriginAndTakePathAndQuery) {
  const std::string original = "http://127.0.0.1:9000/old/name/resolve/main/config.json?a=1";
  EXPECT_EQ(relativeRedirectTarget(original, "/new/name/resolve/main/config.json"),
            "http://127.0.0.1:9000/new/name/resolve/main/config.json");
  EXPECT_EQ(relativeRedirectTarget(original, "/p?q=2"), "http://127.0.0.1:9000/p?q=2");
  EXPECT_EQ(relativeRedirectTarget(original, "http://other:1/x"), std::nullopt);
  EXPECT_EQ(relativeRedirectTarget(original, "//other/x"), std::nullopt);
  EXPECT_EQ(relativeRedirectTarget(original, "no-leading-slash"), std::nullopt);
}

}  // namespace
}  // namespace platform::net
