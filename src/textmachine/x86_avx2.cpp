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

// The look at kept text (level.h): 32 bytes a step, UTF-8 checked by
// AllStay with the vector before as context; where that fails, each byte is
// judged from the start of the character the vector before left open.
// kByStops: the stops hold every ASCII byte that changes, so one lookup
// tells all of ASCII (and the constants of the plan stay out of registers),
// and the leads of the hidden characters: UTF-8 needs only be well-formed.
// kCount: the LF bytes are counted on the way.
template <bool kByStops, bool kCount>
TIDY_TEXT_AVX2 std::size_t KeptBy(const TextSetup& setup, const StopBytes& stops,
                                  const unsigned char* bytes, std::size_t count,
                                  std::uint64_t* line_feeds) {
  const PlanVectors vectors(setup);
  const Utf8Tables tables;
  const __m256i stop_low = Twice(stops.low);
  const __m256i stop_high = Twice(stops.high);
  const __m256i lead_low = Twice(stops.lead_low);
  const __m256i lead_high = Twice(stops.lead_high);
  const __m256i pair_low = Twice(stops.pair_low);
  const __m256i pair_high = Twice(stops.pair_high);
  const __m256i ask_classes = Bytes(stops.ask_classes);
  const bool escapes = setup.rules.escapes;
  const bool utf8 = setup.rules.utf8;
  const bool any_stops = kByStops || stops.any;
  // The ASCII bytes of the 32 `v` at `p` that change, ESC where sequences
  // are looked for (also when the plan keeps it), and the stops; as bits.
  const auto ascii_stops = [&](__m256i v, const unsigned char* p) TIDY_TEXT_AVX2 {
    std::uint32_t stop = 0;
    if (!kByStops) {
      // ~v keeps the top bit of ASCII only.
      stop = Bits(_mm256_andnot_si256(v, vectors.Changing(v)));
      if (escapes) stop |= Is(v, kOpener);
    }
    if (!any_stops) return stop;
    const std::uint32_t listed = NonZero(ByHalves(v, stop_low, stop_high));
    stop |= listed & ~Bits(v);
    // Worked out for every vector: a branch on whether it holds leads would
    // be mispredicted in text of several scripts.
    const std::uint32_t leads = listed & Bits(v);
    // A lead stops by the byte after it (the caller leaves one after the
    // 32): by their classes, or by asking.
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i lead_class = ByHalves(v, lead_low, lead_high);
    const __m256i next_class = ByHalves(next, pair_low, pair_high);
    const std::uint32_t asking = leads & NonZero(_mm256_and_si256(lead_class, ask_classes));
    stop |= leads & ~asking & NonZero(_mm256_and_si256(lead_class, next_class));
    for (std::uint32_t ask = asking; ask != 0; ask &= ask - 1) {
      const auto i = static_cast<std::size_t>(__builtin_ctz(ask));
      if ((stops.after[p[i] & 0x3F] >> (p[i + 1] & 0x3F) & 1) != 0) stop |= std::uint32_t{1} << i;
    }
    return stop;
  };
  // ASCII where nothing changes, 64 bytes a step: one test of all that may
  // stop (bytes above 127 among them) and no look at UTF-8.
  const bool kept_escape = escapes && setup.plan.table[kOpener] == kOpener;
  const auto quiet = [&](__m256i v, __m256i w) TIDY_TEXT_AVX2 {
    // Bytes above 127 stop this step too.
    __m256i any = kByStops ? _mm256_and_si256(_mm256_or_si256(v, w), Bytes(0x80))
                           : _mm256_or_si256(vectors.Changing(v), vectors.Changing(w));
    if (any_stops) {
      any = _mm256_or_si256(any, _mm256_or_si256(ByHalves(v, stop_low, stop_high),
                                                 ByHalves(w, stop_low, stop_high)));
    }
    return _mm256_testz_si256(any, any) != 0;
  };
  // The LF bytes of the vectors taken, and at the end of those up to
  // where it stops.
  std::uint64_t lines = 0;
  std::size_t counted = 0;
  const auto count_lines = [&](__m256i v) TIDY_TEXT_AVX2 {
    if constexpr (kCount) lines += static_cast<std::uint64_t>(__builtin_popcount(Is(v, '\n')));
  };
  const auto done = [&](std::size_t end) {
    if constexpr (kCount) {
      for (std::size_t k = counted; k < end; ++k) lines += bytes[k] == '\n' ? 1 : 0;
      *line_feeds = lines;
    }
    return end;
  };
  __m256i prev = _mm256_setzero_si256();
  bool open = false;
  // The wide step is tried after ASCII: in UTF-8 text it would fail at most
  // vectors.
  bool ascii = true;
  std::size_t at = 0;
  while (at + 33 <= count) {
    if (ascii && !kept_escape) {
      while (at + 64 <= count) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at));
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at + 32));
        if (!quiet(v, w)) break;
        count_lines(v);
        count_lines(w);
        prev = w;
        at += 64;
        counted = at;
      }
      if (at + 33 > count) break;
    }
    // UTF-8, 64 bytes a step with the two vectors checked side by side, up
    // to ASCII (for the step above) or anything the step below must find.
    bool to_ascii = false;
    while (utf8 && at + 65 <= count) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at + 32));
      const std::uint32_t stop = ascii_stops(a, bytes + at) | ascii_stops(b, bytes + at + 32);
      // Both tests made, without a branch between them.
      const unsigned first = AllStay(a, prev, tables, !kByStops);
      const unsigned second = AllStay(b, a, tables, !kByStops);
      const bool stay = (first & second) != 0;
      if (!stay || stop != 0) break;
      count_lines(a);
      count_lines(b);
      prev = b;
      open = OpensAtEnd(b);
      at += 64;
      counted = at;
      if ((Bits(a) | Bits(b)) == 0 && !kept_escape) {
        to_ascii = ascii = true;
        break;
      }
    }
    if (to_ascii) continue;
    if (at + 33 > count) break;
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at));
    const std::uint32_t high = Bits(v);
    std::uint32_t stop = ascii_stops(v, bytes + at);
    // Also ASCII vectors are checked (after an open character): in UTF-8
    // text a branch on them would be mispredicted.
    if (utf8 && !AllStay(v, prev, tables, !kByStops)) {
      const std::size_t from = at - (open ? OpenLength(prev) : 0);
      if (from + 35 > count) return done(from);
      const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + from));
      const Judged judged = JudgeEach(bytes + from);
      const std::uint32_t wrong = ascii_stops(w, bytes + from) | (Bits(w) & ~judged.kept);
      if (wrong != 0) return done(from + static_cast<std::size_t>(__builtin_ctz(wrong)));
      return done(from + (judged.cut != 0 ? static_cast<std::size_t>(__builtin_ctz(judged.cut)) : 32));
    }
    if (!utf8) stop |= high;
    if (stop != 0) return done(at + static_cast<std::size_t>(__builtin_ctz(stop)));
    count_lines(v);
    counted = at + 32;
    prev = v;
    ascii = high == 0;
    open = utf8 && OpensAtEnd(v);
    at += 32;
  }
  // Backing over an open character passes no LF.
  return done(at - (open ? OpenLength(prev) : 0));
}

