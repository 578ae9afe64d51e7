// SPDX-License-Identifier: GPL-3.0-or-later
#include "cd/AccurateRip.h"

extern "C" {
#include <libavutil/crc.h>
}

#if defined(__x86_64__)
#include <emmintrin.h>
#include <immintrin.h>
#include <smmintrin.h>
#include <wmmintrin.h>
#define WAVEMILL_X86_64 1
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/HttpClient.h"
#include "cd/CDInfo.h"
#include "tags/ByteSource.h"

// ---- Checksums ------------------------------------------------------------------
// Both run at memory speed, so that a rip with them costs hardly more than one
// without: the CRC by carry-less multiplication where the processor has it,
// the AccurateRip sums four samples at a time.

namespace {

#ifdef WAVEMILL_X86_64
// The CRC by folding: a block of 128 bits moves D bits on by two carry-less
// products with x^(D+32) and x^(D-32) modulo the CRC-32 polynomial (bit-
// reflected, shifted left by one), for D = 1024, 512, 256 and 128 bits.
alignas(32) const uint64_t kFold128[] = {0x01e88ef372, 0x014a7fe880, 0x01e88ef372, 0x014a7fe880};
alignas(32) const uint64_t kFold32[] = {0x00f1da05aa, 0x015a546366, 0x00f1da05aa, 0x015a546366};
alignas(16) const uint64_t kFold64[] = {0x0154442bd4, 0x01c6e41596};
alignas(16) const uint64_t kFold16[] = {0x01751997d0, 0x00ccaa009e};
// x^64, and the polynomial with its Barrett quotient, for the last 128 bits.
alignas(16) const uint64_t kFold8[] = {0x0163cd6124, 0x0000000000};
alignas(16) const uint64_t kBarrett[] = {0x01db710641, 0x01f7011641};

// x times the two powers of x in k, plus the next 16 bytes.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), next), _mm_clmulepi64_si128(x, k, 0x00));
}

// The CRC register of the 128 bits folded last: to 64 bits, then Barrett's reduction to 32.
__attribute__((target("pclmul,sse4.1"))) uint32_t Reduce(__m128i x1) {
  const __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold16));
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k, 0x10));
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFold8));
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask), k, 0x00), _mm_srli_si128(x1, 4));
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
  __m128i x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask), k, 0x10);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, mask), k, 0x00);
  return uint32_t(_mm_extract_epi32(_mm_xor_si128(x1, x2), 1));
}

// The AccurateRip sums of four samples at a time: two 32x32->64 products per
// instruction, whose low and high halves add up in the even and odd 32-bit
// lanes, each wrapping on its own.
struct TWordSums {
  explicit TWordSums(uint32_t first)
      : Position(_mm_setr_epi32(int(first), int(first + 1), int(first + 2), int(first + 3))) {}
  void Add(__m128i words) {
    Sums = _mm_add_epi32(Sums, _mm_mul_epu32(words, Position));
    Sums = _mm_add_epi32(Sums, _mm_mul_epu32(_mm_srli_epi64(words, 32), _mm_srli_epi64(Position, 32)));
    Position = _mm_add_epi32(Position, _mm_set1_epi32(4));
  }
  // The low halves to v1, both halves to v2.
  void AddTo(uint32_t& v1, uint32_t& v2) const {
    alignas(16) uint32_t lane[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lane), Sums);
    v1 += lane[0] + lane[2];
    v2 += lane[0] + lane[1] + lane[2] + lane[3];
  }
  __m128i Position;
  __m128i Sums = _mm_setzero_si128();
};

