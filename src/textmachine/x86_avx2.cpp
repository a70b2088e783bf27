// The AVX2 level of the text machine: the way of x86_run.h with its own
// steps for calm stretches (Quiet) and for text where most vectors hold
// bytes to replace above 127 (Rough).
#include "textmachine/x86_run.h"

namespace tidy::text {

namespace avx2 {

namespace {

TIDY_TEXT_AVX2 inline bool AnyEscape(const TextSetup& setup, __m256i a, __m256i b) {
  return setup.rules.escapes &&
         Bits(_mm256_or_si256(_mm256_cmpeq_epi8(a, Bytes(kOpener)), _mm256_cmpeq_epi8(b, Bytes(kOpener)))) != 0;
}

// UTF-8 that stays in `a` and `b`: only its ASCII controls change (the
// blend and the mask look at the top bit, which ~v keeps for ASCII). False
// where the machine or Run must look.
TIDY_TEXT_AVX2 inline bool StayingPair(const TextSetup& setup, const PlanVectors& vectors,
                                       unsigned char* p, __m256i a, __m256i b, __m256i change_a,
                                       __m256i change_b) {
  const __m256i controls_a = _mm256_andnot_si256(a, change_a);
  const __m256i controls_b = _mm256_andnot_si256(b, change_b);
  if (Bits(_mm256_or_si256(controls_a, controls_b)) == 0) return true;
  if (AnyEscape(setup, a, b)) return false;
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_blendv_epi8(a, vectors.fill, controls_a));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), _mm256_blendv_epi8(b, vectors.fill, controls_b));
  return true;
}

}  // namespace

// From `at`, two vectors a step for as long as nothing changes but
// controls that become the one fill byte: ASCII without ESC and, with
// "utf8", characters that stay; no store where nothing changes, the bulk of
// a log. Returns where it stopped; `prev` and `open` as in Run.
TIDY_TEXT_AVX2 __attribute__((noinline)) std::size_t Quiet(const TextSetup& setup,
                                                           unsigned char* bytes, std::size_t at,
                                                           std::size_t count, __m256i& prev,
                                                           bool& open) {
  const PlanVectors vectors(setup);
  const Utf8Tables tables;
  while (at + 64 <= count) {
    unsigned char* const p = bytes + at;
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i change_a = vectors.Changing(a);
    const __m256i change_b = vectors.Changing(b);
    const __m256i either = _mm256_or_si256(change_a, change_b);
    if (_mm256_testz_si256(either, either) && !open) {
      prev = b;
      at += 64;
      continue;
    }
    if (Bits(_mm256_or_si256(a, b)) == 0 && !open) {
      if (AnyEscape(setup, a, b)) break;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_blendv_epi8(a, vectors.fill, change_a));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), _mm256_blendv_epi8(b, vectors.fill, change_b));
      prev = b;
      at += 64;
      continue;
    }
    if (!setup.rules.utf8 || !AllStay(a, prev, tables) || !AllStay(b, a, tables)) break;
    if (!StayingPair(setup, vectors, p, a, b, change_a, change_b)) break;
    prev = b;
    open = OpensAtEnd(b);
    at += 64;
  }
  return at;
}

namespace {

// A test of each byte of the 64 at `p` and of the three after them: the 64
// as one mask, the three in the low bits of `beyond`.
struct Mask {
  std::uint64_t bits;
  std::uint64_t beyond;
  // The test of the byte `k` places on, for each of the 64.
  std::uint64_t After(int k) const { return k == 0 ? bits : bits >> k | beyond << (64 - k); }
};

// The 64 bytes at a step of Rough, and the 32 after them.
struct Window {
  __m256i a, b, c;
  template <class Test>
  TIDY_TEXT_AVX2 std::uint64_t Both(Test test) const {
    return std::uint64_t{test(a)} | std::uint64_t{test(b)} << 32;
  }
  template <class Test>
  TIDY_TEXT_AVX2 Mask Ahead(Test test) const {
    return Mask{Both(test), std::uint64_t{test(c) & 7u}};
  }
};

// The two-byte escape sequences (ESC and one final) of the window, and the
// ESCs where it must stop (a longer sequence, or one it cuts).
struct Escapes {
  std::uint64_t stop = 0;
  std::uint64_t sequence = 0;
};

TIDY_TEXT_AVX2 inline Escapes RoughEscapes(const Window& window) {
  Escapes result;
  const std::uint64_t escs = window.Both([](__m256i x) TIDY_TEXT_AVX2 { return Is(x, kOpener); });
  if (escs == 0) return result;
  // A CSI or a longer form is the machine's or Run's; before anything that
  // is not a final ESC stands alone.
  const Mask longer = window.Ahead([](__m256i x) TIDY_TEXT_AVX2 {
    return InSet(x, kLongerAfterEscapeNibbles) | Is(x, kCsiOpener);
  });
  const Mask finals =
      window.Ahead([](__m256i x) TIDY_TEXT_AVX2 { return InSet(x, kEscapeFinalNibbles); });
  constexpr std::uint64_t kLast = std::uint64_t{1} << 63;
  result.stop = escs & (longer.After(1) | kLast);
  const std::uint64_t pairs = escs & finals.After(1) & ~kLast;
  result.sequence = pairs | pairs << 1;
  return result;
}

TIDY_TEXT_AVX2 inline StayingStarts<std::uint64_t> RoughCharacters(const Window& window) {
  std::uint64_t answers[kUtf8Queries.count];
  AnswerQueries(
      [&](std::uint8_t k, unsigned char low, unsigned char high) TIDY_TEXT_AVX2 {
        return window.Ahead([low, high](__m256i x) TIDY_TEXT_AVX2 { return In(x, low, high); }).After(k);
      },
      answers);
  return JudgeStarts(answers);
}

}  // namespace

