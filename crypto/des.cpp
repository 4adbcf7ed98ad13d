#include "crypto/des.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <limits>

namespace crypto {
namespace {

// The tables of FIPS 46-3, with bit numbers as the standard gives them:
// bit 1 is the most significant bit of the first byte.
constexpr std::uint8_t kPc1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr std::uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                   26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                   51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr std::uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr std::uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                 2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// S1 to S8, each as four rows of sixteen columns.
constexpr std::uint8_t kS[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};

constexpr std::uint32_t Rotl(std::uint32_t x, unsigned n) { return x << n | x >> (32 - n); }
constexpr std::uint32_t Rotr(std::uint32_t x, unsigned n) { return x >> n | x << (32 - n); }

// Working form of the round function. The halves are kept rotated right by
// one bit, so that the E expansion needs no table: with u = R and t = R
// rotated left by 4, the eight 6-bit S-box inputs (before the key XOR) are the
// bits 26-31, 18-23, 10-15 and 2-7 of u (S1, S3, S5, S7) and of t (S2, S4,
// S6, S8). Each S-box is merged with P (and the same rotation) into a table
// indexed directly by its 6-bit input b: the standard S-box at row 2*b5 + b0
// and column b4..b1, which is the same function as the row/column lookup.
using SpTable = std::array<std::array<std::uint32_t, 64>, 8>;

constexpr SpTable MakeSpTables() {
  SpTable sp{};
  for (unsigned box = 0; box < 8; ++box) {
    for (unsigned b = 0; b < 64; ++b) {
      const unsigned row = (b >> 4 & 2) | (b & 1);
      const unsigned col = b >> 1 & 0x0F;
      const std::uint32_t s = static_cast<std::uint32_t>(kS[box][row][col]) << (28 - 4 * box);
      std::uint32_t p = 0;
      for (unsigned i = 0; i < 32; ++i) p |= (s >> (32 - kP[i]) & 1u) << (31 - i);
      sp[box][b] = Rotr(p, 1);
    }
  }
  return sp;
}
constexpr SpTable kSp = MakeSpTables();

std::uint32_t Load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

void Store32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// The key schedule's two permutations as lookup tables, built at compile
// time from the standard's tables. Both only move bits, so a permuted value
// is the OR of what each of its parts gives.
//
// PC-1, by key byte: the seven key bits of each byte (its lowest bit is the
// parity bit, which PC-1 drops) give their share of C and D, as C << 28 | D.
using Pc1Table = std::array<std::array<std::uint64_t, 128>, 8>;

constexpr Pc1Table MakePc1Tables() {
  Pc1Table t{};
  for (unsigned byte = 0; byte < 8; ++byte) {
    for (unsigned v = 0; v < 128; ++v) {
      const std::uint64_t k = static_cast<std::uint64_t>(v << 1) << (56 - 8 * byte);
      std::uint64_t cd = 0;
      for (unsigned i = 0; i < 56; ++i) cd = cd << 1 | (k >> (64 - kPc1[i]) & 1u);
      t[byte][v] = cd;
    }
  }
  return t;
}
constexpr Pc1Table kPc1Table = MakePc1Tables();

// PC-2, by seven-bit part of C (parts 0-3, from its top) and of D (parts
// 4-7): each part's share of the round key in the working form of the round
// function (below), as u << 32 | t. The six bits for S-box g (PC-2's output
// bits 6g+1 to 6g+6) go to bits 26-31, 18-23, 10-15 or 2-7 of u for
// g = 0, 2, 4, 6 and of t for g = 1, 3, 5, 7.
using Pc2Table = std::array<std::array<std::uint64_t, 128>, 8>;

constexpr Pc2Table MakePc2Tables() {
  Pc2Table t{};
  for (unsigned part = 0; part < 8; ++part) {
    const bool ofD = part >= 4;
    for (unsigned v = 0; v < 128; ++v) {
      // The 28-bit half with this part's bits set to v, position 1 on top.
      const std::uint32_t half = v << (21 - 7 * (part % 4));
      std::uint32_t u = 0;
      std::uint32_t w = 0;
      for (unsigned o = ofD ? 24 : 0; o < (ofD ? 48u : 24u); ++o) {
        const unsigned position = kPc2[o] - (ofD ? 28u : 0u);
        const std::uint32_t bit = half >> (28 - position) & 1u;
        const unsigned g = o / 6;
        const unsigned shift = 26 - 8 * (g / 2) + (5 - o % 6);
        (g % 2 == 0 ? u : w) |= bit << shift;
      }
      t[part][v] = static_cast<std::uint64_t>(u) << 32 | w;
    }
  }
  return t;
}
constexpr Pc2Table kPc2Table = MakePc2Tables();

// How far C and D are rotated left in each round: the running sum of the
// standard's shifts.
constexpr std::array<unsigned, 16> MakeRotations() {
  std::array<unsigned, 16> r{};
  unsigned total = 0;
  for (unsigned i = 0; i < 16; ++i) r[i] = total += kShifts[i];
  return r;
}
constexpr std::array<unsigned, 16> kRotations = MakeRotations();

// Sixteen round keys, each as two words matching u and t of the round
// function. Decryption keys are stored in reverse order, so every pass runs
// its keys front to back. C and D are held twice over (28 bits, then the
// same 28 again above them), so that a half rotated left by n is a plain
// shift right by 28 - n; the loop unrolls, and every shift is a constant.
void DeriveRoundKeys(const std::uint8_t* key, bool decrypt, std::uint32_t* out) {
  struct {
    std::uint64_t cd, c, d;
  } h{};
  for (unsigned i = 0; i < 8; ++i) h.cd |= kPc1Table[i][key[i] >> 1];
  h.c = h.cd >> 28;
  h.c |= h.c << 28;
  h.d = h.cd & 0x0FFFFFFFu;
  h.d |= h.d << 28;
  std::uint32_t* slot = decrypt ? out + 30 : out;
  const std::ptrdiff_t step = decrypt ? -2 : 2;
#pragma GCC unroll 16
  for (unsigned round = 0; round < 16; ++round) {
    const unsigned s = 28 - kRotations[round];
    const std::uint64_t ut = kPc2Table[0][h.c >> (s + 21) & 127] | kPc2Table[1][h.c >> (s + 14) & 127] |
                             kPc2Table[2][h.c >> (s + 7) & 127] | kPc2Table[3][h.c >> s & 127] |
                             kPc2Table[4][h.d >> (s + 21) & 127] | kPc2Table[5][h.d >> (s + 14) & 127] |
                             kPc2Table[6][h.d >> (s + 7) & 127] | kPc2Table[7][h.d >> s & 127];
    slot[0] = static_cast<std::uint32_t>(ut >> 32);
    slot[1] = static_cast<std::uint32_t>(ut);
    slot += step;
  }
  SecureWipe(&h, sizeof h);
}

// Keeps x as computed: the compiler would otherwise turn the tree below back
// into a chain of eight XORs. (Elsewhere plain code, in the same order.)
inline void Keep(std::uint32_t& x) {
#if defined(__GNUC__) || defined(__clang__)
  __asm__("" : "+r"(x));
#else
  (void)x;
#endif
}

// A table entry by byte offset: each 6-bit input sits in bits 2-7 of its
// byte, so the masked byte is already the offset of a 4-byte entry.
inline std::uint32_t Sp(unsigned box, std::uint32_t offset) {
  return *reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const unsigned char*>(kSp[box].data()) + offset);
}

// The eight S-box lookups of one round, summed as a tree so a round waits
// on one load and three XORs, not on a chain of eight.
inline std::uint32_t Lookups(std::uint32_t u, std::uint32_t t) {
  u &= 0xFCFCFCFCu;
  t &= 0xFCFCFCFCu;
  std::uint32_t a = Sp(0, u >> 24) ^ Sp(2, u >> 16 & 0xFF);
  std::uint32_t b = Sp(4, u >> 8 & 0xFF) ^ Sp(6, u & 0xFF);
  std::uint32_t c = Sp(1, t >> 24) ^ Sp(3, t >> 16 & 0xFF);
  std::uint32_t d = Sp(5, t >> 8 & 0xFF) ^ Sp(7, t & 0xFF);
  Keep(a);
  Keep(b);
  Keep(c);
  Keep(d);
  std::uint32_t ab = a ^ b;
  std::uint32_t cd = c ^ d;
  Keep(ab);
  Keep(cd);
  return ab ^ cd;
}

// Sixteen rounds; afterwards l holds L16 and r holds R16. The round
// function's inputs (the half, rotated, with the key XORed in) are carried
// from round to round: the next round's key is XORed into the old half
// while this round's lookups are under way, so the lookups' sum is the last
// thing each round waits for.
inline void Rounds(std::uint32_t& l, std::uint32_t& r, const std::uint32_t* k) {
  std::uint32_t u = r ^ k[0];
  std::uint32_t t = Rotl(r, 4) ^ k[1];
#pragma GCC unroll 16
  for (unsigned i = 0; i < 16; ++i) {
    const std::uint32_t f = Lookups(u, t);
    const std::uint32_t next = l ^ f;
    if (i < 15) {
      u = (l ^ k[2 * i + 2]) ^ f;
      t = (Rotl(l, 4) ^ k[2 * i + 3]) ^ Rotl(f, 4);
    }
    l = r;
    r = next;
  }
}

// The same for two independent blocks at once: their rounds interleave, so
// one block's lookups fill the other's waits.
inline void Rounds2(std::uint32_t& l0, std::uint32_t& r0, std::uint32_t& l1, std::uint32_t& r1,
                    const std::uint32_t* k) {
  std::uint32_t u0 = r0 ^ k[0];
  std::uint32_t t0 = Rotl(r0, 4) ^ k[1];
  std::uint32_t u1 = r1 ^ k[0];
  std::uint32_t t1 = Rotl(r1, 4) ^ k[1];
#pragma GCC unroll 16
  for (unsigned i = 0; i < 16; ++i) {
    const std::uint32_t f0 = Lookups(u0, t0);
    const std::uint32_t f1 = Lookups(u1, t1);
    const std::uint32_t n0 = l0 ^ f0;
    const std::uint32_t n1 = l1 ^ f1;
    if (i < 15) {
      u0 = (l0 ^ k[2 * i + 2]) ^ f0;
      t0 = (Rotl(l0, 4) ^ k[2 * i + 3]) ^ Rotl(f0, 4);
      u1 = (l1 ^ k[2 * i + 2]) ^ f1;
      t1 = (Rotl(l1, 4) ^ k[2 * i + 3]) ^ Rotl(f1, 4);
    }
    l0 = r0;
    r0 = n0;
    l1 = r1;
    r1 = n1;
  }
}

// The initial permutation as five exchanges of bit groups between the halves
// (l = bytes 0-3, r = bytes 4-7); the final permutation undoes them in
// reverse order.
inline void Swap(std::uint32_t& a, std::uint32_t& b, unsigned shift, std::uint32_t mask) {
  const std::uint32_t w = ((a >> shift) ^ b) & mask;
  b ^= w;
  a ^= w << shift;
}

inline void InitialPermutation(std::uint32_t& l, std::uint32_t& r) {
  Swap(l, r, 4, 0x0F0F0F0Fu);
  Swap(l, r, 16, 0x0000FFFFu);
  Swap(r, l, 2, 0x33333333u);
  Swap(r, l, 8, 0x00FF00FFu);
  Swap(l, r, 1, 0x55555555u);
  l = Rotr(l, 1);
  r = Rotr(r, 1);
}

inline void FinalPermutation(std::uint32_t& l, std::uint32_t& r) {
  l = Rotl(l, 1);
  r = Rotl(r, 1);
  Swap(l, r, 1, 0x55555555u);
  Swap(r, l, 8, 0x00FF00FFu);
  Swap(r, l, 2, 0x33333333u);
  Swap(l, r, 16, 0x0000FFFFu);
  Swap(l, r, 4, 0x0F0F0F0Fu);
}

// The key type's whole encryption or decryption with its passes' round keys,
// which it wipes when it goes. Between the passes of triple DES the final
// and the next initial permutation cancel, so the block stays in the working
// form throughout; Core() is the part on the working form, which CBC also
// chains in (both permutations only move bits, so they commute with XOR and
// stay off the path from one block to the next).
class Cipher {
 public:
  Cipher(const std::uint8_t* key, std::uint8_t keyType, bool decrypt)
      : m_derived(keyType == kSingleDes ? 1 : keyType == kTwoKeyTdes ? 2 : 3) {
    const std::uint8_t* k1 = key;
    const std::uint8_t* k2 = key + 8;
    m_pass[0] = m_pass[1] = m_pass[2] = m_roundKeys[0];
    if (keyType == kSingleDes) {
      DeriveRoundKeys(k1, decrypt, m_roundKeys[0]);
      return;
    }
    // Encryption runs K1, K2, K3 and decryption K3, K2, K1, so the first and
    // last passes always run in the same direction; with two keys (K3 = K1)
    // they are the same pass, and share its round keys.
    const std::uint8_t* first = decrypt && keyType == kThreeKeyTdes ? key + 16 : k1;
    const std::uint8_t* last = !decrypt && keyType == kThreeKeyTdes ? key + 16 : k1;
    DeriveRoundKeys(first, decrypt, m_roundKeys[0]);
    DeriveRoundKeys(k2, !decrypt, m_roundKeys[1]);
    m_pass[1] = m_roundKeys[1];
    if (keyType == kThreeKeyTdes) {
      DeriveRoundKeys(last, decrypt, m_roundKeys[2]);
      m_pass[2] = m_roundKeys[2];
    }
  }
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;
  ~Cipher() { SecureWipe(m_roundKeys, sizeof m_roundKeys[0] * m_derived); }