// CRC-32 of `n` bytes (a multiple of 16, at least 64) onto the register `crc`
// (the inverted form a table-driven CRC keeps), by folding 64 bytes at a time
// with carry-less products; the constants are powers of x modulo the CRC-32
// polynomial in the bit-reflected domain, then a Barrett reduction. With
// `sums`, the same bytes go into the AccurateRip sums while they are at hand:
// the products of the two run on different units of the processor.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldCrc32(const uint8_t* buf, size_t n, uint32_t crc,
                                                             TWordSums* sums) {
  auto load = [sums](const uint8_t* p) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (sums) sums->Add(x);
    return x;
  };
  __m128i x1 = _mm_xor_si128(load(buf), _mm_cvtsi32_si128(int(crc)));
  __m128i x2 = load(buf + 16), x3 = load(buf + 32), x4 = load(buf + 48);
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold64));
  buf += 64;
  n -= 64;
  for (; n >= 64; buf += 64, n -= 64) {
    x1 = Fold(x1, k, load(buf));
    x2 = Fold(x2, k, load(buf + 16));
    x3 = Fold(x3, k, load(buf + 32));
    x4 = Fold(x4, k, load(buf + 48));
  }
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold16));
  x1 = Fold(Fold(Fold(x1, k, x2), k, x3), k, x4);
  for (; n >= 16; buf += 16, n -= 16) x1 = Fold(x1, k, load(buf));
  return Reduce(x1);
}

// The same on 256-bit registers where the processor has carry-less products of
// them: twice the bytes per instruction. (512-bit ones slow the whole rip, as
// the processor lowers its clock for them.)
#define WAVEMILL_WIDE __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1")))

WAVEMILL_WIDE inline __m256i Fold(__m256i x, __m256i k, __m256i next) {
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x11), next),
                          _mm256_clmulepi64_epi128(x, k, 0x00));
}

// The AccurateRip sums of eight samples at a time, their words' even and odd
// positions kept apart so that each product takes its operands as they lie.
struct TWideSums {
  WAVEMILL_WIDE explicit TWideSums(uint32_t first)
      : Even(_mm256_setr_epi32(int(first), 0, int(first + 2), 0, int(first + 4), 0, int(first + 6), 0)),
        Odd(_mm256_add_epi64(Even, _mm256_set1_epi64x(1))) {}
  WAVEMILL_WIDE void Add(__m256i words, __m256i& sums) {
    sums = _mm256_add_epi32(sums, _mm256_mul_epu32(words, Even));
    sums = _mm256_add_epi32(sums, _mm256_mul_epu32(_mm256_srli_epi64(words, 32), Odd));
    Even = _mm256_add_epi64(Even, _mm256_set1_epi64x(8));
    Odd = _mm256_add_epi64(Odd, _mm256_set1_epi64x(8));
  }
  __m256i Even, Odd;
};

// CRC-32 and AccurateRip sums of `n` bytes (a multiple of 128, at least 128)
// in one pass, 128 bytes a step, the sums in two registers so that the
// additions do not wait on each other.
WAVEMILL_WIDE inline __attribute__((always_inline)) uint32_t FoldBoth(const uint8_t* buf, size_t n, uint32_t crc,
                                                                      uint32_t first, uint32_t& v1, uint32_t& v2) {
  TWideSums positions(first);
  __m256i sumsA = _mm256_setzero_si256(), sumsB = _mm256_setzero_si256();
  auto* p = reinterpret_cast<const __m256i*>(buf);
  __m256i x1 = _mm256_loadu_si256(p), x2 = _mm256_loadu_si256(p + 1);
  __m256i x3 = _mm256_loadu_si256(p + 2), x4 = _mm256_loadu_si256(p + 3);
  positions.Add(x1, sumsA);
  positions.Add(x2, sumsB);
  positions.Add(x3, sumsA);
  positions.Add(x4, sumsB);
  x1 = _mm256_xor_si256(x1, _mm256_zextsi128_si256(_mm_cvtsi32_si128(int(crc))));
  __m256i k = _mm256_load_si256(reinterpret_cast<const __m256i*>(kFold128));
  for (p += 4, n -= 128; n >= 128; p += 4, n -= 128) {
    const __m256i y1 = _mm256_loadu_si256(p), y2 = _mm256_loadu_si256(p + 1);
    const __m256i y3 = _mm256_loadu_si256(p + 2), y4 = _mm256_loadu_si256(p + 3);
    positions.Add(y1, sumsA);
    positions.Add(y2, sumsB);
    positions.Add(y3, sumsA);
    positions.Add(y4, sumsB);
    x1 = Fold(x1, k, y1);
    x2 = Fold(x2, k, y2);
    x3 = Fold(x3, k, y3);
    x4 = Fold(x4, k, y4);
  }
  k = _mm256_load_si256(reinterpret_cast<const __m256i*>(kFold32));
  x1 = Fold(Fold(Fold(x1, k, x2), k, x3), k, x4);
  const __m128i k16 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold16));
  const uint32_t result = Reduce(Fold(_mm256_castsi256_si128(x1), k16, _mm256_extracti128_si256(x1, 1)));
  // The low halves to v1, both halves to v2.
  alignas(32) uint32_t lane[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lane), _mm256_add_epi32(sumsA, sumsB));
  for (int i = 0; i < 8; i += 2) {
    v1 += lane[i];
    v2 += lane[i] + lane[i + 1];
  }
  return result;
}

