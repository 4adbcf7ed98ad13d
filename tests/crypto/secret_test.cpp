// Texts that hold secrets: every way of putting a new value in leaves no byte
// of the old one in the buffer, past the new end included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "crypto/secret.h"

namespace {

using crypto::WipedString;

// The bytes of the buffer past the text, up to its capacity.
bool TailIsZero(const std::string& s) {
  return std::all_of(s.data() + s.size(), s.data() + s.capacity() + 1, [](char c) { return c == '\0'; });
}

TEST(WipedString, AShorterValueLeavesNoTailOfTheLongerOne) {
  WipedString s;
  s = std::string(100, 'P');
  s = "short";
  EXPECT_EQ(s, "short");
  EXPECT_TRUE(TailIsZero(s));
  s = WipedString(std::string_view("xy"));
  EXPECT_EQ(s, "xy");
  EXPECT_TRUE(TailIsZero(s));
}

TEST(WipedString, ALongerValueMayComeFromTheTextItself) {
  WipedString s;
  s = "0123456789";
  s = std::string_view(s).substr(2, 3);
  EXPECT_EQ(s, "234");
  s = std::string(200, 'a') + std::string(s);
  EXPECT_EQ(s.size(), 203u);
  EXPECT_EQ(s.substr(200), "234");
}

TEST(WipedString, WipeAndKeepEmptyTheWholeBuffer) {
  std::string text(64, 'K');
  crypto::WipeString(text);
  EXPECT_TRUE(text.empty());
  EXPECT_TRUE(TailIsZero(text));

  std::string reg(80, 'O');
  std::string value = "NEW";
  crypto::KeepString(reg, value);
  EXPECT_EQ(reg, "NEW");
  EXPECT_TRUE(value.empty());
  EXPECT_TRUE(TailIsZero(value)) << "the register's old buffer, now value's, holds nothing of the old text";

  WipedString moved;
  moved = std::string(50, 'M');
  std::string temporary = "T";
  moved = std::move(temporary);
  EXPECT_EQ(moved, "T");
  EXPECT_TRUE(TailIsZero(temporary)) << "the old buffer handed over is wiped";
}

// A scratch buffer zeroes what is claimed and, when it goes, wipes the
// largest part ever claimed, not only the last claim; it never reaches past
// its size.
TEST(SecretScratch, WipesTheLargestClaimWhenItGoes) {
  using Scratch = crypto::SecretScratch<32>;
  alignas(Scratch) unsigned char storage[sizeof(Scratch)];
  std::memset(storage, 0x5A, sizeof storage);
  auto* scratch = new (storage) Scratch;
  std::uint8_t* bytes = scratch->Claim(20);
  EXPECT_TRUE(std::all_of(bytes, bytes + 20, [](std::uint8_t b) { return b == 0; }));
  std::memset(bytes, 0xAA, 20);
  scratch->Claim(5);
  EXPECT_EQ(bytes[19], 0xAA) << "a smaller claim zeroes only its own part";
  scratch->~Scratch();
  // The object is gone, so the compiler may take its bytes for undefined:
  // read what memory really holds through volatile loads.
  const volatile unsigned char* left = storage;
  bool wiped = true;
  for (std::size_t i = 0; i < 20; ++i) wiped = wiped && left[i] == 0;
  EXPECT_TRUE(wiped);

  Scratch whole;
  whole.Claim(100);
  EXPECT_EQ(whole.Claimed(), 32u) << "a claim past the size is cut to it";
}

}  // namespace