  // The block after the initial permutation in (l, r); afterwards the
  // halves in output order, for the final permutation.
  void Core(std::uint32_t& l, std::uint32_t& r) const {
    Rounds(l, r, m_pass[0]);
    if (m_derived > 1) {
      Rounds(r, l, m_pass[1]);
      Rounds(l, r, m_pass[2]);
    }
    const std::uint32_t x = l;
    l = r;
    r = x;
  }

  // Two independent blocks at once.
  void Core2(std::uint32_t& l0, std::uint32_t& r0, std::uint32_t& l1, std::uint32_t& r1) const {
    Rounds2(l0, r0, l1, r1, m_pass[0]);
    if (m_derived > 1) {
      Rounds2(r0, l0, r1, l1, m_pass[1]);
      Rounds2(l0, r0, l1, r1, m_pass[2]);
    }
    std::uint32_t x = l0;
    l0 = r0;
    r0 = x;
    x = l1;
    l1 = r1;
    r1 = x;
  }

  void Run(std::uint32_t& l, std::uint32_t& r) const {
    InitialPermutation(l, r);
    Core(l, r);
    FinalPermutation(l, r);
  }

  void Run2(std::uint32_t& l0, std::uint32_t& r0, std::uint32_t& l1, std::uint32_t& r1) const {
    InitialPermutation(l0, r0);
    InitialPermutation(l1, r1);
    Core2(l0, r0, l1, r1);
    FinalPermutation(l0, r0);
    FinalPermutation(l1, r1);
  }