// The same compiled twice: where the processor has AVX-512's 256-bit forms, the
// compiler joins each fold's two exclusive ors into one instruction, a sixth
// of the loop's work (their 512-bit registers stay unused).
WAVEMILL_WIDE uint32_t FoldBothAvx2(const uint8_t* buf, size_t n, uint32_t crc, uint32_t first, uint32_t& v1,
                                    uint32_t& v2) {
  return FoldBoth(buf, n, crc, first, v1, v2);
}
__attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1,avx512f,avx512vl"))) uint32_t FoldBothAvx512(
    const uint8_t* buf, size_t n, uint32_t crc, uint32_t first, uint32_t& v1, uint32_t& v2) {
  return FoldBoth(buf, n, crc, first, v1, v2);
}

#endif

uint32_t Crc32Onto(uint32_t crc, const uint8_t* buf, size_t n, TChecksumPath path) {
#ifdef WAVEMILL_X86_64
  if (path >= TChecksumPath::Fold128 && n >= 64) {
    const size_t whole = n & ~size_t(15);
    crc = FoldCrc32(buf, whole, crc, nullptr);
    buf += whole;
    n -= whole;
  }
#endif
  return av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), crc, buf, n);
}

// Adds the words of `n` samples at positions first, first + 1, ... (counted
// modulo 2^32, as the sums are): the products' low halves to `v1`, their low
// and high halves to `v2`.
void SumWords(const uint8_t* pcm, size_t n, uint32_t first, uint32_t& v1, uint32_t& v2, TChecksumPath path) {
  size_t i = 0;
#ifdef WAVEMILL_X86_64
  if (path > TChecksumPath::Plain) {
    TWordSums sums(first);
    for (; n - i >= 4; i += 4) sums.Add(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pcm + 4 * i)));
    sums.AddTo(v1, v2);
  }
#endif
  for (; i < n; ++i) {
    const uint8_t* p = pcm + 4 * i;
    const uint32_t word = GetU32LE(p);
    const uint64_t product = uint64_t(word) * uint32_t(first + uint32_t(i));
    v1 += uint32_t(product);
    v2 += uint32_t(product) + uint32_t(product >> 32);
  }
}

}  // namespace

TChecksumPath WidestChecksumPath() {
#ifdef WAVEMILL_X86_64
  static const TChecksumPath widest = [] {
    if (!__builtin_cpu_supports("pclmul") || !__builtin_cpu_supports("sse4.1")) return TChecksumPath::Plain;
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("vpclmulqdq")) return TChecksumPath::Fold128;
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512vl")) return TChecksumPath::Fold256;
    return TChecksumPath::Fold256Avx512;
  }();
  return widest;
#else
  return TChecksumPath::Plain;
#endif
}