// From a character boundary between sequences, in text where most vectors
// hold bytes to replace above 127 (binary data, text in another encoding):
// 64 bytes a step, each position judged with the three bytes after it as
// 64-bit masks, ill-formed bytes, hidden characters and the two-byte escape
// sequences (ESC and one final) replaced in one store per vector, and a
// character the step cuts taken whole. Stops before what only the machine
// or Run take (ESC opening a control sequence, a string or intermediates)
// and after a step with nothing to replace. For one-byte replacements that
// also fill sequences; returns where it stopped.
TIDY_TEXT_AVX2 __attribute__((noinline)) std::size_t Rough(const TextSetup& setup,
                                                           unsigned char* bytes, std::size_t at,
                                                           std::size_t count) {
  const PlanVectors vectors(setup);
  while (at + 96 <= count) {
    unsigned char* const p = bytes + at;
    Window window{};
    window.a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    window.b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    window.c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64));
    const StayingStarts<std::uint64_t> characters = RoughCharacters(window);
    const Escapes escapes = setup.rules.escapes ? RoughEscapes(window) : Escapes{};
    const std::size_t length =
        escapes.stop == 0 ? 64 : static_cast<std::size_t>(__builtin_ctzll(escapes.stop));
    if (length == 0) break;
    const std::uint64_t within = length == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << length) - 1;
    // Outside 32-126 and not staying, and not above 127 (those are judged
    // as UTF-8).
    const std::uint64_t controls = window.Both([&](__m256i x) TIDY_TEXT_AVX2 {
      return Bits(_mm256_andnot_si256(vectors.Staying(x), _mm256_andnot_si256(x, PlanVectors::Outside(x))));
    });
    const std::uint64_t high = window.Both([](__m256i x) TIDY_TEXT_AVX2 { return Bits(x); });
    const std::uint64_t replace = (controls | (high & ~characters.Covered()) | escapes.sequence) & within;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p),
                        _mm256_blendv_epi8(window.a, vectors.fill, Spread(static_cast<std::uint32_t>(replace))));
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(p + 32),
        _mm256_blendv_epi8(window.b, vectors.fill, Spread(static_cast<std::uint32_t>(replace >> 32))));
    if (length < 64) return at + length;
    at += 64 + characters.Overhang();
    if (replace == 0) break;
  }
  return at;
}

// Calm stretches, rough bytes and dense sequences at 32 bytes a step.
struct Steps {
  static bool Wider(const TextSetup&) { return false; }
  static std::size_t Quiet(const TextSetup& setup, unsigned char* bytes, std::size_t at,
                           std::size_t count, __m256i& prev, bool& open) {
    return avx2::Quiet(setup, bytes, at, count, prev, open);
  }
  static std::size_t Sequences(const TextSetup&, unsigned char*, std::size_t at, std::size_t,
                               std::uint32_t&) {
    return at;
  }
  static std::size_t Rough(const TextSetup& setup, unsigned char* bytes, std::size_t at,
                           std::size_t count) {
    return avx2::Rough(setup, bytes, at, count);
  }
};

}  // namespace avx2

namespace {

bool Supported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

CleanText CleanFor(const TextSetup& setup) {
  return setup.printable_stays ? avx2::Clean<avx2::Steps> : nullptr;
}

TIDY_TEXT_AVX2 std::size_t SqueezeAvx2(unsigned char marker, const unsigned char* in, std::size_t count,
                                       unsigned char* out) {
  return avx2::Squeeze(marker, in, count, out);
}

}  // namespace

extern const TextLevel x86_avx2_text_level{Supported, CleanFor, SqueezeAvx2};

}  // namespace tidy::text