 private:
  std::uint32_t m_roundKeys[3][32];
  const std::uint32_t* m_pass[3];
  unsigned m_derived;  // passes with keys of their own
};

bool ValidSelection(std::uint8_t keyType, std::uint8_t mode) { return keyType <= kThreeKeyTdes && mode <= kCbc; }

void OneBlock(const std::uint8_t key[8], const std::uint8_t in[8], std::uint8_t out[8], bool decrypt) {
  const Cipher cipher(key, kSingleDes, decrypt);
  std::uint32_t l = Load32(in);
  std::uint32_t r = Load32(in + 4);
  cipher.Run(l, r);
  Store32(out, l);
  Store32(out + 4, r);
}

}  // namespace

void DesEncryptBlock(const std::uint8_t key[8], const std::uint8_t in[8], std::uint8_t out[8]) {
  OneBlock(key, in, out, false);
}

void DesDecryptBlock(const std::uint8_t key[8], const std::uint8_t in[8], std::uint8_t out[8]) {
  OneBlock(key, in, out, true);
}

status::Status DesEncrypt(const DesKey* key, std::int32_t* length, const std::uint8_t* in, std::uint8_t* out,
                          std::uint8_t keyType, std::uint8_t mode, const std::uint8_t* iv) {
  if (key == nullptr || length == nullptr || in == nullptr || out == nullptr) return status::kCipherMissing;
  if (mode == kCbc && iv == nullptr) return status::kCipherMissing;
  if (!ValidSelection(keyType, mode)) return status::kCipherMissing;
  const std::int32_t n = *length;
  if (n < 0 || n > std::numeric_limits<std::int32_t>::max() - kDesBlock) return status::kCipherMissing;
  const std::int32_t rest = n % kDesBlock;
  const std::int32_t whole = n - rest;
  if (mode == kEcb && rest != 0) return status::kCipherEcbLength;

  const Cipher cipher(key->data(), keyType, false);
  if (mode == kEcb) {
    std::int32_t i = 0;
    for (; i + 2 * kDesBlock <= whole; i += 2 * kDesBlock) {
      std::uint32_t l0 = Load32(in + i), r0 = Load32(in + i + 4);
      std::uint32_t l1 = Load32(in + i + 8), r1 = Load32(in + i + 12);
      cipher.Run2(l0, r0, l1, r1);
      Store32(out + i, l0);
      Store32(out + i + 4, r0);
      Store32(out + i + 8, l1);
      Store32(out + i + 12, r1);
    }
    if (i < whole) {
      std::uint32_t l = Load32(in + i), r = Load32(in + i + 4);
      cipher.Run(l, r);
      Store32(out + i, l);
      Store32(out + i + 4, r);
    }
    *length = whole;
    return status::kOk;
  }

  // CBC: the chaining value stays in the working form.
  std::uint32_t cl = Load32(iv);
  std::uint32_t cr = Load32(iv + 4);
  InitialPermutation(cl, cr);
  const auto block = [&](const std::uint8_t* from, std::uint8_t* to) {
    std::uint32_t l = Load32(from);
    std::uint32_t r = Load32(from + 4);
    InitialPermutation(l, r);
    l ^= cl;
    r ^= cr;
    cipher.Core(l, r);
    cl = l;
    cr = r;
    FinalPermutation(l, r);
    Store32(to, l);
    Store32(to + 4, r);
  };
  for (std::int32_t i = 0; i < whole; i += kDesBlock) block(in + i, out + i);
  Secret<kDesBlock> pad;
  std::memcpy(pad.data(), in + whole, static_cast<std::size_t>(rest));
  std::memset(pad.data() + rest, kDesBlock - rest, static_cast<std::size_t>(kDesBlock - rest));
  block(pad.data(), out + whole);
  *length = whole + kDesBlock;
  return status::kOk;
}

