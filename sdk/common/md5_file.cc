/*
 * Reads a file in pieces of 1024 bytes through OpenSSL's MD5 and returns the digest as lower-case
 * hex, or an empty text when the file cannot be opened.
 */
#include "sdk/common/md5_file.h"

#include <openssl/evp.h>

#include <cstdio>

#include "sdk/common/string_util.h"

namespace velk {

std::string Md5OfFile(const std::u16string& path) {
  FILE* f = std::fopen(WideToUtf8(path).c_str(), "rb");
  if (f == nullptr) return {};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  unsigned char buf[1024];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
    EVP_DigestUpdate(ctx, buf, n);
  }
  std::fclose(f);
  unsigned char digest[16];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, digest, &len);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  // MD5 sets len to 16, which gives 32 digits, the high half of each byte first.
  for (unsigned i = 0; i < len; ++i) {
    hex.push_back("0123456789abcdef"[digest[i] >> 4]);
    hex.push_back("0123456789abcdef"[digest[i] & 15]);
  }
  return hex;
}

}  // namespace velk
