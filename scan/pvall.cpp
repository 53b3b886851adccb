// pvall.cpp - the event decoder and the interpreter of the compiled histogram program.
//
// Every word of every event passes through here, so the decoder is one loop over the block with
// the state in a local, stored back once at the end of the block, and the program runs in a
// decoded form made once per loaded program (below); nothing is allocated per block.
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
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "lib/hist/tallyarena.h"
#include "lib/hist/vekhistlib.h"
#include "lib/postnote.h"
#include "scan/STATT.h"
#include "scan/mess_log.h"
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
constexpr char kBadCodeMessage[] = "BAD MIL CODE";  // posted, the terminal line is kBadCode
constexpr char kBadExitCode[] = " BAD MIL EXIT CODE";

// A bad op code stops every event's program, so nothing is histogrammed while the events are
// still counted: the operator must hear of it at the console, once after each HAC (every
// block would repeat it).  Set when it has been posted; HAC clears it with pvall_rearm before
// histogramming starts.
bool bad_code_posted = true;

int32_t ACCUM = 0;

// How an event's program ended.
enum class Outcome { done, bad_code, bad_exit_code };

// Where the increments may go, taken once per block from the mapped space: the channels that
// exist (half_words, full_words), and the leading ones that are reached in place, without a
// call (the rest go through the element routines, which know the seam between segments).
struct Space {
  int64_t half_words;
  int64_t full_words;
  std::byte* bytes;  // half-word k at byte 2(k - 1), full word k at byte 4(k - 1), in place
  int64_t hw_in_place;
  int64_t fw_in_place;
};

Space space_now() {
  int64_t in_place = 0;
  std::byte* first = hisspace_in_place(in_place);
  return {hisspace_bytes() / 2, hisspace_bytes() / 4, first, in_place / 2, in_place / 4};
}

// One add to the 16-bit channel (half-word element k, 0-based) or the 32-bit channel (full-word
// element k) of the space in place, wrapping as the machine's adds do.  The space is one run of
// bytes whose channels are half-words and full words alike, so it is read and written through
// byte copies, never through pointers of both widths into the same memory; the copies compile
// to plain moves.
inline void add1_hw(const Space& space, int64_t k) {
  std::byte* at = space.bytes + 2 * k;
  uint16_t v;
  std::memcpy(&v, at, sizeof v);
  v = static_cast<uint16_t>(v + 1u);
  std::memcpy(at, &v, sizeof v);
}

inline void add1_fw(const Space& space, int64_t k) {
  std::byte* at = space.bytes + 4 * k;
  uint32_t v;
  std::memcpy(&v, at, sizeof v);
  v += 1u;
  std::memcpy(at, &v, sizeof v);
}

// Entries 1 to NPAR rounded up to even, never more than the 512 entries, back to absent.  Done
// in 32-bit pairs of entries with fixed-size stores: a call to memset for the few entries of an
// event would cost more than the stores.
inline void reset_parameters() {
  int64_t pairs = int64_t{INNARDS.pairs} + 1;
  if (pairs <= 0) return;
  pairs = std::min<int64_t>(pairs, kParameters / 2);
  unsigned char* at = reinterpret_cast<unsigned char*>(param_array.entry);
  for (; pairs >= 4; pairs -= 4, at += 16) std::memset(at, 0xFF, 16);
  for (; pairs > 0; --pairs, at += 4) std::memset(at, 0xFF, 4);
}

// Parameter k (1-based) sign-extended; absent when k lies outside the array.
int32_t P(int32_t k) {
  if (static_cast<uint32_t>(k - 1) >= static_cast<uint32_t>(kParameters)) return kAbsent;
  return param_array.entry[k - 1];
}