TAccurateRipTap::TAccurateRipTap(uint64_t frames, bool firstTrack, bool lastTrack, TChecksumPath path)
    : FFrames(frames), FPath(std::min(path, WidestChecksumPath())), FFirst(firstTrack), FLast(lastTrack),
      FFrom(firstTrack ? kAccurateRipSkip : 1),
      FTo(lastTrack ? (frames > kAccurateRipSkip ? frames - kAccurateRipSkip : 0) : frames),
      FCrc(0xFFFFFFFFu) {}

void TAccurateRipTap::Words(const uint8_t* pcm, size_t count) {
  // Positions FTaken + 1 ... FTaken + count; only those within FFrom..FTo count.
  const uint64_t first = FTaken + 1, last = FTaken + count;
  FTaken += count;
  const uint64_t from = std::max(first, FFrom), to = std::min(last, FTo);
  if (from > to) return;
  SumWords(pcm + 4 * (from - first), size_t(to - from + 1), uint32_t(from), FV1, FV2, FPath);
}

void TAccurateRipTap::Take(const TPcmFormat&, const uint8_t* pcm, uint32_t bytes) {
  Keep(pcm, bytes);
  uint32_t at = 0;
#ifdef WAVEMILL_X86_64
  // Whole samples that all count: both checksums in one pass.
  const uint32_t wide = bytes & ~127u;
  if (FPath >= TChecksumPath::Fold256 && FCarried == 0 && wide > 0 && FTaken + 1 >= FFrom &&
      FTaken + wide / 4 <= FTo) {
    FCrc = (FPath == TChecksumPath::Fold256Avx512 ? FoldBothAvx512 : FoldBothAvx2)(pcm, wide, FCrc,
                                                                                   uint32_t(FTaken + 1), FV1, FV2);
    FTaken += wide / 4;
    at = wide;
  }
  const uint32_t both = (bytes - at) & ~63u;
  if (FPath >= TChecksumPath::Fold128 && FCarried == 0 && both > 0 && FTaken + 1 >= FFrom &&
      FTaken + both / 4 <= FTo) {
    TWordSums sums(uint32_t(FTaken + 1));
    FCrc = FoldCrc32(pcm + at, both, FCrc, &sums);
    sums.AddTo(FV1, FV2);
    FTaken += both / 4;
    at += both;
  }
#endif
  FCrc = Crc32Onto(FCrc, pcm + at, bytes - at, FPath);
  // A block that ends inside a sample: the rest comes with the next one.
  while (FCarried > 0 && FCarried < 4 && at < bytes) FCarry[FCarried++] = pcm[at++];
  if (FCarried == 4) {
    Words(FCarry, 1);
    FCarried = 0;
  }
  const uint32_t whole = (bytes - at) / 4;
  Words(pcm + at, whole);
  at += whole * 4;
  while (at < bytes) FCarry[FCarried++] = pcm[at++];
}

uint32_t TAccurateRipTap::Crc32() const { return FCrc ^ 0xFFFFFFFFu; }

// ---- What the search at other offsets keeps ------------------------------------------

namespace {
// Sectors 445 to 455: sector 450 at every shift searched.
constexpr uint64_t kWindowFrom = 445 * uint64_t(kSamplesPerSector), kWindowTo = 456 * uint64_t(kSamplesPerSector);

// Adds `n` sample words to `sum` (modulo 2^32) and raises `peak` to their
// largest magnitude. SSE2, which every x86-64 processor has, keeps it at
// memory speed: the words' sums in four lanes, the halves' largest and
// smallest values in eight.
void PlainSums(const uint8_t* p, size_t n, uint32_t& sum, int& peak) {
  size_t i = 0;
  int high = 0, low = 0;
#ifdef WAVEMILL_X86_64
  __m128i sums = _mm_setzero_si128(), highs = _mm_setzero_si128(), lows = _mm_setzero_si128();
  for (; n - i >= 4; i += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * i));
    sums = _mm_add_epi32(sums, x);
    highs = _mm_max_epi16(highs, x);
    lows = _mm_min_epi16(lows, x);
  }
  alignas(16) uint32_t lane[4];
  alignas(16) int16_t h[8], l[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(lane), sums);
  _mm_store_si128(reinterpret_cast<__m128i*>(h), highs);
  _mm_store_si128(reinterpret_cast<__m128i*>(l), lows);
  sum += lane[0] + lane[1] + lane[2] + lane[3];
  for (int k = 0; k < 8; ++k) high = std::max(high, int(h[k])), low = std::min(low, int(l[k]));
