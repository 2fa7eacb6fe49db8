/*
 * Runs RC4 over a buffer: the key shuffles a 256-entry permutation, then each data byte is XORed
 * with a byte drawn from it while it keeps shuffling, so output and input have equal length.
 */
#include "installer_helper/rc4.h"

#include <array>
#include <utility>

namespace quarvel {

std::vector<uint8_t> Rc4Crypt(std::span<const uint8_t> data,
                              std::string_view key) {
  std::array<uint8_t, 256> s;
  for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  if (!key.empty()) {
    uint8_t j = 0;
    for (size_t i = 0; i < 256; ++i) {
      // Index sums wrap modulo 256, as in 250 + 10 giving 4, so they stay inside the table.
      j = static_cast<uint8_t>(j + s[i] +
                               static_cast<uint8_t>(key[i % key.size()]));
      std::swap(s[i], s[j]);
    }
  }
  std::vector<uint8_t> out(data.size());
  uint8_t i = 0;
  uint8_t j = 0;
  for (size_t n = 0; n < data.size(); ++n) {
    i = static_cast<uint8_t>(i + 1);
    j = static_cast<uint8_t>(j + s[i]);
    std::swap(s[i], s[j]);
    out[n] = data[n] ^ s[static_cast<uint8_t>(s[i] + s[j])];
  }
  return out;
}

}  // namespace quarvel