// Signed 32-bit sums and products wrap around as the 32-bit machine's did.
int32_t wrap(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// ---- the program in decoded form ------------------------------------------------------------
//
// Reading an instruction's words, checking its operands and working out where it leads cost
// more than executing it, and they are the same for every event.  So each instruction is
// decoded once, the first time control reaches it, into an Op: parameter operands become the
// address of the entry they read (one outside the array reads a cell that always holds -1),
// shift counts two fixed shifts, distances the Ops they lead to, linked the first time they are
// taken.  A run of axes (AXIS1, AXISN) and the increment after it (INCHW, INCFW), the body of
// every histogram, become one Op that does what the instructions would do one after the other;
// a jump into the middle of such a run gets an Op of its own.  An instruction that would run
// past MMM, a zero distance (which would run the same instruction for ever) and an op code
// outside 17 to 34 lead to the bad op.  Range, map and jump tables are read from MMM as the
// event needs them.
//
// The decoded program holds while the words it was decoded from stay as they are: a copy of
// MMM up to the last decoded word is compared with MMM before every block and after every user
// hook, and any difference drops the decoded program.

enum class Kind : uint8_t {
  bad, stpar, ldpar, shift, adpar, mulc, ldcon, jump, range_list, range_table, maplu, gate, bitst,
  jtab, endev,
  histogram,   // any run of axes, or none, then an increment or none
  histograms   // histograms one after the other (see Histogram)
};

// One axis of a channel number: AXIS1 (first, ACCUM := 0 before it) or AXISN.
struct Axis {
  const int16_t* par = nullptr;
  int32_t minimum = 0;
  int32_t channels = 0;  // 0 to 65535
  uint32_t right = 0;    // the shift count as a right shift then a left shift of a 16-bit
  uint32_t left = 0;     // value: at most one of them is not 0
  int32_t below = 0;     // what a value shifted right loses to the minimum: max(minimum, 0)
  bool first = false;
};

constexpr int kMostAxes = 4;  // axes that one Op takes; a longer run goes on in the next Op
constexpr int32_t kNoIncrement = 0, kHalfWord = 1, kFullWord = 2;

// The usual body of a histogram: AXIS1, perhaps AXISN, then INCHW or INCFW (or no increment),
// where a failing axis leads just past the increment.  Such bodies that follow one another run
// as one Op without a successor of their own: each starts from ACCUM := 0 and leaves ACCUM -1
// (an axis failed) or the increment's sum for the next.
struct Histogram {
  int32_t axes = 0;  // 1 or 2
  Axis axis[2];
  int32_t increment = kNoIncrement;
  int64_t offset = 0;  // the increment's half-word offset
};
constexpr int kMostHistograms = 16;

// The bodies of a histograms Op again, grouped by shape so that each group runs in a loop of
// its own, with no test of the shape per body.  A body is plain when its axes shift right or
// not at all and no channel's sum can leave 0 to 2147483647: ACCUM is then valid before and
// after the increment and only the space's bounds are left to test, so the increment is at
// element first + channel (half-words, or full words for a 32-bit histogram).  The bodies
// change nothing but the space.  Adds of one width give the same image in any order, but a
// 16-bit add to the low half of a 32-bit channel does not carry into its high half where the
// 32-bit add does: so the bodies are grouped only when no 16-bit body can reach a half-word
// that a 32-bit body can, and otherwise all run in program order (others).  What the last body
// leaves in ACCUM is worked out from it after the loops.
struct Line {  // a plain 1-D body
  const int16_t* par;
  uint32_t right;
  int32_t below;
  uint32_t channels;
  int64_t first;
};
struct Spectrum {  // a plain 1-D body that neither shifts nor subtracts: the value is the channel
  const int16_t* par;
  uint32_t channels;
  int64_t first;
};
struct Plane {  // a plain 2-D body: element first + x * y_channels + y
  const int16_t* x_par;
  const int16_t* y_par;
  uint32_t x_right;
  uint32_t y_right;
  int32_t x_below;
  int32_t y_below;
  uint32_t x_channels;
  uint32_t y_channels;
  int64_t first;
};
struct Shapes {
  std::vector<Spectrum> hw_spectra, fw_spectra;
  std::vector<Line> hw_lines, fw_lines;
  std::vector<Plane> hw_planes, fw_planes;
  std::vector<Histogram> others;  // in their order, through the general steps, after the rest
  Histogram last;                 // the last body, for ACCUM
  int64_t hw_reach = 0;           // one past the greatest element the plain bodies can add to
  int64_t fw_reach = 0;
  bool accum_read = true;         // what the last body leaves in ACCUM may be read
};
constexpr int64_t kNowhere = -1;  // where a zero distance leads: the bad op

struct Op {
  Kind kind = Kind::bad;
  int32_t at = 0;                // word offset of the (first) instruction in MMM
  const int16_t* par = nullptr;  // the parameter it reads
  int16_t* store = nullptr;      // STPAR: the entry it writes, null outside the array
  int32_t a = 0;                 // constant, exit code, upper limit or mask
  int32_t b = 0;                 // lower limit
  int32_t axes = 0;              // histogram: the axes, then the increment
  Axis axis[kMostAxes];
  int32_t increment = kNoIncrement;
  int64_t offset = 0;            // the increment's half-word offset
  int32_t histograms = 0;        // histograms: the bodies, in order
  Histogram list[kMostHistograms];
  Shapes shapes;                 // histograms: the same bodies grouped by shape
  // Successors: 0 the next instruction (or the only way on); 1 and 2 the branches of a test;
  // for a histogram, 1 + j where axis j fails to.  Null until first taken.
  Op* to[kMostAxes + 1] = {};
  int64_t to_at[kMostAxes + 1] = {kNowhere, kNowhere, kNowhere, kNowhere, kNowhere};
};

const int16_t kAbsentCell = kAbsent;
Op bad_op;
std::deque<Op> ops;                   // the decoded instructions; they never move
Op* op_at[kProgramWords];             // the Op of the instruction at each word offset, or null
int16_t decoded_from[kProgramWords];  // MMM's words 0 to decoded_words - 1 when decoded
int32_t decoded_words = 0;
Op* first_op = nullptr;               // the Op at word 0 once decoded: where every event starts

void drop_decoded_program() {
  for (const Op& op : ops) op_at[op.at] = nullptr;
  ops.clear();
  first_op = nullptr;
  decoded_words = 0;
}

// True when the words the decoded program came from are still those of MMM.
bool decoded_program_current() {
  return decoded_words == 0 ||
         std::memcmp(decoded_from, MMM.word,
                     static_cast<std::size_t>(decoded_words) * sizeof(int16_t)) == 0;
}

const int16_t* parameter_cell(int32_t k) {
  if (static_cast<uint32_t>(k - 1) >= static_cast<uint32_t>(kParameters)) return &kAbsentCell;
  return &param_array.entry[k - 1];
}

// A shift count s as a right then a left shift of a 16-bit value: s > 0 right, s < 0 left,
// 16 or more either way leaves nothing.
void set_shift(uint32_t& right, uint32_t& left, int32_t s) {
  right = left = 0;
  if (s >= 16 || s <= -16) {
    right = 16;
  } else if (s > 0) {
    right = static_cast<uint32_t>(s);
  } else {
    left = static_cast<uint32_t>(-s);
  }
}

// A 16-bit value taken unsigned, shifted, cut to 16 bits, signed.
inline int32_t shifted(int32_t v, uint32_t right, uint32_t left) {
  const uint32_t bits = static_cast<uint16_t>(v);
  return static_cast<int16_t>(((bits >> right) << left) & 0xFFFF);
}

int32_t shifted(int32_t v, int32_t s) {
  uint32_t right = 0;
  uint32_t left = 0;
  set_shift(right, left, s);
  return shifted(v, right, left);
}

// The word offset that a distance word leads to from the instruction at at.
int64_t leads_to(int64_t at, int16_t distance) {
  const uint16_t d = static_cast<uint16_t>(distance);
  return d == 0 ? kNowhere : at + d;
}

// Words of an instruction with op code c; 0 for a code outside 17 to 34.
int32_t length_of(int16_t c) {
  switch (c) {
    case RLIST: case MAPLU: return 8;
    case RTAB2: return 12;
    case AXIS1: case AXISN: case GATE: case BITST: return 6;
    case INCHW: case INCFW: return 4;
    case STPAR: case LDPAR: case SHIFT: case ADPAR: case MULC: case LDCON: case JUMP: case JTAB:
    case ENDEV: return 2;
    default: return 0;
  }
}

bool fits(int64_t at, int16_t c) {
  const int32_t length = length_of(c);
  return length > 0 && at + length <= kProgramWords;
}

// Whether ACCUM as it stands when control reaches word offset at may be read before it is set
// anew, followed through the instructions that leave it alone (tests, jumps, the end of the
// event into the next event's program) for a few steps; whatever is not followed counts as
// read.  A user hook may change the program, so the way through one is not followed.  reach
// becomes at least one past the last word looked at.
bool accum_read_from(int64_t at, int steps, bool past_end, int64_t& reach) {
  const int16_t* m = MMM.word;
  if (steps == 0 || at < 0 || at + 2 > kProgramWords || !fits(at, m[at])) return true;
  reach = std::max(reach, at + length_of(m[at]));
  auto on = [&](int k) {
    return accum_read_from(leads_to(at, m[at + k - 1]), steps - 1, past_end, reach);
  };
  switch (m[at]) {
    case AXIS1: case LDPAR: case LDCON: case MAPLU:
      return false;
    case JUMP:
      return on(2);
    case GATE:
      return on(3) || on(4);
    case BITST:
      return on(3) || on(4) || on(5);
    case ENDEV:
      // Exit code 0 keeps ACCUM for the next event's program, which starts at word 0.
      return m[at + 1] != 0 || past_end || accum_read_from(0, steps - 1, true, reach);
    default:
      return true;
  }
}

// Channel numbers that body h can give: 0 to the result - 1.
int64_t channel_count(const Histogram& h) {
  const int64_t x = h.axis[0].channels;
  return h.axes == 1 ? x : x * h.axis[1].channels;
}

// True when body h is plain (see Shapes).
bool plain(const Histogram& h) {
  const bool full = h.increment == kFullWord;
  const int64_t last = channel_count(h) - 1;  // the greatest channel number
  return h.axis[0].left == 0 && h.axis[1].left == 0 && h.offset >= 0 &&
         (full ? 2 * last : last) + h.offset <= INT32_MAX;
}

// The element of channel 0 of a plain body: for a full word, (2c + offset) / 2 = c + offset / 2.
int64_t first_element(const Histogram& h) {
  return h.increment == kFullWord ? h.offset >> 1 : h.offset;
}

// True when a 16-bit and a 32-bit body of op may add to one half-word; a body that is not plain
// may add anywhere.
bool widths_meet(const Op& op) {
  struct Reach {  // half-words first to last - 1 (0-based)
    int64_t first;
    int64_t last;
    bool full;
  };
  Reach reach[kMostHistograms];
  for (int j = 0; j < op.histograms; ++j) {
    const Histogram& h = op.list[j];
    const bool full = h.increment == kFullWord;
    const int64_t per_channel = full ? 2 : 1;
    reach[j] = {0, INT64_MAX, full};
    if (plain(h)) {
      reach[j].first = per_channel * first_element(h);
      reach[j].last = per_channel * (first_element(h) + channel_count(h));
    }
    for (int i = 0; i < j; ++i) {
      if (reach[i].full != full && reach[i].first < reach[j].last &&
          reach[j].first < reach[i].last) {
        return true;
      }
    }
  }
  return false;
}

// Fills op.shapes from op.list.
void group_by_shape(Op& op) {
  Shapes& g = op.shapes;
  g.last = op.list[op.histograms - 1];
  if (widths_meet(op)) {
    g.others.assign(op.list, op.list + op.histograms);
    return;
  }
  for (int j = 0; j < op.histograms; ++j) {
    const Histogram& h = op.list[j];
    const Axis& x = h.axis[0];
    const Axis& y = h.axis[1];
    const bool full = h.increment == kFullWord;
    if (!plain(h)) {
      g.others.push_back(h);
      continue;
    }
    const int64_t first = first_element(h);
    int64_t& reach = full ? g.fw_reach : g.hw_reach;
    reach = std::max(reach, first + channel_count(h));
    if (h.axes == 1 && x.right == 0 && x.below == 0) {
      (full ? g.fw_spectra : g.hw_spectra).push_back({x.par, uint32_t(x.channels), first});
    } else if (h.axes == 1) {
      (full ? g.fw_lines : g.hw_lines).push_back({x.par, x.right, x.below, uint32_t(x.channels),
                                                   first});
    } else {
      (full ? g.fw_planes : g.hw_planes)
          .push_back({x.par, y.par, x.right, y.right, x.below, y.below, uint32_t(x.channels),
                      uint32_t(y.channels), first});
    }
  }
}

// Decodes the instruction at word offset at (at + 2 <= the words of MMM).
[[gnu::noinline]] Op* decode(int32_t at) {
  const int16_t* m = MMM.word;
  if (!fits(at, m[at])) return &bad_op;
  Op op;
  op.at = at;
  int64_t p = at;  // the instruction being read
  int64_t read_to = 0;  // one past the last word read beyond the instructions decoded
  auto w = [&](int k) -> int16_t { return m[p + k - 1]; };
  auto w32 = [&](int k) -> int64_t {
    return static_cast<int32_t>(static_cast<uint16_t>(w(k)) |
                                uint32_t{static_cast<uint16_t>(w(k + 1))} << 16);
  };
  switch (m[at]) {
    case STPAR:
      op.kind = Kind::stpar;
      if (static_cast<uint32_t>(w(2) - 1) < static_cast<uint32_t>(kParameters)) {
        op.store = &param_array.entry[w(2) - 1];
      }
      break;
    case LDPAR: op.kind = Kind::ldpar; op.par = parameter_cell(w(2)); break;
    case ADPAR: op.kind = Kind::adpar; op.par = parameter_cell(w(2)); break;
    case SHIFT: op.kind = Kind::shift; op.a = w(2); break;
    case MULC: op.kind = Kind::mulc; op.a = w(2); break;
    case LDCON: op.kind = Kind::ldcon; op.a = w(2); break;
    case ENDEV: op.kind = Kind::endev; op.a = w(2); break;
    case JTAB: op.kind = Kind::jtab; break;
    case JUMP:
      op.kind = Kind::jump;
      op.to_at[0] = leads_to(p, w(2));
      break;
    case RLIST:
    case RTAB2:
    case MAPLU:
      op.kind = m[at] == RLIST ? Kind::range_list : m[at] == RTAB2 ? Kind::range_table
                                                                   : Kind::maplu;
      op.to_at[1] = leads_to(p, w(4));  // success
      op.to_at[2] = leads_to(p, w(3));  // failure
      break;
    case GATE:
      op.kind = Kind::gate;
      op.par = parameter_cell(w(2));
      op.a = w(5);
      op.b = w(6);
      op.to_at[1] = leads_to(p, w(4));  // inside
      op.to_at[2] = leads_to(p, w(3));  // outside
      break;
    case BITST:
      op.kind = Kind::bitst;
      op.par = parameter_cell(w(2));
      op.a = static_cast<uint16_t>(w(6));
      op.to_at[0] = leads_to(p, w(3));  // bits inside and outside the mask
      op.to_at[1] = leads_to(p, w(4));  // none inside, or absent
      op.to_at[2] = leads_to(p, w(5));  // all inside
      break;
    default:  // AXIS1, AXISN, INCHW, INCFW: runs of axes, each with the increment after it
      op.kind = Kind::histogram;
      for (;;) {
        Op run;  // the run of axes and the increment from p
        const int64_t first = p;
        while (run.axes < kMostAxes && (m[p] == AXIS1 || m[p] == AXISN)) {
          Axis& x = run.axis[run.axes];
          x.first = m[p] == AXIS1;
          set_shift(x.right, x.left, w(3));
          x.par = parameter_cell(w(4));
          x.minimum = w(5);
          x.below = std::max(x.minimum, 0);
          x.channels = static_cast<uint16_t>(w(6));
          run.to_at[1 + run.axes] = leads_to(p, w(2));  // failure
          ++run.axes;
          p += 6;
          if (p + 2 > kProgramWords || !fits(p, m[p])) break;
        }
        if (p + 2 <= kProgramWords && fits(p, m[p]) && (m[p] == INCHW || m[p] == INCFW)) {
          run.increment = m[p] == INCHW ? kHalfWord : kFullWord;
          run.offset = w32(3);
          p += 4;
        }
        run.to_at[0] = p;
        const bool usual =
            (run.axes == 1 || (run.axes == 2 && !run.axis[1].first)) && run.axis[0].first &&
            run.axis[0].left == 0 && run.axis[1].left == 0 && run.increment != kNoIncrement &&
            run.to_at[1] == p && (run.axes == 1 || run.to_at[2] == p) &&
            op.histograms < kMostHistograms;
        if (!usual) {
          if (op.histograms == 0) {  // a run of its own, with its own successors
            const int32_t at_kept = op.at;
            op = run;
            op.kind = Kind::histogram;
            op.at = at_kept;
          } else {
            p = first;  // the run starts the next Op
          }
          break;
        }
        Histogram& h = op.list[op.histograms++];
        h.axes = run.axes;
        h.axis[0] = run.axis[0];
        h.axis[1] = run.axis[1];
        h.increment = run.increment;
        h.offset = run.offset;
        op.kind = Kind::histograms;
        if (p + 2 > kProgramWords || m[p] != AXIS1 || !fits(p, m[p])) break;
      }
      op.to_at[0] = p;
      p -= 2;  // the words read end with the last instruction's; 2 are added below
      if (op.kind == Kind::histograms) {
        group_by_shape(op);
        op.shapes.accum_read = accum_read_from(p + 2, 4, false, read_to);
      }
      break;
  }
  if (op.kind < Kind::histogram) {
    if (op.to_at[0] == kNowhere && op.kind != Kind::jump && op.kind != Kind::bitst) {
      op.to_at[0] = p + length_of(m[at]);
    }
    p += length_of(m[at]) - 2;
  }
  const int64_t end = std::max(p + 2, read_to);  // one past the last word read
  if (end > decoded_words) {
    std::memcpy(decoded_from + decoded_words, m + decoded_words,
                static_cast<std::size_t>(end - decoded_words) * sizeof(int16_t));
    decoded_words = static_cast<int32_t>(end);
  }
  Op& kept = ops.emplace_back(op);
  op_at[at] = &kept;
  return &kept;
}

// The Op of the instruction at word offset at: the bad op where no instruction can start.
Op* op_for(int64_t at) {
  if (at < 0 || at + 2 > kProgramWords) return &bad_op;
  Op* op = op_at[at];
  return op != nullptr ? op : decode(static_cast<int32_t>(at));
}

// Successor k of op, linked the first time it is taken.  A link to the bad op is not kept: the
// words there need not be among those compared with MMM, and may hold an instruction later.
[[gnu::noinline]] Op* link(Op* op, int k) {
  Op* next = op_for(op->to_at[k]);
  if (next != &bad_op) op->to[k] = next;
  return next;
}

inline Op* successor(Op* op, int k) {
  Op* next = op->to[k];
  return next != nullptr ? next : link(op, k);
}

// What a range search leaves: whether a range was found, and ACCUM.
struct RangeSearch {
  bool found;
  int32_t acc;
};

// RLIST and RTAB2: the range search over the table, read from MMM, from ACCUM acc.
[[gnu::noinline]] RangeSearch range_search(const Op& op, int32_t acc) {
  const int16_t* m = MMM.word;
  const int64_t at = op.at;
  auto w = [&](int k) -> int32_t { return m[at + k - 1]; };
  auto w32 = [&](int k) -> int64_t {
    return static_cast<int32_t>(static_cast<uint16_t>(w(k)) |
                                uint32_t{static_cast<uint16_t>(w(k + 1))} << 16);
  };
  auto table = [&](int64_t t, int64_t index, int32_t& value) {
    const int64_t entry = at + t + index;
    if (entry < 0 || entry >= kProgramWords) return false;
    value = m[entry];
    return true;
  };
  const bool by_column = op.kind == Kind::range_table;
  int64_t column = 0;
  int64_t columns = 1;
  const int64_t offset = by_column ? w32(11) : w32(7);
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
  if (!usable || v < 0 || ranges <= 0) return {false, acc};
  for (int32_t r = 0; r < ranges; ++r) {
    int32_t upper = 0;
    int32_t lower = 0;
    const int64_t entry = 2 * (columns * r + column);
    if (!table(offset, entry, upper) || !table(offset, entry + 1, lower)) return {false, acc};
    if (v < lower) return {false, acc};
    if (v <= upper) return {true, acc};
    acc = wrap(int64_t{acc} + w(5));
  }
  return {false, acc};
}

// MAPLU: the channel from the map table, read from MMM; false when the lookup fails.
[[gnu::noinline]] bool mapped(const Op& op, int32_t& channel) {
  const int16_t* m = MMM.word;
  const int64_t at = op.at;
  auto w = [&](int k) -> int32_t { return m[at + k - 1]; };
  int32_t v = P(w(2));
  if (v < 0) return false;
  v = shifted(v, w(5));
  if (v >= w(6)) return false;
  const int64_t t = static_cast<int32_t>(static_cast<uint16_t>(w(7)) |
                                         uint32_t{static_cast<uint16_t>(w(8))} << 16);
  const int64_t entry = at + t + v;
  if (v < 0 || entry < 0 || entry >= kProgramWords) return false;
  channel = m[entry];
  return channel >= 0;
}

// The channel that axis x gives the value of its parameter, or -1 when the axis fails: the
// value absent, below the minimum or beyond the channels.  The shifted value d is taken without
// subtraction and without a sign test when the minimum is 0 or below, so a negative d fails.
inline int32_t channel_of(const Axis& x) {
  const int32_t value = *x.par;
  int32_t d;
  if (x.left == 0) {
    // A value of 0 to 32767 shifted right stays in 0 to 32767, so nothing is cut or signed and
    // v - minimum fits 16 bits; an absent or negative value stays negative and fails below.
    d = (value >> x.right) - x.below;
  } else {
    if (value < 0) return -1;
    const int32_t v = shifted(value, x.right, x.left);
    d = x.minimum > 0 ? static_cast<int16_t>(v - x.minimum) : v;
  }
  return static_cast<uint32_t>(d) < static_cast<uint32_t>(x.channels) ? d : -1;
}

// channel_of for an axis that shifts right or not at all.
inline int32_t channel_right(const Axis& x) {
  const int32_t d = (*x.par >> x.right) - x.below;
  return static_cast<uint32_t>(d) < static_cast<uint32_t>(x.channels) ? d : -1;
}

// INCHW or INCFW, as the Op says, on ACCUM; nothing without an increment.  Nothing is
// incremented when ACCUM was invalid before or after the offset, or the channel lies outside
// the space.
inline void increment(int32_t kind, int64_t offset, const Space& space, int32_t& acc) {
  const int32_t before = acc;
  if (kind == kHalfWord) {
    acc = wrap(int64_t{acc} + offset);
    if ((before | acc) < 0) return;
    const int64_t k = int64_t{acc} + 1;
    if (k <= space.hw_in_place) {
      add1_hw(space, k - 1);
    } else if (k <= space.half_words) {
      mem_add1_hw_(static_cast<int32_t>(k));
    }
  } else if (kind == kFullWord) {
    acc = wrap(2 * int64_t{acc} + offset);
    if ((before | acc) < 0) return;
    const int64_t k = (acc >> 1) + 1;  // acc / 2 + 1, acc not negative
    if (k <= space.fw_in_place) {
      add1_fw(space, k - 1);
    } else if (k <= space.full_words) {
      mem_add1_fw_(static_cast<int32_t>(k));
    }
  }
}

// One add to element k (0-based) of the space: a full word or a half-word.  kInPlace: k is
// known to lie in the part of the space reached in place.
template <bool kFull, bool kInPlace>
inline void bump(int64_t k, const Space& space) {
  if constexpr (kFull) {
    if (kInPlace || k < space.fw_in_place) {
      add1_fw(space, k);
    } else if (k < space.full_words) {
      mem_add1_fw_(static_cast<int32_t>(k + 1));
    }
  } else {
    if (kInPlace || k < space.hw_in_place) {
      add1_hw(space, k);
    } else if (k < space.half_words) {
      mem_add1_hw_(static_cast<int32_t>(k + 1));
    }
  }
}

template <bool kFull, bool kInPlace>
inline void run_lines(const std::vector<Line>& lines, const Space& space) {
  for (const Line& line : lines) {
    const int32_t d = (*line.par >> line.right) - line.below;
    if (static_cast<uint32_t>(d) < line.channels) {
      bump<kFull, kInPlace>(line.first + d, space);
    }
  }
}

template <bool kFull, bool kInPlace>
inline void run_spectra(const std::vector<Spectrum>& spectra, const Space& space) {
  for (const Spectrum& spectrum : spectra) {
    const int32_t d = *spectrum.par;
    if (static_cast<uint32_t>(d) < spectrum.channels) {
      bump<kFull, kInPlace>(spectrum.first + d, space);
    }
  }
}

template <bool kFull, bool kInPlace>
inline void run_planes(const std::vector<Plane>& planes, const Space& space) {
  for (const Plane& plane : planes) {
    const int32_t x = (*plane.x_par >> plane.x_right) - plane.x_below;
    const int32_t y = (*plane.y_par >> plane.y_right) - plane.y_below;
    if (static_cast<uint32_t>(x) < plane.x_channels &&
        static_cast<uint32_t>(y) < plane.y_channels) {
      bump<kFull, kInPlace>(plane.first + int64_t{x} * plane.y_channels + y, space);
    }
  }
}

template <bool kInPlace>
inline void run_plain(const Shapes& shapes, const Space& space) {
  run_spectra<false, kInPlace>(shapes.hw_spectra, space);
  run_spectra<true, kInPlace>(shapes.fw_spectra, space);
  run_lines<false, kInPlace>(shapes.hw_lines, space);
  run_lines<true, kInPlace>(shapes.fw_lines, space);
  run_planes<false, kInPlace>(shapes.hw_planes, space);
  run_planes<true, kInPlace>(shapes.fw_planes, space);
}

// The channel number of body h before its increment, or -1 when an axis fails.
inline int32_t channel_number(const Histogram& h) {
  const int32_t x = channel_right(h.axis[0]);
  if (x < 0 || h.axes == 1) return x;
  const int32_t y = channel_right(h.axis[1]);
  return y < 0 ? -1 : wrap(int64_t{x} * h.axis[1].channels + y);
}

// What body h leaves in ACCUM: -1 when an axis fails, else the increment's sum.
inline int32_t accum_after(const Histogram& h) {
  const int32_t c = channel_number(h);
  if (c < 0) return -1;
  return h.increment == kHalfWord ? wrap(int64_t{c} + h.offset) : wrap(2 * int64_t{c} + h.offset);
}

// Runs the bodies of a histograms Op; returns ACCUM as the last leaves it.
int32_t run_histograms(const Shapes& shapes, const Space& space) {
  if (shapes.hw_reach <= space.hw_in_place && shapes.fw_reach <= space.fw_in_place) {
    run_plain<true>(shapes, space);
  } else {
    run_plain<false>(shapes, space);
  }
  for (const Histogram& h : shapes.others) {
    int32_t acc = channel_number(h);
    if (acc >= 0) increment(h.increment, h.offset, space, acc);
  }
  return shapes.accum_read ? accum_after(shapes.last) : -1;
}

// Runs the program on the current event, from its first word, with ACCUM as it stands.
Outcome run_program(const Space& shared) {
  const Space space = shared;  // a copy the increments cannot be taken to change
  int32_t acc = ACCUM;
  Op* op = first_op;
  if (op == nullptr) {
    op = op_for(0);
    if (op != &bad_op) first_op = op;
  }
  for (;;) {
    int k = 0;  // which successor comes next
    switch (op->kind) {
      case Kind::bad:
        return Outcome::bad_code;
      case Kind::stpar:
        if (op->store != nullptr) *op->store = static_cast<int16_t>(acc & 0xFFFF);
        break;
      case Kind::ldpar:
        acc = *op->par;
        break;
      case Kind::shift:
        if (op->a >= 32 || op->a <= -32) {
          acc = 0;
        } else if (op->a >= 0) {
          acc = static_cast<int32_t>(static_cast<uint32_t>(acc) << op->a);
        } else {
          acc = static_cast<int32_t>(static_cast<uint32_t>(acc) >> -op->a);
        }
        break;
      case Kind::adpar:
        if (acc >= 0) acc = *op->par < 0 ? -1 : wrap(int64_t{acc} + *op->par);
        break;
      case Kind::mulc:
        acc = wrap(int64_t{acc} * op->a);
        break;
      case Kind::ldcon:
        acc = op->a;
        break;
      case Kind::jump:
        break;
      case Kind::range_list:
      case Kind::range_table:
      {
        const RangeSearch search = range_search(*op, acc);
        acc = search.found ? search.acc : -1;
        k = search.found ? 1 : 2;
      }
        break;
      case Kind::histograms:
        acc = run_histograms(op->shapes, space);
        // The usual program ends with its histograms: the end of the event without a step
        // of its own.
        op = successor(op, 0);
        if (op->kind == Kind::endev && op->a == 0) {
          ACCUM = acc;
          return Outcome::done;
        }
        continue;
      case Kind::histogram: {
        for (int j = 0; j < op->axes; ++j) {
          const Axis& x = op->axis[j];
          if (x.first) acc = 0;
          const int32_t d = acc < 0 ? -1 : channel_of(x);
          if (d < 0) {
            acc = -1;
            k = 1 + j;
            break;
          }
          acc = wrap(int64_t{acc} * x.channels + d);
        }
        if (k == 0) increment(op->increment, op->offset, space, acc);
        break;
      }
      case Kind::maplu: {
        int32_t channel = -1;
        if (mapped(*op, channel)) {
          acc = channel;
          k = 1;
        } else {
          acc = -1;
          k = 2;
        }
        break;
      }
      case Kind::gate: {
        // A branch of its own rather than a computed successor: which way an event goes is
        // known as soon as the value is.
        const int32_t v = *op->par;
        if (op->b <= v && v <= op->a) {
          op = successor(op, 1);
        } else {
          op = successor(op, 2);
        }
        continue;
      }
      case Kind::bitst: {
        const int32_t v = *op->par;
        k = 1;
        if (v >= 0) {
          const int32_t inside = v & op->a;
          k = inside == 0 ? 1 : inside == v ? 2 : 0;
        }
        break;
      }
      case Kind::jtab: {
        const int64_t entry = int64_t{op->at} + 1 + acc;
        if (acc < 0 || entry >= kProgramWords) return Outcome::bad_code;
        op = op_for(leads_to(op->at, MMM.word[entry]));
        continue;
      }
      case Kind::endev: {
        switch (op->a) {
          case 0:
            ACCUM = acc;
            return Outcome::done;
          case 1: usersub1(param_array); break;
          case 2: usersub2(param_array); break;
          case 3: usersub3(param_array); break;
          default: return Outcome::bad_exit_code;
        }
        // A hook may change anything; the program goes on from the words MMM now holds.
        if (!decoded_program_current()) {
          const int64_t next = int64_t{op->at} + 2;
          drop_decoded_program();
          op = op_for(next);
          continue;
        }
        break;
      }
    }
    op = successor(op, k);
  }
}

// End of event: count it, count the parameters present, run the program.  counters: the hit
// counters that exist (the parameters that can be present, as far as the space reaches), of
// which the first in_place are reached in place; both hold for the whole block.
Outcome end_of_event(const Space& space, int64_t counters, int64_t in_place) {
  ++STATT.events;
#pragma GCC unroll 8
  for (int64_t k = 0; k < in_place; ++k) {
    if (param_array.entry[k] != kAbsent) add1_fw(space, k);
  }
  for (int64_t k = in_place + 1; k <= counters; ++k) {
    if (param_array.entry[k - 1] != kAbsent) mem_add1_fw_(static_cast<int32_t>(k));
  }
  return run_program(space);
}

// The state in which the next block begins when the rest of this one is dropped after a bad
// program, followed for event ends only (no value is taken, no program runs): inside an event,
// to be skipped to its end, when the last word of the rest that is not a value begins or goes
// on with an event (a header or a skip mark); searching when it is an end word or when the
// rest holds none, as the bad program ran at an end word.
int32_t after_dropped_rest(std::span<const int16_t> rest) {
  for (std::size_t i = rest.size(); i > 0; --i) {
    const uint16_t word = static_cast<uint16_t>(rest[i - 1]);
    if (word >= kSkipMark) return word == kEndWord ? kSearching : kSkipping;
  }
  return kSearching;
}

// " BAD MIL CODE" through mess_log: to messhm, and the same line as ever to the terminal.
[[gnu::noinline]] void post_bad_code() {
  std::memset(LLL.message, ' ', sizeof LLL.message);
  std::memcpy(LLL.message, kBadCodeMessage, sizeof kBadCodeMessage - 1);
  mess_log(LLL.terminal_unit, LLL.log_unit);
}

}  // namespace