#endif
  for (; i < n; ++i) {
    const uint32_t word = GetU32LE(p + 4 * i);
    sum += word;
    for (const int half : {int(int16_t(word)), int(int16_t(word >> 16))}) high = std::max(high, half), low = std::min(low, half);
  }
  peak = std::max({peak, high, -low});
}
}  // namespace

void TAccurateRipTap::Keep(const uint8_t* pcm, uint32_t bytes) {
  if (FTail.empty()) FTail.resize(kAccurateRipEdge);
  auto one = [this](uint32_t word) {
    const uint64_t k = FKept++;
    FPlain += word;
    FPeak = std::max({FPeak, std::abs(int(int16_t(word))), std::abs(int(int16_t(word >> 16)))});
    if (k < kAccurateRipEdge) FHead.push_back(word);
    FTail[size_t(k % kAccurateRipEdge)] = word;
    if (k >= kWindowFrom && k < kWindowTo) FWindow.push_back(word);
  };
  uint32_t at = 0;
  while (FKeepCarried > 0 && at < bytes) {
    FKeepCarry[FKeepCarried++] = pcm[at++];
    if (FKeepCarried == 4) {
      one(GetU32LE(FKeepCarry));
      FKeepCarried = 0;
    }
  }
  const uint32_t whole = (bytes - at) / 4;
  // Only the few samples at the ends and around sector 450 are kept one by
  // one; the rest goes into the plain sum and the peak alone, in a loop the
  // compiler widens.
  const uint64_t plainFrom = std::max<uint64_t>(FKept, kAccurateRipEdge);
  const uint64_t end = FKept + whole;
  const uint64_t tailFrom = std::max<uint64_t>(plainFrom, FFrames > kAccurateRipEdge ? FFrames - kAccurateRipEdge : 0);
  for (uint64_t k = FKept; k < end; ++k) {
    const bool plain = k >= plainFrom && k < tailFrom && (k < kWindowFrom || k >= kWindowTo);
    if (!plain) {
      one(GetU32LE(pcm + at + 4 * (k - (end - whole))));
      continue;
    }
    // A stretch of plain samples: up to the window, the tail or the end.
    uint64_t stop = std::min(end, tailFrom);
    if (k < kWindowFrom) stop = std::min(stop, kWindowFrom);
    const uint8_t* p = pcm + at + 4 * (k - (end - whole));
    PlainSums(p, size_t(stop - k), FPlain, FPeak);
    FKept += stop - k;
    k = stop - 1;
  }
  at += whole * 4;
  while (at < bytes) FKeepCarry[FKeepCarried++] = pcm[at++];
}

uint32_t TAccurateRipTap::KeptWord(int64_t at) const {
  if (at >= 0 && uint64_t(at) < FHead.size()) return FHead[size_t(at)];
  return FTail[size_t(uint64_t(at) % kAccurateRipEdge)];
}

bool TAccurateRipTap::Frame450(std::vector<uint32_t>& sums) const {
  if (FWindow.size() != kWindowTo - kWindowFrom) return false;
  // Each shift's sum from the one before: one sample leaves, one comes in at weight 588.
  const size_t first = size_t(450 * int64_t(kSamplesPerSector) - kAccurateRipMaxShift - int64_t(kWindowFrom));
  uint32_t sum = 0, plain = 0;
  for (uint32_t i = 0; i < kSamplesPerSector; ++i) {
    sum += FWindow[first + i] * (i + 1);
    plain += FWindow[first + i];
  }
  sums.assign(size_t(2 * kAccurateRipMaxShift + 1), 0);
  for (size_t o = 0; o < sums.size(); ++o) {
    sums[o] = sum;
    if (o + 1 == sums.size()) break;
    const uint32_t in = FWindow[first + o + kSamplesPerSector];
    sum = sum - plain + kSamplesPerSector * in;
    plain = plain - FWindow[first + o] + in;
  }
  return true;
}

