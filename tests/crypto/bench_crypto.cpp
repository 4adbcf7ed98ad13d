// Our DES, triple DES and SHA-1 against OpenSSL's in the same process, on
// the sizes the module handles: DesCrypto's 8 to 64 bytes and 1 KiB, session
// keys of up to 72 bytes, 3200 bytes for the session-data services. Both
// sides set up their key for every call, as the module does, and take turns
// going first (tests/bench/bench_support.h). ratio = OpenSSL's time / ours.
// Goals: DES and triple DES at least 1.3 at 8 to 72 bytes and at least 1.0
// at every size, in every key type and both directions.
//
//   build/release/tests/crypto/bench_crypto --benchmark_repetitions=3
//       --benchmark_report_aggregates_only=true   (one line)
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/des.h"
#include "crypto/sha1.h"
#include "tests/bench/bench_support.h"

namespace {

using benchsupport::Alternate;

const std::uint8_t kKey[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98,
                               0x76, 0x54, 0x32, 0x10, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67};
const std::uint8_t kIv[8] = {};

const EVP_CIPHER* OpensslCbc(int keyType) {
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
  if (legacy == nullptr || deflt == nullptr) std::abort();
  static EVP_CIPHER* ciphers[3] = {EVP_CIPHER_fetch(nullptr, "DES-CBC", nullptr),
                                   EVP_CIPHER_fetch(nullptr, "DES-EDE-CBC", nullptr),
                                   EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr)};
  return ciphers[keyType];
}

// A batch of calls long enough for the clock's cost to vanish beside it.
int Batch(std::size_t bytes) { return static_cast<int>(std::max<std::size_t>(1, 2048 / bytes)); }

double DesGoal(std::size_t bytes) { return bytes <= 72 ? 1.3 : 1.0; }

void Throughput(benchmark::State& state, std::size_t bytes, int batch) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * batch * static_cast<std::int64_t>(bytes) * 2);
}

// CBC encryption with padding, key type from the first argument.
void BM_CbcEncrypt(benchmark::State& state) {
  const int keyType = static_cast<int>(state.range(0));
  const auto size = static_cast<std::size_t>(state.range(1));
  std::vector<std::uint8_t> in(size, 0x5A), out(size + 16);
  crypto::DesKey key;
  std::memcpy(key.data(), kKey, 24);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const EVP_CIPHER* cipher = OpensslCbc(keyType);
  const int batch = Batch(size);
  const auto p = Alternate(
      state, batch,
      [&] {
        auto n = static_cast<std::int32_t>(size);
        crypto::DesEncrypt(&key, &n, in.data(), out.data(), static_cast<std::uint8_t>(keyType), crypto::kCbc, kIv);
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        int len = 0, tail = 0;
        EVP_EncryptInit_ex2(ctx, cipher, kKey, kIv, nullptr);
        EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(size));
        EVP_EncryptFinal_ex(ctx, out.data() + len, &tail);
        benchmark::DoNotOptimize(out.data());
      });
  EVP_CIPHER_CTX_free(ctx);
  benchsupport::Report(state, p, batch, DesGoal(size));
  Throughput(state, size, batch);
}

// CBC decryption of the padded ciphertext of `bytes` bytes of plaintext.
void BM_CbcDecrypt(benchmark::State& state) {
  const int keyType = static_cast<int>(state.range(0));
  const auto size = static_cast<std::size_t>(state.range(1));
  std::vector<std::uint8_t> plain(size, 0x5A), in(size + 8), out(size + 16);
  crypto::DesKey key;
  std::memcpy(key.data(), kKey, 24);
  auto cipherLength = static_cast<std::int32_t>(size);
  crypto::DesEncrypt(&key, &cipherLength, plain.data(), in.data(), static_cast<std::uint8_t>(keyType), crypto::kCbc,
                     kIv);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const EVP_CIPHER* cipher = OpensslCbc(keyType);
  const int batch = Batch(size);
  const auto p = Alternate(
      state, batch,
      [&] {
        auto n = cipherLength;
        crypto::DesDecrypt(&key, &n, out.data(), in.data(), static_cast<std::uint8_t>(keyType), crypto::kCbc, kIv);
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        int len = 0, tail = 0;
        EVP_DecryptInit_ex2(ctx, cipher, kKey, kIv, nullptr);
        EVP_DecryptUpdate(ctx, out.data(), &len, in.data(), cipherLength);
        EVP_DecryptFinal_ex(ctx, out.data() + len, &tail);
        benchmark::DoNotOptimize(out.data());
      });
  EVP_CIPHER_CTX_free(ctx);
  benchsupport::Report(state, p, batch, DesGoal(size));
  Throughput(state, size, batch);
}

// SHA-1 has no goal here (its compression is at the limit with SHA
// extensions); shown for the call overhead at the sizes the module hashes.
void BM_Sha1(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> in(size, 0x61);
  std::uint8_t digest[20];
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  const int batch = Batch(size);
  const auto p = Alternate(
      state, batch,
      [&] {
        crypto::Sha1Digest(static_cast<std::int32_t>(size), in.data(), digest);
        benchmark::DoNotOptimize(digest);
      },
      [&] {
        unsigned int len = 0;
        EVP_DigestInit_ex2(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, in.data(), size);
        EVP_DigestFinal_ex(ctx, digest, &len);
        benchmark::DoNotOptimize(digest);
      });
  EVP_MD_free(md);
  EVP_MD_CTX_free(ctx);
  state.SetLabel(crypto::detail::Sha1CompressAccelerated() != nullptr ? "SHA extensions" : "portable");
  benchsupport::Report(state, p, batch, 0);
  Throughput(state, size, batch);
}

// The portable compression alone, for machines without SHA extensions.
void BM_Sha1Portable(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> in(size, 0x61);
  std::uint8_t digest[20];
  for (auto _ : state) {
    crypto::Sha1Context ctx;
    crypto::Sha1Init(ctx);
    crypto::detail::Sha1UpdateWith(&crypto::detail::Sha1CompressPortable, ctx, in.data(), size);
    crypto::detail::Sha1FinalWith(&crypto::detail::Sha1CompressPortable, digest, ctx);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int type : {0, 1, 2})
    for (int size : {8, 16, 64, 72, 1024, 3200}) b->Args({type, size});
  b->ArgNames({"keytype", "bytes"});
  benchsupport::Spread(b);
}

}  // namespace

BENCHMARK(BM_CbcEncrypt)->Apply(Sizes);
BENCHMARK(BM_CbcDecrypt)->Apply(Sizes);
BENCHMARK(BM_Sha1)->Arg(64)->Arg(1024)->Arg(3200)->ArgName("bytes")->Apply(benchsupport::Spread);
BENCHMARK(BM_Sha1Portable)->Arg(1024)->Arg(3200)->ArgName("bytes");

int main(int argc, char** argv) { return benchsupport::RunAll(argc, argv); }