void pvall_rearm() { bad_code_posted = false; }

void pvsetup(const HHH_t& hhh) {
  INNARDS.npar = hhh.npar;
  // In 64 bits: NPAR + 1 overflows 32 bits at the largest NPAR; the result always fits.
  INNARDS.pairs = static_cast<int32_t>((int64_t{hhh.npar} + 1) / 2 - 1);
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

  if (!decoded_program_current()) drop_decoded_program();
  const Space space = space_now();
  const int32_t parameters = std::clamp(INNARDS.npar, 0, kParameters);
  const std::size_t words = static_cast<std::size_t>(std::clamp<int64_t>(n, 0, block.size()));
  int32_t state = INNARDS.state;
  const int64_t counters = std::min<int64_t>(parameters, space.full_words);
  const int64_t counters_in_place = std::min(counters, space.fw_in_place);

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
        Outcome outcome = end_of_event(space, counters, counters_in_place);
        if (outcome != Outcome::done) {
          if (outcome == Outcome::bad_code && !bad_code_posted) {
            bad_code_posted = true;
            post_bad_code();
          } else {
            std::printf("%s\n", outcome == Outcome::bad_code ? kBadCode : kBadExitCode);
          }
          // The rest of the block is dropped.  The next block starts inside an event only
          // when the dropped rest ends inside one: then it is skipped to that event's end
          // word rather than its values glued onto the next event.
          reset_parameters();
          INNARDS.state = after_dropped_rest(block.subspan(i + 1, words - i - 1));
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
