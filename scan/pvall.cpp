// pvall.cpp - the event decoder and the interpreter of the compiled histogram program.
//
// Every word of every event passes through here, so the decoder is one loop over the block with
// the state in a local, stored back once at the end of the block; nothing is allocated.
//
// Kept between calls: INNARDS (the decoder state), the param_array (the entries of an event in
// progress) and ACCUM, which is set to 0 at the start of each block and carried from one event's
// program to the next within it.
//
// Guards, because no mil_file or event stream may make the program touch memory outside its
// buffers:
//   - values for parameters above 512 are rejected like those above NPAR, and a reset never
//     covers more than the 512 entries;
//   - a parameter operand outside 1 to 512 reads as absent (-1) and STPAR to it stores nothing;
//   - every instruction, table entry and jump-table word is read only when it lies inside MMM;
//     a table entry outside it fails the lookup, an instruction or jump-table word outside it,
//     a JTAB with an invalid ACCUM and a zero distance (which would run the same instruction
//     for ever) end the program as a bad op code;
//   - a shifted value that comes out negative fails the lookup or axis instead of addressing a
//     table before its start or giving a negative channel;
//   - INCHW and INCFW increment only when the incoming ACCUM is valid and the channel lies in
//     the mapped hisspace, and hit counters only for full words inside it.
// Distances are unsigned and never 0, so control only moves forward and each event's program
// ends within the 131072 words of MMM.

#include "scan/pvall.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "lib/hist/tallyarena.h"
#include "lib/hist/vekhistlib.h"
#include "scan/STATT.h"
#include "scan/usersubs.h"

param_array_t param_array = [] {
  param_array_t parameters{};
  std::fill(std::begin(parameters.entry), std::end(parameters.entry), int16_t{-1});
  return parameters;
}();
INNARDS_t INNARDS{-1, 0, kSearching};