bool TAccurateRipTap::Sums(int64_t from, int64_t to, int64_t shift, uint32_t& weighted, uint32_t& plain) const {
  weighted = plain = 0;
  const int64_t n = int64_t(FKept), edge = int64_t(std::min<uint64_t>(FKept, kAccurateRipEdge));
  if (from < 0 || to > n || from > to || FKept != FFrames) return false;
  auto direct = [&](int64_t a, int64_t b, uint32_t& w, uint32_t& s) {
    w = s = 0;
    for (int64_t k = a; k < b; ++k) {
      const uint32_t word = KeptWord(k);
      w += word * uint32_t(k + 1);
      s += word;
    }
  };
  if (to <= edge || from >= n - edge) {
    direct(from, to, weighted, plain);
  } else {
    // All of the track but its ends: every sample's weighted sum is v1 with
    // the stretches that it leaves out added back.
    if (from > edge || n - to > edge || n < 2 * edge || FFrom - 1 > uint64_t(edge) || uint64_t(n) - FTo > uint64_t(edge))
      return false;
    uint32_t w, p, all = FV1;
    direct(0, int64_t(FFrom) - 1, w, p);
    all += w;
    direct(int64_t(FTo), n, w, p);
    all += w;
    uint32_t wHead, pHead, wTail, pTail;
    direct(0, from, wHead, pHead);
    direct(to, n, wTail, pTail);
    weighted = all - wHead - wTail;
    plain = FPlain - pHead - pTail;
  }
  weighted -= uint32_t(shift) * plain;
  return true;
}

// ---- Disc ids --------------------------------------------------------------------

uint32_t TocCDDBId(const TCDToc& toc) {
  TCDInfo info([&](char, TCDToc& t) {
    t = toc;
    return TCDTocResult::Ok;
  });
  info.OpenDrive('D');
  return info.GetDiscId();
}

TAccurateRipIds AccurateRipIds(const TCDToc& toc) {
  TAccurateRipIds ids;
  for (size_t i = 0; i < toc.Starts.size(); ++i) {
    if (i < toc.Audio.size() && !toc.Audio[i]) continue;
    const uint32_t start = uint32_t(std::max(toc.Starts[i] - kCDLeadIn, 0));
    ++ids.AudioTracks;
    ids.Id1 += start;
    ids.Id2 += std::max(start, 1u) * uint32_t(ids.AudioTracks);
  }
  const uint32_t leadout = uint32_t(std::max(toc.Leadout - kCDLeadIn, 0));
  ids.Id1 += leadout;
  ids.Id2 += leadout * uint32_t(ids.AudioTracks + 1);
  ids.CDDBId = toc.Starts.empty() ? 0 : TocCDDBId(toc);
  return ids;
}

std::string TAccurateRipIds::Text() const {
  char text[40];
  std::snprintf(text, sizeof text, "%03d-%08x-%08x-%08x", AudioTracks, Id1, Id2, CDDBId);
  return text;
}

std::string TAccurateRipIds::FileName() const { return "dBAR-" + Text() + ".bin"; }

std::string TAccurateRipIds::UrlPath() const {
  char path[16];
  std::snprintf(path, sizeof path, "%x/%x/%x/", Id1 & 15, Id1 >> 4 & 15, Id1 >> 8 & 15);
  return std::string("accuraterip/") + path + FileName();
}

// ---- The database file -------------------------------------------------------------

namespace {
uint32_t U32At(const std::string& b, size_t at) { return GetU32LE(reinterpret_cast<const uint8_t*>(b.data()) + at); }
}  // namespace

