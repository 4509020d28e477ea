#include "lib/infrastructure/ipc/codec/base64_blocks.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace sb::ipc::codec {

#if defined(__x86_64__)
namespace {

// Asked once, at start-up, where the processor's features may not have
// been looked up yet.
const bool kHasAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

// Each lane holds 12 bytes, four groups of three: each group's 24 bits are
// split into four 6-bit indices, one per byte, and each index is shifted into
// its character by the offset of its range in the alphabet.
__attribute__((target("avx2"))) __m256i encodeBlock(__m256i bytes) {
  const __m256i groups = _mm256_shuffle_epi8(
      bytes, _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                              1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
  const __m256i high = _mm256_mulhi_epu16(_mm256_and_si256(groups, _mm256_set1_epi32(0x0FC0FC00)),
                                          _mm256_set1_epi32(0x04000040));
  const __m256i low = _mm256_mullo_epi16(_mm256_and_si256(groups, _mm256_set1_epi32(0x003F03F0)),
                                         _mm256_set1_epi32(0x01000010));
  const __m256i indices = _mm256_or_si256(high, low);
  // 0..25 give 13, 26..51 give 0, 52..63 give 1..12: the offset's place below.
  __m256i range = _mm256_subs_epu8(indices, _mm256_set1_epi8(51));
  const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), indices);
  range = _mm256_or_si256(range, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
  const __m256i offsets = _mm256_setr_epi8(
      'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '+' - 62, '/' - 63, 'A', 0, 0,  //
      'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '+' - 62, '/' - 63, 'A', 0, 0);
  return _mm256_add_epi8(indices, _mm256_shuffle_epi8(offsets, range));
}

// 24 bytes from `in`, which has 28 to read, as 32 characters at `out`.
__attribute__((target("avx2"))) void encodeOneBlock(const unsigned char* in, char* out) {
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), encodeBlock(_mm256_set_m128i(second, first)));
}

__attribute__((target("avx2"))) std::size_t encodeBlocksAvx2(const unsigned char* in, std::size_t size,
                                                              char* out) {
  std::size_t done = 0;
  for (; size - done >= 28; done += 24, out += 32) encodeOneBlock(in + done, out);
  // The whole groups of the last bytes, up to 8 of them, take one more
  // block through a copy that can be read in full.
  const std::size_t groups = std::min<std::size_t>((size - done) / 3, 8);
  if (groups < 2) return done;
  std::array<unsigned char, 28> last{};
  std::memcpy(last.data(), in + done, size - done);
  std::array<char, 32> text;
  encodeOneBlock(last.data(), text.data());
  std::memcpy(out, text.data(), groups * 4);
  return done + groups * 3;
}

// The character classes by each nibble: a byte is in the alphabet when the
// classes of its two nibbles share no bit. 0x2F keeps the nibble for the
// shuffle, which ignores bit 5.
__attribute__((target("avx2"))) bool inAlphabet(__m256i text) {
  const __m256i nibble = _mm256_set1_epi8(0x2F);
  const __m256i byLow = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                         0x1B, 0x1B, 0x1B, 0x1A,  //
                                         0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                         0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i byHigh = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                          0x10, 0x10, 0x10, 0x10,  //
                                          0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                          0x10, 0x10, 0x10, 0x10);
  const __m256i low = _mm256_shuffle_epi8(byLow, _mm256_and_si256(text, nibble));
  const __m256i high = _mm256_shuffle_epi8(byHigh, _mm256_and_si256(_mm256_srli_epi32(text, 4), nibble));
  return _mm256_testz_si256(low, high);
}

// Each character becomes its 6-bit value by the offset of its range, found
// by its high nibble ('/' shares one with '+' and is told apart); then each
// lane's four-character groups are packed into 12 bytes, at the front of the
// 24 that are written.
__attribute__((target("avx2"))) __m256i decodeBlock(__m256i text) {
  const __m256i slash = _mm256_set1_epi8(0x2F);
  const __m256i offsets = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                           0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), slash);
  const __m256i range = _mm256_add_epi8(_mm256_cmpeq_epi8(text, slash), high);
  const __m256i values = _mm256_add_epi8(text, _mm256_shuffle_epi8(offsets, range));
  const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
  const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
  const __m256i packed = _mm256_shuffle_epi8(
      groups, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                               2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
  return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1));
}

__attribute__((target("avx2"))) std::size_t decodeBlocksAvx2(const unsigned char* in, std::size_t size,
                                                              char* out, std::size_t room) {
  std::size_t done = 0;
  for (std::size_t written = 0; size - done >= 32 && room - written >= 32; done += 32, written += 24) {
    const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done));
    if (!inAlphabet(text)) break;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + written), decodeBlock(text));
  }
  return done;
}

}  // namespace

std::size_t EncodeBlocks(const unsigned char* in, std::size_t size, char* out) {
  return kHasAvx2 ? encodeBlocksAvx2(in, size, out) : 0;
}

std::size_t DecodeBlocks(const unsigned char* in, std::size_t size, char* out, std::size_t room) {
  return kHasAvx2 ? decodeBlocksAvx2(in, size, out, room) : 0;
}

#else

std::size_t EncodeBlocks(const unsigned char*, std::size_t, char*) { return 0; }

std::size_t DecodeBlocks(const unsigned char*, std::size_t, char*, std::size_t) { return 0; }

#endif

}  // namespace sb::ipc::codec
