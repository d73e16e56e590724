/*
 * Fills 16 bytes from the kernel, overwrites six bits with the version and variant marks, then
 * spells the bytes in hex.
 */
#include "platform/Uuid.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace quelt::platform {

std::string uuidString() {
  std::array<std::uint8_t, 16> b{};
  std::size_t got = 0;
  while (got < b.size()) {
    ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without the kernel's random source no identifier is safe to hand out.
      std::fputs("quelt: getrandom failed\n", stderr);
      std::abort();
    }
    // A call may deliver fewer bytes than asked; the next continues behind them.
    got += static_cast<std::size_t>(n);
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  // The top two bits become 10, so this byte's first digit is 8, 9, A or B: 0xFF gives 0xBF.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += hex[b[i] >> 4];
    s += hex[b[i] & 0x0F];
  }
  return s;
}

}  // namespace quelt::platform