TIDY_TEXT_AVX2 __attribute__((noinline)) std::size_t Kept(const TextSetup& setup,
                                                          const StopBytes& stops,
                                                          const unsigned char* bytes,
                                                          std::size_t count,
                                                          std::uint64_t* line_feeds) {
  const bool by_stops = stops.any && stops.all_changing && stops.hidden_stop;
  if (line_feeds != nullptr) {
    return by_stops ? KeptBy<true, true>(setup, stops, bytes, count, line_feeds)
                    : KeptBy<false, true>(setup, stops, bytes, count, line_feeds);
  }
  return by_stops ? KeptBy<true, false>(setup, stops, bytes, count, line_feeds)
                  : KeptBy<false, false>(setup, stops, bytes, count, line_feeds);
}

// Calm stretches, rough bytes and dense sequences at 32 bytes a step.
// ASCII text dense with control sequences ESC [ parameters final, 64 bytes
// a step (SequenceStep), each vector classified once, as one of the 64 after
// a step and then as its own. For plans with one replacement byte, which
// fills the sequences too. `carried` and the return as in Run.
template <bool kKeepSgr>
TIDY_TEXT_AVX2 __attribute__((noinline)) std::size_t Sequences(const TextSetup& setup,
                                                               unsigned char* bytes, std::size_t at,
                                                               std::size_t count,
                                                               std::uint32_t& carried) {
  const PlanVectors vectors(setup);
  const auto classify = [&vectors](const unsigned char* q) TIDY_TEXT_AVX2 {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32));
    const auto both = [&](auto test) TIDY_TEXT_AVX2 {
      return std::uint64_t{test(x)} | std::uint64_t{test(y)} << 32;
    };
    SequenceClasses classes{
        both([](__m256i z) TIDY_TEXT_AVX2 { return Bits(z); }),
        both([&](__m256i z) TIDY_TEXT_AVX2 { return Bits(vectors.Changing(z)); }),
        both([](__m256i z) TIDY_TEXT_AVX2 { return Is(z, kOpener); }),
        both([](__m256i z) TIDY_TEXT_AVX2 { return Is(z, kCsiOpener); }),
        both([](__m256i z) TIDY_TEXT_AVX2 { return Bits(Within(z, kCsiParameters)); }),
        both([](__m256i z) TIDY_TEXT_AVX2 { return Bits(Within(z, kCsiFinals)); })};
    if constexpr (kKeepSgr) {
      // Parameters but those above the last of an SGR's.
      static_assert(kSgrParameters.low == kCsiParameters.low && kSgrParameters.high < 0x7F);
      classes.sgr_parameters = classes.parameters & ~both([](__m256i z) TIDY_TEXT_AVX2 {
                                 return Bits(_mm256_cmpgt_epi8(z, Bytes(kSgrParameters.high)));
                               });
      classes.sgr_finals = both([](__m256i z) TIDY_TEXT_AVX2 { return Is(z, kSgrFinal); });
    }
    return classes;
  };
  std::uint64_t carry = carried;
  if (at + 128 <= count) {
    SequenceClasses v = classify(bytes + at);
    while (at + 128 <= count) {
      unsigned char* const p = bytes + at;
      const SequenceClasses w = classify(p + 64);
      std::uint64_t replace = 0;
      if (!SequenceStep<kKeepSgr>(v, w, carry, replace)) break;
      for (int half = 0; half < 2; ++half) {
        unsigned char* const q = p + 32 * half;
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(q),
                            _mm256_blendv_epi8(x, vectors.fill,
                                               Spread(static_cast<std::uint32_t>(replace >> (32 * half)))));
      }
      v = w;
      at += 64;
    }
  }
  carried = 0;
  return PassCarried(setup, bytes, at, carry);
}

// Calm stretches, rough bytes and dense sequences at 32 bytes a step, and
// dense sequences at 64.
struct Steps {
  static bool Wider(const TextSetup&) { return false; }
  static std::size_t Quiet(const TextSetup& setup, unsigned char* bytes, std::size_t at,
                           std::size_t count, __m256i& prev, bool& open) {
    return avx2::Quiet(setup, bytes, at, count, prev, open);
  }
  static std::size_t Sequences(const TextSetup& setup, unsigned char* bytes, std::size_t at,
                               std::size_t count, std::uint32_t& carried) {
    return setup.rules.keep_sgr ? avx2::Sequences<true>(setup, bytes, at, count, carried)
                                : avx2::Sequences<false>(setup, bytes, at, count, carried);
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

KeptText KeptFor(const TextSetup& setup) { return avx2::KeptFor(setup); }

TIDY_TEXT_AVX2 std::size_t SqueezeAvx2(unsigned char marker, const unsigned char* in, std::size_t count,
                                       unsigned char* out) {
  return avx2::Squeeze(marker, in, count, out);
}

}  // namespace

extern const TextLevel x86_avx2_text_level{Supported, CleanFor, KeptFor, SqueezeAvx2};

}  // namespace tidy::text