std::vector<TAccurateRipEntry> ParseAccurateRip(const std::string& bytes) {
  constexpr size_t kHead = 13, kTrack = 9;
  std::vector<TAccurateRipEntry> entries;
  const size_t size = std::min(bytes.size(), kMaxAccurateRipBytes);
  size_t at = 0;
  // Every entry takes at least its head: the loop moves on by that much or ends.
  while (size - at >= kHead) {
    const size_t tracks = uint8_t(bytes[at]);
    if (tracks * kTrack > size - at - kHead) break;
    TAccurateRipEntry e;
    e.Id1 = U32At(bytes, at + 1);
    e.Id2 = U32At(bytes, at + 5);
    e.CDDBId = U32At(bytes, at + 9);
    at += kHead;
    for (size_t t = 0; t < tracks; ++t, at += kTrack) {
      e.Confidence.push_back(uint8_t(bytes[at]));
      e.Checksum.push_back(U32At(bytes, at + 1));
      e.Frame450.push_back(U32At(bytes, at + 5));
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

std::string TAccurateRipVerdict::Text() const {
  switch (State) {
    case TAccurateRipState::Accurate: {
      std::string versions;
      if (V1 > 0) versions = "v1 confidence " + std::to_string(V1);
      if (V2 > 0) versions += (versions.empty() ? "" : ", ") + std::string("v2 confidence ") + std::to_string(V2);
      if (Offset == 0) return "accurately ripped (" + versions + ")";
      return "accurately ripped with a different offset (" + std::string(Offset > 0 ? "+" : "") +
             std::to_string(Offset) + " samples), " + versions;
    }
    case TAccurateRipState::NotAccurate: return "NOT accurate";
    case TAccurateRipState::NotPresent: return "not present in database";
    case TAccurateRipState::NotChecked: break;
  }
  return "not checked";
}

namespace {
// The entries of this disc that hold a checksum for the track in `slot`.
template <typename F>
void ForEntries(const std::vector<TAccurateRipEntry>& entries, const TAccurateRipIds& ids, int slot, F f) {
  if (slot < 0) return;
  const size_t track = size_t(slot);
  for (const TAccurateRipEntry& e : entries) {
    // Entries of another disc, or of a table of contents with another track count, say nothing.
    if (e.Id1 != ids.Id1 || e.Id2 != ids.Id2 || e.CDDBId != ids.CDDBId ||
        e.Checksum.size() != size_t(ids.AudioTracks) || track >= e.Checksum.size() || e.Confidence[track] == 0)
      continue;
    f(e, track);
  }
}
}  // namespace

TAccurateRipVerdict AccurateRipVerdict(const std::vector<TAccurateRipEntry>& entries, const TAccurateRipIds& ids,
                                       int slot, uint32_t v1, uint32_t v2) {
  TAccurateRipVerdict verdict;
  verdict.State = TAccurateRipState::NotPresent;
  ForEntries(entries, ids, slot, [&](const TAccurateRipEntry& e, size_t track) {
    const int confidence = e.Confidence[track];
    verdict.Remote.emplace_back(e.Checksum[track], confidence);
    if (e.Checksum[track] == v1) verdict.V1 = std::max(verdict.V1, confidence);
    if (e.Checksum[track] == v2) verdict.V2 = std::max(verdict.V2, confidence);
  });
  if (verdict.V1 > 0 || verdict.V2 > 0)
    verdict.State = TAccurateRipState::Accurate;
  else if (!verdict.Remote.empty())
    verdict.State = TAccurateRipState::NotAccurate;
  return verdict;
}

namespace {
// v1 of `track` as if it began `shift` samples later: the samples before its
// start from `previous`, those after its end from `next`.
bool ShiftedV1(const TAccurateRipTap& track, const TAccurateRipTap* previous, const TAccurateRipTap* next,
               bool first, bool last, int shift, uint32_t& v1) {
  const int64_t n = int64_t(track.Frames());
  // Positions counted, from 1, as the tap counts them; sample j of the track stands at j + 1 - shift.
  const int64_t from = first ? int64_t(kAccurateRipSkip) : 1, to = last ? n - int64_t(kAccurateRipSkip) : n;
  const int64_t lo = from - 1 + shift, hi = to + shift;
  uint32_t sum = 0, w, p;
  if (lo < 0) {
    if (!previous) return false;
    const int64_t m = int64_t(previous->Frames());
    if (!previous->Sums(m + lo, m + std::min<int64_t>(hi, 0), m + shift, w, p)) return false;
    sum += w;
  }
  if (!track.Sums(std::max<int64_t>(lo, 0), std::min(hi, n), shift, w, p)) return false;
  sum += w;
  if (hi > n) {
    if (!next || !next->Sums(std::max<int64_t>(lo, n) - n, hi - n, shift - n, w, p)) return false;
    sum += w;
  }
  v1 = sum;
  return true;
}
}  // namespace

void AccurateRipOffsetSearch(const std::vector<TAccurateRipEntry>& entries, const TAccurateRipIds& ids, int slot,
                             const TAccurateRipTap& track, const TAccurateRipTap* previous,
                             const TAccurateRipTap* next, TAccurateRipVerdict& verdict) {
  if (verdict.State != TAccurateRipState::NotAccurate || !track.Whole()) return;
  std::vector<uint32_t> sector450;
  ForEntries(entries, ids, slot, [&](const TAccurateRipEntry& e, size_t t) { sector450.push_back(e.Frame450[t]); });
  // Nearest shifts first; a silent sector sums alike at every shift, so only a few are tried.
  constexpr int kMaxTried = 20;
  int tried = 0;
  const bool first = track.FirstTrack(), last = track.LastTrack();
  std::vector<uint32_t> sums;
  if (sector450.empty() || !track.Frame450(sums)) return;
  for (int distance = 1; distance <= kAccurateRipMaxShift && tried < kMaxTried; ++distance)
    for (int shift : {distance, -distance}) {
      uint32_t v1;
      const uint32_t sum = sums[size_t(shift + kAccurateRipMaxShift)];
      if (std::find(sector450.begin(), sector450.end(), sum) == sector450.end()) continue;
      ++tried;
      // The sector alone can belong to another pressing than the entry's whole-track checksum: the whole track decides.
      if (!ShiftedV1(track, previous, next, first, last, shift, v1)) continue;
      int confidence = 0;
      for (const auto& [checksum, c] : verdict.Remote)
        if (checksum == v1) confidence = std::max(confidence, c);
      if (confidence == 0) continue;
      verdict.State = TAccurateRipState::Accurate;
      verdict.V1 = confidence;
      verdict.Offset = shift;
      return;
    }
}

// ---- Fetching ----------------------------------------------------------------------

std::string AccurateRipUrl(const TAccurateRipIds& ids) {
  const std::string base = ServerBase("WAVEMILL_ACCURATERIP_SERVER", kDefaultAccurateRipServer);
  return base + "/" + ids.UrlPath();
}

TAccurateRipFetch FetchAccurateRip(const TAccurateRipIds& ids, std::string& file, std::string& error,
                                   const std::function<bool()>& goOn) {
  THttpClient http;
  http.Service = "AccurateRip database";
  http.Port = 0;  // the URL's own
  http.ConnectTimeoutMs = 10000;
  http.TimeoutMs = 20000;
  http.MaxAnswerBytes = kMaxAccurateRipBytes;
  http.Progress = goOn;
  try {
    file = http.Get(AccurateRipUrl(ids));
    return TAccurateRipFetch::Found;
  } catch (const EHttpError& e) {
    // The database answers 404 for a disc nobody has submitted yet.
    if (http.Status == 404) return TAccurateRipFetch::NotFound;
    error = e.what();
    return TAccurateRipFetch::Failed;
  }
}
