// The card's cryptography, done with OpenSSL so that tests have an
// implementation independent of the module's own DES.
#pragma once
#include <cstdint>

#include "tests/vcard/profile.h"

namespace vcard {

// Two-key triple DES (K1 K2 K1) in ECB over whole 8-byte blocks. Empty on a
// key that is not 16 bytes or data that is not a multiple of 8.
Bytes TripleDesEcb(const Bytes& key16, const Bytes& data);

// ISO 9797-1 MAC algorithm 1 with two-key triple DES as the block cipher
// (CBC, zero IV) and padding method 2 (80 then 00 to a multiple of 8,
// always added); the MAC is the whole last block.
Bytes TripleDesCbcMac(const Bytes& key16, const Bytes& data);

// The TAC of an E2 write: the MAC above, under the card key, over the
// 8 SNUM characters, P1, P2 and the record as written.
Bytes ComputeTac(const Bytes& cardKey, const Bytes& snum8, std::uint8_t p1, std::uint8_t p2,
                 const Bytes& record);

// Initialises OpenSSL now, so that its clean-up at exit comes after that of
// anything registered later (a card thread ending at exit).
void PrepareCrypto();

// Frees OpenSSL's per-thread state; called by a thread that used the
// functions above before it ends.
void ReleaseThreadCrypto();

}  // namespace vcard
