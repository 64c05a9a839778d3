#include <gtest/gtest.h>

#include "Platform/Net/Sha256.h"

namespace platform::net {
namespace {

TEST(Sha256, MatchesKnownDigests) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& c : cases) {
    Sha256 digest;
    digest.update(c.input);
    EXPECT_EQ(digest.hexDigest(), c.digest);
  }
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  Sha256 whole, pieces;
  whole.update("hello world");
  pieces.update("hello");
  pieces.update(" world");
  EXPECT_EQ(pieces.hexDigest(), whole.hexDigest());
}

}  // namespace
}  // namespace platform::net
