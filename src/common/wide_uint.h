// A small fixed-width unsigned integer for the exact intermediate results of
// decimal arithmetic (products and aligned sums need up to about 190 bits).
// Internal to the common library.
#pragma once

#include <cstdint>

namespace varnoke::detail {

using u128 = unsigned __int128;

// Holds 256 bits, starting at zero. The arithmetic works in place and drops a carry out of the top
// limb, so callers must keep results in range.
struct wide_uint {
  static constexpr int kLimbs = 4;
  std::uint64_t limb[kLimbs] = {0, 0, 0, 0};  // least significant first

  static wide_uint from(u128 v) {
    wide_uint w;
    w.limb[0] = static_cast<std::uint64_t>(v);
    w.limb[1] = static_cast<std::uint64_t>(v >> 64);
    return w;
  }

  bool is_zero() const { return (limb[0] | limb[1] | limb[2] | limb[3]) == 0; }
  // Fits in 96 bits.
  bool fits96() const { return limb[3] == 0 && limb[2] == 0 && (limb[1] >> 32) == 0; }
  bool fits128() const { return limb[3] == 0 && limb[2] == 0; }
  // Ignores the upper two limbs, so the answer is the whole value only when fits128() holds.
  u128 low128() const { return (static_cast<u128>(limb[1]) << 64) | limb[0]; }

  int bit_length() const {
    for (int i = kLimbs - 1; i >= 0; --i) {
      // Counting leading zeros is undefined for 0, hence the test first. With limb[1] = 1 and
      // nothing above, 64 + 64 - 63 gives 65.
      if (limb[i] != 0) return i * 64 + 64 - __builtin_clzll(limb[i]);
    }
    return 0;
  }

  // this = this * m; the caller keeps results within 256 bits.
  void mul_small(std::uint64_t m) {
    u128 carry = 0;
    for (auto& l : limb) {
      // Cannot overflow: the largest product plus the largest 64-bit carry still stays below
      // 2^128.
      const u128 t = static_cast<u128>(l) * m + carry;
      l = static_cast<std::uint64_t>(t);
      carry = t >> 64;
    }
  }

  // this = this / d; answers the remainder.
  std::uint64_t div_small(std::uint64_t d) {
    u128 rem = 0;
    for (int i = kLimbs - 1; i >= 0; --i) {
      // Long division from the top limb. As rem < d, each quotient digit fits in 64 bits; d must
      // not be zero.
      const u128 cur = (rem << 64) | limb[i];
      limb[i] = static_cast<std::uint64_t>(cur / d);
      rem = cur % d;
    }
    return static_cast<std::uint64_t>(rem);
  }

  void add(const wide_uint& o) {
    u128 carry = 0;
    for (int i = 0; i < kLimbs; ++i) {
      const u128 t = static_cast<u128>(limb[i]) + o.limb[i] + carry;
      limb[i] = static_cast<std::uint64_t>(t);
      carry = t >> 64;
    }
  }

  // this = this - o; requires this >= o.
  void sub(const wide_uint& o) {
    std::uint64_t borrow = 0;
    for (int i = 0; i < kLimbs; ++i) {
      const std::uint64_t a = limb[i];
      const std::uint64_t t = a - o.limb[i] - borrow;
      // On equal limbs an earlier borrow still needs another one. For 2^64 - 1, limb 0 is 0 - 1,
      // which wraps to all ones and borrows, leaving limb 1 at 0.
      borrow = (a < o.limb[i] || (a == o.limb[i] && borrow)) ? 1 : 0;
      limb[i] = t;
    }
  }

  void add_small(std::uint64_t v) {
    for (auto& l : limb) {
      const std::uint64_t before = l;
      l += v;
      // A sum smaller than before means the limb wrapped, so 1 is carried on.
      if (l >= before) return;
      v = 1;
    }
  }

  friend int compare(const wide_uint& a, const wide_uint& b) {
    for (int i = kLimbs - 1; i >= 0; --i) {
      if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i] ? -1 : 1;
    }
    return 0;
  }
};

inline wide_uint mul_wide(u128 a, u128 b) {
  const std::uint64_t a0 = static_cast<std::uint64_t>(a), a1 = static_cast<std::uint64_t>(a >> 64);
  const std::uint64_t b0 = static_cast<std::uint64_t>(b), b1 = static_cast<std::uint64_t>(b >> 64);
  wide_uint r;
  const u128 p00 = static_cast<u128>(a0) * b0;
  const u128 p01 = static_cast<u128>(a0) * b1;
  const u128 p10 = static_cast<u128>(a1) * b0;
  const u128 p11 = static_cast<u128>(a1) * b1;
  r.limb[0] = static_cast<std::uint64_t>(p00);
  // Three terms below 2^64 leave a carry of at most 2, which goes into high.
  u128 mid = (p00 >> 64) + static_cast<std::uint64_t>(p01) + static_cast<std::uint64_t>(p10);
  r.limb[1] = static_cast<std::uint64_t>(mid);
  u128 high = (mid >> 64) + (p01 >> 64) + (p10 >> 64) + static_cast<std::uint64_t>(p11);
  r.limb[2] = static_cast<std::uint64_t>(high);
  r.limb[3] = static_cast<std::uint64_t>((high >> 64) + (p11 >> 64));
  return r;
}

}  // namespace varnoke::detail