namespace {

constexpr uint16_t kHeaderFirst = 0x8001;
constexpr uint16_t kSkipMark = 0x8000;
constexpr uint16_t kEndWord = 0xFFFF;
constexpr int16_t kAbsent = -1;

constexpr char kBadCode[] = " BAD MIL CODE";
constexpr char kBadExitCode[] = " BAD MIL EXIT CODE";

int32_t ACCUM = 0;

// How an event's program ended.
enum class Outcome { done, bad_code, bad_exit_code };

// Where the increments may go, taken once per block from the mapped space.
struct Space {
  int64_t half_words;
  int64_t full_words;
};

// Entries 1 to NPAR rounded up to even, never more than the 512 entries, back to absent.
void reset_parameters() {
  int64_t entries = 2 * (int64_t{INNARDS.pairs} + 1);
  if (entries <= 0) return;
  entries = std::min<int64_t>(entries, kParameters);
  std::memset(param_array.entry, 0xFF, static_cast<std::size_t>(entries) * sizeof(int16_t));
}

// Parameter k (1-based) sign-extended; absent when k lies outside the array.
int32_t P(int32_t k) {
  if (static_cast<uint32_t>(k - 1) >= static_cast<uint32_t>(kParameters)) return kAbsent;
  return param_array.entry[k - 1];
}

// A 16-bit value taken unsigned, shifted right by s (left by -s), cut to 16 bits, signed.
int32_t shifted(int32_t v, int32_t s) {
  if (s >= 16 || s <= -16) return 0;
  uint32_t bits = static_cast<uint16_t>(v);
  bits = s > 0 ? bits >> s : bits << -s;
  return static_cast<int16_t>(bits & 0xFFFF);
}

// Signed 32-bit sums and products wrap around as the 32-bit machine's did.
int32_t wrap(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// Runs the program in MMM on the current event, from its first word, with ACCUM as it stands.
Outcome run_program(const Space& space) {
  const int16_t* m = MMM.word;
  int64_t MILPTR = 0;
  int32_t acc = ACCUM;

  // Word k (1-based) of the current instruction; the caller has checked that it lies in MMM.
  auto w = [&](int k) -> int32_t { return m[MILPTR + k - 1]; };
  // Words k and k + 1 as one signed 32-bit operand, low half first.
  auto w32 = [&](int k) -> int64_t {
    return static_cast<int32_t>(static_cast<uint16_t>(w(k)) |
                                uint32_t{static_cast<uint16_t>(w(k + 1))} << 16);
  };
  // Entry of a table at table offset t (words from the instruction's first word) plus index.
  auto table = [&](int64_t t, int64_t index, int32_t& value) {
    int64_t at = MILPTR + t + index;
    if (at < 0 || at >= kProgramWords) return false;
    value = m[at];
    return true;
  };

  for (;;) {
    if (MILPTR + 2 > kProgramWords) return Outcome::bad_code;
    int32_t length = 2;
    int32_t distance = -1;  // set when the instruction jumps: by this many words
    switch (m[MILPTR]) {
      case STPAR: {
        int32_t k = w(2);
        if (static_cast<uint32_t>(k - 1) < static_cast<uint32_t>(kParameters)) {
          param_array.entry[k - 1] = static_cast<int16_t>(acc & 0xFFFF);
        }
        break;
      }
      case LDPAR:
        acc = P(w(2));
        break;
      case SHIFT: {
        int32_t n = w(2);
        if (n >= 32 || n <= -32) {
          acc = 0;
        } else if (n >= 0) {
          acc = static_cast<int32_t>(static_cast<uint32_t>(acc) << n);
        } else {
          acc = static_cast<int32_t>(static_cast<uint32_t>(acc) >> -n);
        }
        break;
      }
      case ADPAR:
        if (acc >= 0) acc = P(w(2)) < 0 ? -1 : wrap(int64_t{acc} + P(w(2)));
        break;
      case MULC:
        acc = wrap(int64_t{acc} * w(2));
        break;
      case LDCON:
        acc = w(2);
        break;
      case JUMP:
        distance = static_cast<uint16_t>(w(2));
        break;
      case RLIST:
      case RTAB2: {
        const bool by_column = m[MILPTR] == RTAB2;
        length = by_column ? 12 : 8;
        if (MILPTR + length > kProgramWords) return Outcome::bad_code;
        bool found = false;
        int64_t column = 0;
        int64_t columns = 1;
        int64_t offset = by_column ? w32(11) : w32(7);
        bool usable = acc >= 0;
        if (usable && by_column) {
          int32_t c = P(w(8));
          if (c >= 0) c = shifted(c, w(7));
          columns = w(10);
          usable = c >= 0 && c < columns;
          column = c;
        }
        const int32_t v = P(w(2));
        const int32_t ranges = w(6);
        if (usable && v >= 0 && ranges > 0) {
          for (int32_t r = 0; r < ranges; ++r) {
            int32_t upper = 0;
            int32_t lower = 0;
            const int64_t entry = 2 * (columns * r + column);
            if (!table(offset, entry, upper) || !table(offset, entry + 1, lower)) break;
            if (v < lower) break;
            if (v <= upper) {
              found = true;
              break;
            }
            acc = wrap(int64_t{acc} + w(5));
          }
        }
        if (found) {
          distance = static_cast<uint16_t>(w(4));
        } else {
          acc = -1;
          distance = static_cast<uint16_t>(w(3));
        }
        break;
      }
      case AXIS1:
      case AXISN: {
        length = 6;
        if (MILPTR + length > kProgramWords) return Outcome::bad_code;
        if (m[MILPTR] == AXIS1) acc = 0;
        int32_t v = acc < 0 ? -1 : P(w(4));
        int32_t d = -1;
        if (v >= 0) {
          v = shifted(v, w(3));
          d = w(5) > 0 ? static_cast<int16_t>(v - w(5)) : v;
        }
        int32_t channels = static_cast<uint16_t>(w(6));
        if (d < 0 || d >= channels) {
          acc = -1;
          distance = static_cast<uint16_t>(w(2));
          break;
        }
        acc = wrap(int64_t{acc} * channels + d);
        break;
      }
      case INCHW:
      case INCFW: {
        length = 4;
        if (MILPTR + length > kProgramWords) return Outcome::bad_code;
        const bool valid = acc >= 0;
        if (m[MILPTR] == INCHW) {
          acc = wrap(int64_t{acc} + w32(3));
          if (valid && acc >= 0 && acc + int64_t{1} <= space.half_words) mem_add1_hw_(acc + 1);
        } else {
          acc = wrap(2 * int64_t{acc} + w32(3));
          if (valid && acc >= 0 && acc / 2 + int64_t{1} <= space.full_words) {
            mem_add1_fw_(acc / 2 + 1);
          }
        }
        break;
      }
      case MAPLU: {
        length = 8;
        if (MILPTR + length > kProgramWords) return Outcome::bad_code;
        int32_t v = P(w(2));
        if (v >= 0) v = shifted(v, w(5));
        int32_t e = -1;
        if (v >= 0 && v < w(6) && table(w32(7), v, e) && e >= 0) {
          acc = e;
          distance = static_cast<uint16_t>(w(4));
        } else {
          acc = -1;
          distance = static_cast<uint16_t>(w(3));
        }
        break;
      }
      case GATE: {
        length = 6;
        if (MILPTR + length > kProgramWords) return Outcome::bad_code;
        int32_t v = P(w(2));
        distance = static_cast<uint16_t>(w(6) <= v && v <= w(5) ? w(4) : w(3));
        break;
      }
      case BITST: {
        length = 6;
        if (MILPTR + length > kProgramWords) return Outcome::bad_code;
        int32_t v = P(w(2));
        int32_t k = 4;
        if (v >= 0) {
          int32_t inside = v & static_cast<uint16_t>(w(6));
          if (inside == 0) {
            k = 4;
          } else if (inside == v) {
            k = 5;
          } else {
            k = 3;
          }
        }
        distance = static_cast<uint16_t>(w(k));
        break;
      }
      case JTAB: {
        int64_t entry = MILPTR + 1 + int64_t{acc};
        if (acc < 0 || entry >= kProgramWords) return Outcome::bad_code;
        distance = static_cast<uint16_t>(m[entry]);
        break;
      }
      case ENDEV:
        switch (w(2)) {
          case 0:
            ACCUM = acc;
            return Outcome::done;
          case 1: usersub1(param_array); break;
          case 2: usersub2(param_array); break;
          case 3: usersub3(param_array); break;
          default: return Outcome::bad_exit_code;
        }
        break;
      default:
        return Outcome::bad_code;
    }
    if (distance == 0) return Outcome::bad_code;
    MILPTR += distance > 0 ? distance : length;
  }
}

// End of event: count it, count the parameters present, run the program.
Outcome end_of_event(const Space& space, int32_t parameters) {
  ++STATT.events;
  const int64_t counters = std::min<int64_t>(parameters, space.full_words);
  for (int32_t k = 1; k <= counters; ++k) {
    if (param_array.entry[k - 1] != kAbsent) mem_add1_fw_(k);
  }
  return run_program(space);
}

}  // namespace

void pvsetup(const HHH_t& hhh) {
  INNARDS.npar = hhh.npar;
  INNARDS.pairs = (hhh.npar + 1) / 2 - 1;
  reset_parameters();
  INNARDS.state = kSearching;
}

void prscrub() {
  INNARDS.state = kSkipping;
  reset_parameters();
}

void pvall(std::span<const int16_t> block, const int32_t& n) {
  if (STATT.active == 0) return;
  ++STATT.buffers;
  ACCUM = 0;

  const Space space{hisspace_bytes() / 2, hisspace_bytes() / 4};
  const int32_t parameters = std::clamp(INNARDS.npar, 0, kParameters);
  const std::size_t words = static_cast<std::size_t>(std::clamp<int64_t>(n, 0, block.size()));
  int32_t state = INNARDS.state;

  for (std::size_t i = 0; i < words; ++i) {
    const uint16_t word = static_cast<uint16_t>(block[i]);
    if (word < kSkipMark) {
      if (state < 0) continue;
      if (state < parameters) {
        param_array.entry[state++] = static_cast<int16_t>(word);
      } else {
        ++STATT.rejected;
        reset_parameters();
        state = kSkipping;
      }
    } else if (word == kEndWord) {
      if (state == kSkipping) {
        state = kSearching;
      } else if (state >= 0) {
        Outcome outcome = end_of_event(space, parameters);
        if (outcome != Outcome::done) {
          std::printf("%s\n", outcome == Outcome::bad_code ? kBadCode : kBadExitCode);
          // The rest of the block is dropped, so the next block starts inside some event:
          // skip to its end word rather than glue its values onto this one.
          reset_parameters();
          INNARDS.state = kSkipping;
          return;
        }
        reset_parameters();
        state = kSearching;
      }
    } else if (word == kSkipMark) {
      if (state >= 0) reset_parameters();
      state = kSkipping;
    } else if (state != kSkipping) {
      state = word - kHeaderFirst;
    }
  }
  INNARDS.state = state;
}
