// SHA-256 against the FIPS 180-4 example messages, however the message is cut
// into pieces, and the build's digest tool on a file.
#include "loader/sha256.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include <cstdio>
#include <string>

#include "loader_support.hpp"

namespace fusko::test::loader {
namespace {

using fusko::loader::digest_text;
using fusko::loader::Sha256;
using fusko::loader::view;

std::string hex_of(Sha256& h) { return std::string(view(digest_text(h.finish()))); }

struct Vector {
  const char* fact;
  std::string message;
  const char* digest;
};

const Vector vectors[] = {
    {"the empty message", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"one block, \"abc\"", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"448 bits: the length no longer fits the first block", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"896 bits: two blocks",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"one million times \"a\": whole blocks, padding in a block of its own", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

// The portable code everywhere, and the processor's SHA instructions where it has them.
std::vector<std::pair<const char*, Sha256::Engine>> engines() {
  std::vector<std::pair<const char*, Sha256::Engine>> e{{"portable", Sha256::Engine::portable}};
  if (Sha256::hardware_available()) e.emplace_back("SHA instructions", Sha256::Engine::hardware);
  return e;
}

TEST(LoaderSha256, StandardExamples) {
  for (const auto& [name, engine] : engines()) {
    SCOPED_TRACE(name);
    for (const Vector& v : vectors) {
      SCOPED_TRACE(v.fact);
      Sha256 h(engine);
      h.update(v.message);
      EXPECT_EQ(hex_of(h), v.digest);
    }
  }
}

TEST(LoaderSha256, PiecesAcrossBlockBoundariesGiveTheSameDigest) {
  // Piece sizes around the 64-byte block and the 56-byte length position.
  for (const auto& [name, engine] : engines()) {
    SCOPED_TRACE(name);
    for (const std::size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 1000u}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece) + " bytes");
      for (const Vector& v : vectors) {
        SCOPED_TRACE(v.fact);
        Sha256 h(engine);
        for (std::size_t at = 0; at < v.message.size(); at += piece)
          h.update(std::string_view(v.message).substr(at, piece));
        EXPECT_EQ(hex_of(h), v.digest);
      }
    }
  }
}

TEST(LoaderSha256, FinishStartsAnEmptyMessage) {
  Sha256 h;
  h.update("abc");
  h.finish();
  h.update("abc");
  EXPECT_EQ(hex_of(h), vectors[1].digest);
}

TEST(LoaderSha256, BuildToolPrintsTheDigestOfAFile) {
  TempFolder tmp;
  const std::string file = tmp / "message";
  write_bytes(file, image_of(std::vector<std::byte>{std::byte{'a'}, std::byte{'b'}, std::byte{'c'}}).bytes);
  const std::string command = std::string(FUSKO_SHA256_TOOL) + " " + file;
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(out, std::string(vectors[1].digest) + "  " + file + "\n");
}

}  // namespace
}  // namespace fusko::test::loader
