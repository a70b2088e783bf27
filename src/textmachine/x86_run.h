// The way through text of the AVX2 and AVX-512 levels: from a character
// boundary between sequences, 32 bytes at a time. Vectors of ASCII without
// ESC take one store; UTF-8 that stays is checked by three lookups, a vector
// with anything else byte by byte in parallel; the bytes to replace become
// the one replacement byte in one store, or go through the table; an ESC
// starts a whole control sequence. Calm stretches, dense sequences and
// rough bytes go to the wider steps of `Wide` (x86_avx2.cpp, x86_avx512.cpp).
#pragma once

#include "textmachine/x86_avx2.h"

namespace tidy::text::avx2 {

template <class Wide>
class Run {
 public:
  TIDY_TEXT_AVX2 Run(const TextSetup& setup, unsigned char* bytes, std::size_t count)
      : setup_(setup), vectors_(setup), bytes_(bytes), count_(count),
        sequence_fill_(Bytes(setup.part[kCsiOpener])) {
    const int uniform = setup.uniform_byte;
    // Stretches with nothing to change but controls that become the fill
    // byte go to Quiet; ESC goes to the machine (unless the plan keeps it
    // and escapes are not looked for).
    quiet_ = uniform >= 0 && !(setup.rules.escapes && setup.plan.table[kOpener] == kOpener);
    // Rough takes runs of bytes to replace above 127 where sequences, if
    // looked for, get the same fill.
    roughly_ = setup.rules.utf8 && quiet_ && (!setup.rules.escapes || setup.same_fill);
    wider_ = Wide::Wider(setup);
    keep_sgr_ = setup.rules.keep_sgr;
  }

  // How many bytes it cleaned, up to what only the machine takes or the
  // last 32 to 35.
  TIDY_TEXT_AVX2 std::size_t Go() {
    while (at_ + 32 <= count_) {
      if (in_sequences_ && !Sequences()) break;
      if (at_ + 32 > count_) break;
      if (!Vector()) return result_;
    }
    // A character the last vector left open is judged with what follows.
    return open_ ? at_ - OpenLength(prev_) : Settle();
  }

 private:
  // What one vector of 32 holds, as read at `at_`.
  struct Read {
    unsigned char* p;
    __m256i v;
    __m256i outside;
    std::uint32_t high;
    std::uint32_t escs;
  };

  TIDY_TEXT_AVX2 Read Load() const {
    Read read{};
    read.p = bytes_ + at_;
    read.v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(read.p));
    read.outside = PlanVectors::Outside(read.v);
    read.high = Bits(read.v);
    read.escs = setup_.rules.escapes ? Is(read.v, kOpener) : 0;
    return read;
  }