status::Status DesDecrypt(const DesKey* key, std::int32_t* length, std::uint8_t* out, const std::uint8_t* in,
                          std::uint8_t keyType, std::uint8_t mode, const std::uint8_t* iv) {
  if (key == nullptr || length == nullptr || in == nullptr || out == nullptr) return status::kCipherMissing;
  if (mode == kCbc && iv == nullptr) return status::kCipherMissing;
  if (!ValidSelection(keyType, mode)) return status::kCipherMissing;
  const std::int32_t n = *length;
  if (n < 0) return status::kCipherMissing;
  // No last block, so no padding count to read: not a CBC ciphertext.
  if (mode == kCbc && n == 0) return status::kCipherPadding;

  const Cipher cipher(key->data(), keyType, true);
  const bool cbc = mode == kCbc;
  // The previous ciphertext block, XORed into each plaintext in CBC.
  std::uint32_t cl = cbc ? Load32(iv) : 0;
  std::uint32_t cr = cbc ? Load32(iv + 4) : 0;
  // A partial last block is taken as zero-filled, without reading past it.
  const auto load = [&](std::int32_t i, std::uint32_t& l, std::uint32_t& r) {
    if (n - i >= kDesBlock) {
      l = Load32(in + i);
      r = Load32(in + i + 4);
      return;
    }
    std::uint8_t partial[kDesBlock] = {};
    std::memcpy(partial, in + i, static_cast<std::size_t>(n - i));
    l = Load32(partial);
    r = Load32(partial + 4);
  };
  std::int32_t i = 0;
  // Two blocks at a time: decryption of one does not wait for the other.
  for (; n - i > kDesBlock; i += 2 * kDesBlock) {
    std::uint32_t xl0, xr0, xl1, xr1;
    load(i, xl0, xr0);
    load(i + kDesBlock, xl1, xr1);
    std::uint32_t l0 = xl0, r0 = xr0, l1 = xl1, r1 = xr1;
    cipher.Run2(l0, r0, l1, r1);
    if (cbc) {
      l0 ^= cl;
      r0 ^= cr;
      l1 ^= xl0;
      r1 ^= xr0;
      cl = xl1;
      cr = xr1;
    }
    Store32(out + i, l0);
    Store32(out + i + 4, r0);
    Store32(out + i + 8, l1);
    Store32(out + i + 12, r1);
  }
  if (i < n) {
    std::uint32_t xl, xr;
    load(i, xl, xr);
    std::uint32_t l = xl, r = xr;
    cipher.Run(l, r);
    if (cbc) {
      l ^= cl;
      r ^= cr;
    }
    Store32(out + i, l);
    Store32(out + i + 4, r);
  }
  if (mode == kCbc) {
    const std::int32_t last = (n - 1) / kDesBlock * kDesBlock;
    const std::int32_t count = out[last + kDesBlock - 1];
    if (count > kDesBlock || count > n) return status::kCipherPadding;
    *length = n - count;
  }
  return status::kOk;
}

}  // namespace crypto
