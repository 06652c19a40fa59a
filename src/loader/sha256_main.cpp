// fusko-sha256 FILE...: prints "<digest>  <file>" for each file, as
// sha256sum does. The build runs it to digest the builds it embeds.
#include <cstdio>
#include <fstream>
#include <vector>

#include "loader/sha256.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fusko-sha256 FILE...\n");
    return 2;
  }
  int status = 0;
  std::vector<char> buffer(1 << 16);
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    fusko::loader::Sha256 hash;
    while (in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      hash.update(std::as_bytes(std::span(buffer.data(), static_cast<std::size_t>(in.gcount()))));
    }
    if (!in.eof()) {
      std::fprintf(stderr, "fusko-sha256: cannot read %s\n", argv[i]);
      status = 1;
      continue;
    }
    const fusko::loader::DigestText text = fusko::loader::digest_text(hash.finish());
    std::printf("%.64s  %s\n", text.data(), argv[i]);
  }
  return status;
}