  // The bytes `replace` of the 32 at `p` (`v`) become their replacement.
  TIDY_TEXT_AVX2 void Put(unsigned char* p, __m256i v, __m256i outside, std::uint32_t replace) const {
    if (setup_.uniform_byte >= 0) {
      const __m256i stays = vectors_.Staying(v);
      const __m256i mask = _mm256_andnot_si256(stays, _mm256_and_si256(outside, Spread(replace)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_blendv_epi8(v, vectors_.fill, mask));
      return;
    }
    for (; replace != 0; replace &= replace - 1) {
      const auto i = static_cast<std::size_t>(__builtin_ctz(replace));
      p[i] = setup_.plan.table[p[i]];
    }
  }

  // Before leaving: the end of a sequence carried into the next vector.
  std::size_t Settle() {
    for (std::uint32_t bits = carried_; bits != 0; bits &= bits - 1) {
      bytes_[at_ + static_cast<std::size_t>(__builtin_ctz(bits))] = setup_.part[kCsiOpener];
    }
    if (carried_ != 0) at_ += 32 - static_cast<std::size_t>(__builtin_clz(carried_));
    carried_ = 0;
    return at_;
  }

  // Calm vectors in a row before Quiet is tried again: random bytes and
  // dense sequences must not pay for an attempt at each.
  TIDY_TEXT_AVX2 void Calmer() {
    if (quiet_ && ++calm_ >= 2) {
      at_ = Wide::Quiet(setup_, bytes_, at_, count_, prev_, open_);
      calm_ = 0;
    }
  }

  // After control sequences: every vector gets the same work, sequences or
  // not, so that there is nothing to branch on where they fall; anything
  // else leaves. False when too few bytes are left.
  TIDY_TEXT_AVX2 bool Sequences() {
    in_sequences_ = false;
    if (!open_) {
      const std::size_t from = at_;
      at_ = Wide::Sequences(setup_, bytes_, at_, count_, carried_);
      if (at_ != from) prev_ = _mm256_setzero_si256();
    }
    while (at_ + 64 <= count_) {
      unsigned char* const p = bytes_ + at_;
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      if ((Bits(v) != 0 || open_) && !(setup_.rules.utf8 && AllStay(v, prev_, tables_))) break;
      const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
      std::uint64_t covered = 0;
      std::uint64_t kept = 0;
      std::uint32_t others = 0;
      if (!ControlSequences(v, w, Is(v, kOpener), keep_sgr_, covered, kept, others) || others != 0) break;
      covered |= carried_;
      // The controls, ASCII outside 32-126 but those that stay (and the
      // ESCs of the SGRs kept).
      const std::uint32_t controls =
          Bits(_mm256_andnot_si256(v, vectors_.Changing(v))) & ~static_cast<std::uint32_t>(kept);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p),
                          _mm256_blendv_epi8(v, vectors_.fill,
                                             Spread(controls | static_cast<std::uint32_t>(covered))));
      carried_ = static_cast<std::uint32_t>(covered >> 32);
      prev_ = v;
      open_ = OpensAtEnd(v);
      at_ += 32;
    }
    return at_ + 32 <= count_;
  }

  // ASCII without ESC, or UTF-8 text that stays without ESC: only the
  // controls change. False when the vector is neither.
  TIDY_TEXT_AVX2 bool Calm(const Read& read, bool& failed) {
    if (((read.high | read.escs | carried_) == 0) & !open_) {
      // No branch on what it holds.
      Put(read.p, read.v, read.outside, setup_.uniform_byte >= 0 ? ~0u : Bits(read.outside));
      prev_ = read.v;
      at_ += 32;
      Calmer();
      return true;
    }
    failed = rough_;
    if (!setup_.rules.utf8 || (read.escs | carried_) != 0 || setup_.uniform_byte < 0 || rough_) {
      return false;
    }
    failed = true;
    if (!AllStay(read.v, prev_, tables_)) return false;
    // The blend looks at the top bit only: ~v keeps it for ASCII.
    const __m256i controls = _mm256_andnot_si256(read.v, vectors_.Changing(read.v));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(read.p),
                        _mm256_blendv_epi8(read.v, vectors_.fill, controls));
    prev_ = read.v;
    open_ = OpensAtEnd(read.v);
    at_ += 32;
    Calmer();
    return true;
  }

  // With the wider rough step, from the start of a character the vector
  // before left open; true when it took anything (it stops at a character
  // boundary). ASCII with sequences goes faster the other way.
  TIDY_TEXT_AVX2 bool WideRough(const Read& read) {
    if (!wider_ || !roughly_ || carried_ != 0 || (read.high == 0 && !open_)) return false;
    const std::size_t from = open_ ? at_ - OpenLength(prev_) : at_;
    if (bytes_[from] == kOpener) return false;
    const std::size_t to = Wide::Rough(setup_, bytes_, from, count_);
    if (to == from) return false;
    at_ = to;
    prev_ = _mm256_setzero_si256();
    open_ = false;
    return true;
  }

  // What the bytes of a vector are: kept characters, the lead of one it
  // cuts, and whether one runs on into the next vector.
  struct Kinds {
    std::uint32_t kept = 0;
    std::uint32_t cut = 0;
    bool opens = false;
    bool judged_each = false;
  };

  enum class Step { kJudged, kTaken, kReturn };

  // Judges each byte from the start of the character the vector before
  // left open, with the three bytes after each position, unless the rough
  // step takes them first.
  TIDY_TEXT_AVX2 Step JudgeEachByte(Read& read, Kinds& kinds) {
    if (open_) {
      at_ -= OpenLength(prev_);
      read = Load();
    }
    prev_ = _mm256_setzero_si256();
    open_ = false;
    if (at_ + 35 > count_) {
      result_ = Settle();
      return Step::kReturn;
    }
    if (roughly_ && carried_ == 0 && bytes_[at_] != kOpener) {
      const std::size_t to = Wide::Rough(setup_, bytes_, at_, count_);
      if (to != at_) {
        at_ = to;
        rough_ = true;
        return Step::kTaken;
      }
    }
    const Judged judged = JudgeEach(read.p);
    kinds.kept = judged.kept;
    kinds.cut = judged.cut;
    kinds.judged_each = true;
    rough_ = (read.high & ~kinds.kept) != 0;
    return Step::kJudged;
  }

  TIDY_TEXT_AVX2 Step Classify(Read& read, bool failed, Kinds& kinds) {
    if (read.high == 0 && !open_) return Step::kJudged;  // ASCII with an ESC
    if (!setup_.rules.utf8) return Step::kJudged;  // bytes above 127 each as the plan says
    if (!failed && AllStay(read.v, prev_, tables_)) {
      kinds.kept = ~0u;
      kinds.opens = OpensAtEnd(read.v);
      return Step::kJudged;
    }
    return JudgeEachByte(read, kinds);
  }

  // The vector's bytes replaced up to `length`, the control sequences that
  // start in it among them, but the bytes `kept` (SGRs keep_sgr keeps).
  TIDY_TEXT_AVX2 void Store(const Read& read, const Kinds& kinds, std::uint32_t within,
                            std::uint64_t covered, std::uint32_t kept) {
    __m256i v = read.v;
    const auto in_sequence = static_cast<std::uint32_t>(covered) & within;
    const std::uint32_t replace = ((Bits(read.outside) & ~read.high) | (read.high & ~kinds.kept)) &
                                  within & ~in_sequence & ~kept;
    if (in_sequence != 0 && setup_.same_fill) {
      // One store for the sequences and the text around them.
      std::uint32_t text = replace;
      if ((Bits(read.outside) & ~read.high & replace) != 0) text &= ~Bits(vectors_.Staying(v));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(read.p),
                          _mm256_blendv_epi8(v, vectors_.fill, Spread(text | in_sequence)));
      return;
    }
    if (in_sequence != 0) {
      v = _mm256_blendv_epi8(v, sequence_fill_, Spread(in_sequence));
      if (replace == 0 || setup_.uniform_byte < 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(read.p), v);
      }
    }
    if (replace != 0) Put(read.p, v, read.outside, replace);
  }

  // A vector with more than calm text. False when the machine is to go on.
  TIDY_TEXT_AVX2 bool Vector() {
    Read read = Load();
    bool failed = false;
    if (Calm(read, failed)) return true;
    calm_ = 0;
    if (WideRough(read)) return true;
    Kinds kinds;
    const Step step = Classify(read, failed, kinds);
    if (step == Step::kReturn) return false;
    if (step == Step::kTaken) return true;
    // The control sequences ESC [ parameters final that start in this
    // vector, found together in it and the next.
    std::uint64_t covered = carried_;
    carried_ = 0;
    std::uint32_t alone = read.escs;  // ESCs for one at a time
    std::uint64_t kept = 0;
    if (read.escs != 0 && setup_.whole_fill && at_ + 64 <= count_) {
      const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(read.p + 32));
      std::uint64_t found = 0;
      if (ControlSequences(read.v, w, read.escs, keep_sgr_, found, kept, alone)) covered |= found;
      in_sequences_ = setup_.same_fill && (found | kept) != 0;
    }
    const std::uint32_t stop = alone | kinds.cut;
    const std::size_t length = stop != 0 ? static_cast<std::size_t>(__builtin_ctz(stop)) : 32;
    Store(read, kinds, length == 32 ? ~0u : (1u << length) - 1, covered, static_cast<std::uint32_t>(kept));
    at_ += length;
    return After(read, kinds, length, covered, alone);
  }

  // Where the next vector starts. False when the machine is to go on.
  TIDY_TEXT_AVX2 bool After(const Read& read, const Kinds& kinds, std::size_t length,
                            std::uint64_t covered, std::uint32_t alone) {
    if (length == 32) {
      carried_ = static_cast<std::uint32_t>(covered >> 32);
      // After bytes judged each, the next vector starts on its own: a byte
      // of an ill-formed sequence there must not pass as a continuation.
      prev_ = kinds.judged_each ? _mm256_setzero_si256() : read.v;
      open_ = kinds.opens;
      return true;
    }
    prev_ = _mm256_setzero_si256();
    open_ = false;
    // A character cut by the vector's end starts the next round.
    if ((alone >> length & 1) == 0) return true;
    // A string, or a sequence cut by the end, is the machine's.
    const std::size_t whole = ControlSequence(setup_, bytes_ + at_, count_ - at_);
    if (whole == 0) {
      result_ = at_;
      return false;
    }
    at_ += whole;
    return true;
  }

  const TextSetup& setup_;
  const PlanVectors vectors_;
  const Utf8Tables tables_;
  unsigned char* const bytes_;
  const std::size_t count_;
  const __m256i sequence_fill_;
  bool quiet_ = false;
  bool roughly_ = false;
  bool wider_ = false;  // the wider rough step is tried first
  bool keep_sgr_ = false;
  std::size_t at_ = 0;
  std::size_t result_ = 0;
  // The 32 bytes before `at_` while a character may run from them into the
  // next, else zero; `open_` when one does.
  __m256i prev_ = _mm256_setzero_si256();
  bool open_ = false;
  // The bytes at the start of the vector that end a control sequence begun
  // in the one before.
  std::uint32_t carried_ = 0;
  // After control sequences: text where more are likely.
  bool in_sequences_ = false;
  // After bytes to replace above 127: more are likely, and the check that
  // all stay is skipped until a vector's bytes do.
  bool rough_ = false;
  int calm_ = 0;
};

// The level's way through text, for plans that keep 32-126.
template <class Wide>
TIDY_TEXT_AVX2 std::size_t Clean(const TextSetup& setup, unsigned char* bytes, std::size_t count) {
  return Run<Wide>(setup, bytes, count).Go();
}

}  // namespace tidy::text::avx2
