// make_demo_histograms.cpp - the main job's histogram set-up, and its read-back beside the board.
//
// Usage: make_demo_histograms make <name> [<units>]
//          writes <name>.mil, <name>.his and <name>.drr for the histograms below; with units, the
//          image is that many units of 16384 bytes (mil_file header word 5, a his_file of zeros
//          that long) instead of one, the histograms where they are (the summary takes one unit)
//        make_demo_histograms summary <name> <board dump> <board trace> [<his_file before>]
//          reads <name>.drr and <name>.his back, decodes the board's dump on its own, prints both
//          side by side; status 0 when every half-word of the image agrees, 1 when one does not,
//          2 when a file is missing or malformed.  The image starts as the his_file before the
//          session (its bytes, zero past its end) when one is given, else as zeros.
//
// The set-up matches the board simulator's built-in generator with its 4 parameters: parameter
// p takes values (p - 1) x 1024 + u1 + u2, u1 and u2 uniform in 0..511.  One 1-D histogram per
// parameter, 256 channels each: parameters 1 and 2 in 16-bit channels, 3 and 4 in 32-bit ones;
// 1 to 3 at a quarter of the resolution over their whole range, 4 at full resolution over a
// window round its peak, so that some of its values fall outside.  The image is one unit of
// 16384 bytes: the scan program's hit counters in full words 1 to 4, the histograms from
// half-word 257 on.  The compiled program is one AXIS1 and one INCHW or INCFW per histogram (a
// failing axis jumps to the next histogram), then ENDEV 0; the files are written by the scan
// fixture helpers, in their byte forms.
//
// The summary finds the histograms through the drr_file as any reader would, and computes what
// they must hold from the board's own records, independently of the programs: the dump holds
// every data word the board delivered, the trace says which read delivered how many.  The two
// reads right after the start command (R) are the acquisition program's drain at RUN, whose
// words go nowhere; every other read of more than one data word reaches the event ring.  The
// decoder starts by skipping to the first end word, as HAC leaves it, and reads the words by the
// event_stream rules; each finished event counts per present parameter and per histogram whose
// window takes its value.  The comparison holds when the scan program took every block that
// reached the ring, as it must at any rate of the board.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "tests/tools/board_trace.h"
#include "tests/tools/scanfixture.h"

namespace {

// Op codes of the compiled program.
constexpr int16_t kAxis1 = 24;
constexpr int16_t kIncHw = 26;
constexpr int16_t kIncFw = 27;
constexpr int16_t kEndev = 32;
constexpr int16_t kProgramEnd = 16;
constexpr int16_t kAxisAndIncrementBytes = 20;  // AXIS1 (6 words) and INCHW/INCFW (4 words)

constexpr int kParameters = 4;      // the generator's default, which the demo sets explicitly
constexpr int kImageUnits = 1;      // mil_file header word 5: units of 16384 bytes
constexpr int kImageHalfWords = 8192 * kImageUnits;
constexpr int kChannels = 256;

// One histogram: channel = (value >> shift) - minimum, counted when 0 to kChannels - 1.
struct Histogram {
  int32_t id;
  int parameter;
  int16_t half_words;  // per channel
  int16_t shift;
  int16_t minimum;
  int32_t offset;      // 0-based half-word offset in the his_file
};

constexpr std::array<Histogram, 4> kHistograms{{
    {1, 1, 1, 2, 0, 256},
    {2, 2, 1, 2, 256, 512},
    {3, 3, 2, 2, 512, 768},
    {4, 4, 2, 0, 3072 + 384, 1280},
}};

// The channel of value v in histogram h, or -1 outside its window.
int channel_of(const Histogram& h, int v) {
  const int c = (v >> h.shift) - h.minimum;
  return c >= 0 && c < kChannels ? c : -1;
}

// The bytes of a file; empty when it is missing or empty (the helper is not asked then, as it
// would copy from an empty buffer).
std::vector<std::byte> file_bytes(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size == 0) return {};
  return fixture::read_bytes(path);
}

// Writes <name>.mil, <name>.his (every channel 0) and <name>.drr; 0, or 2 when a file cannot
// be written.
int make(const std::string& name, int units) {
  fixture::MilFile mil;
  mil.header.word(1) = kParameters;
  mil.header.word(5) = units;
  for (const Histogram& h : kHistograms) {
    const int16_t increment = h.half_words == 1 ? kIncHw : kIncFw;
    mil.program.insert(mil.program.end(),
                       {kAxis1, kAxisAndIncrementBytes, h.shift, fixture::byte_param(h.parameter),
                        h.minimum, kChannels, increment, 0,
                        static_cast<int16_t>(h.offset & 0xFFFF),
                        static_cast<int16_t>(h.offset >> 16)});
  }
  mil.program.insert(mil.program.end(), {kEndev, 0, kProgramEnd, 0});
  fixture::write_mil_file(name + ".mil", mil);
  const std::size_t half_words = std::size_t{8192} * static_cast<std::size_t>(units);
  fixture::write_his_file(name + ".his", std::vector<int16_t>(half_words, 0));

  std::vector<fixture::DrrHistogram> directory;
  for (const Histogram& h : kHistograms) {
    fixture::DrrHistogram entry;
    entry.id = h.id;
    entry.half_words = h.half_words;
    entry.highest[0] = kChannels - 1;
    entry.offset = h.offset;
    directory.push_back(entry);
  }
  fixture::write_drr_file(name + ".drr", directory);

  for (const char* extension : {".mil", ".his", ".drr"}) {
    if (file_bytes(name + extension).empty()) {
      std::fprintf(stderr, "make_demo_histograms: cannot write %s%s\n", name.c_str(), extension);
      return 2;
    }
  }
  std::printf(" %s.mil, %s.his, %s.drr: %d histograms of %d channels, %d parameters per event\n",
              name.c_str(), name.c_str(), name.c_str(), static_cast<int>(kHistograms.size()),
              kChannels, kParameters);
  return 0;
}

// The little-endian 32-bit or 16-bit signed number at byte at; the caller keeps it inside.
int32_t le32(const std::vector<std::byte>& bytes, std::size_t at) {
  uint32_t v = 0;
  for (std::size_t i = 4; i-- > 0;) v = v << 8 | std::to_integer<uint32_t>(bytes[at + i]);
  return static_cast<int32_t>(v);
}

int32_t le16(const std::vector<std::byte>& bytes, std::size_t at) {
  return static_cast<int16_t>(std::to_integer<uint16_t>(bytes[at]) |
                              std::to_integer<uint16_t>(bytes[at + 1]) << 8);
}

// A histogram as the drr_file describes it.
struct Entry {
  int32_t id = 0;
  int32_t half_words = 0;
  int32_t channels = 0;
  int32_t offset = 0;
};

// The entries of a drr_file, in list order; false when it is not one.
bool read_directory(const std::string& path, std::vector<Entry>& entries) {
  const std::vector<std::byte> bytes = file_bytes(path);
  if (bytes.size() < 128 || std::memcmp(bytes.data(), "PAVRODIR0001", 12) != 0) return false;
  const int32_t n = le32(bytes, 12);
  const std::size_t list = 128 * (static_cast<std::size_t>(n) + 1);
  if (n < 0 || bytes.size() < list + 4 * static_cast<std::size_t>(n)) return false;
  for (std::size_t p = 0; p < static_cast<std::size_t>(n); ++p) {
    const std::size_t at = 128 * (p + 1);
    Entry e;
    e.id = le32(bytes, list + 4 * p);
    e.half_words = le16(bytes, at + 2);
    e.channels = le16(bytes, at + 36) - le16(bytes, at + 28) + 1;
    e.offset = le32(bytes, at + 44);
    entries.push_back(e);
  }
  return true;
}

// What the board's records say: the words that reached the ring, and the reads behind them.
struct BoardWords {
  std::vector<uint16_t> passed;  // in delivery order
  long blocks = 0;
  long drained_blocks = 0;
  long passed_blocks = 0;
};

// Splits the dump into the data reads that the trace lists, in order, and keeps the words that
// reached the ring; false when a file is missing or the two do not fit together.  A scaler
// request (N) is answered on the next read of the data endpoint, whose reply is not dumped.
bool read_board(const std::string& dump_path, const std::string& trace_path, BoardWords& board) {
  const std::vector<std::byte> dump = file_bytes(dump_path);
  std::ifstream trace(trace_path);
  if (!trace || dump.size() % 2 != 0) return false;
  std::size_t at = 0;
  int drain_reads_left = 0;
  bool scaler_reply_due = false;
  std::string line;
  while (std::getline(trace, line)) {
    const board_trace::Line traced = board_trace::parse(line);
    if (traced.kind == board_trace::Kind::start) drain_reads_left = 2;
    if (traced.kind == board_trace::Kind::scaler_request) scaler_reply_due = true;
    if (traced.kind != board_trace::Kind::data_read) continue;
    const int result = traced.result;
    const bool drain = drain_reads_left > 0;
    if (drain) --drain_reads_left;
    if (result <= 0) continue;
    if (scaler_reply_due) {  // the scaler reply is no data and is not dumped
      scaler_reply_due = false;
      continue;
    }
    if (result <= 2) continue;
    const std::size_t n = static_cast<std::size_t>(result - 2) / 2;
    if (at + 2 * n > dump.size()) return false;
    ++board.blocks;
    if (drain) {
      ++board.drained_blocks;
    } else if (n > 1) {
      ++board.passed_blocks;
      for (std::size_t i = 0; i < n; ++i)
        board.passed.push_back(static_cast<uint16_t>(le16(dump, at + 2 * i)));
    }
    at += 2 * n;
  }
  return at == dump.size();
}

// The image that the passed words must have made, with the decoder's counts.
struct Expected {
  std::vector<uint32_t> hits = std::vector<uint32_t>(kParameters + 1, 0);
  std::vector<std::vector<uint32_t>> channels;
  long events = 0;
  long dropped = 0;   // by the skip mark
  long rejected = 0;  // a value beyond the last parameter
};

// Decodes the words as the scan program's decoder must after HAC (NPAR 4) and applies the
// histogram definitions to every finished event.  It cannot fail.
Expected decode(const std::vector<uint16_t>& words) {
  Expected e;
  e.channels.assign(kHistograms.size(), std::vector<uint32_t>(kChannels, 0));
  constexpr int kSearching = -1;
  constexpr int kSkipping = -2;
  int state = kSkipping;  // HAC starts the decoder on the rest of the event in progress
  std::array<int, kParameters + 1> value{};
  value.fill(-1);
  for (const uint16_t w : words) {
    if (state == kSkipping) {
      if (w == 0xFFFF) state = kSearching;
      continue;
    }
    if (state == kSearching) {
      if (w == 0x8000) {
        ++e.dropped;
        state = kSkipping;
      } else if (w > 0x8000 && w < 0xFFFF) {
        state = w - 0x8001;
      }
      continue;
    }
    if (w < 0x8000) {
      if (state >= kParameters) {
        ++e.rejected;
        value.fill(-1);
        state = kSkipping;
      } else {
        value[static_cast<std::size_t>(++state)] = w;
      }
    } else if (w == 0x8000) {
      ++e.dropped;
      value.fill(-1);
      state = kSkipping;
    } else if (w != 0xFFFF) {
      state = w - 0x8001;
    } else {
      ++e.events;
      for (int p = 1; p <= kParameters; ++p) {
        if (value[static_cast<std::size_t>(p)] >= 0) ++e.hits[static_cast<std::size_t>(p)];
      }
      for (std::size_t k = 0; k < kHistograms.size(); ++k) {
        const int v = value[static_cast<std::size_t>(kHistograms[k].parameter)];
        const int c = v < 0 ? -1 : channel_of(kHistograms[k], v);
        if (c >= 0) ++e.channels[k][static_cast<std::size_t>(c)];
      }
      value.fill(-1);
      state = kSearching;
    }
  }
  return e;
}

// The image that the expected counts make from the image before: hit counters added to full
// words 1 to 4, then the histograms (16-bit channels wrap, 32-bit channels carry into their high
// half).
std::vector<uint16_t> expected_image(const Expected& e, std::vector<uint16_t> image) {
  auto add_full_word = [&image](std::size_t k, uint32_t v) {  // k 1-based
    v += image[2 * k - 2] | uint32_t{image[2 * k - 1]} << 16;
    image[2 * k - 2] = static_cast<uint16_t>(v & 0xFFFF);
    image[2 * k - 1] = static_cast<uint16_t>(v >> 16);
  };
  for (int p = 1; p <= kParameters; ++p)
    add_full_word(static_cast<std::size_t>(p), e.hits[static_cast<std::size_t>(p)]);
  for (std::size_t k = 0; k < kHistograms.size(); ++k) {
    const Histogram& h = kHistograms[k];
    for (std::size_t c = 0; c < kChannels; ++c) {
      if (h.half_words == 1) {
        uint16_t& channel = image[static_cast<std::size_t>(h.offset) + c];
        channel = static_cast<uint16_t>(channel + e.channels[k][c]);
      } else {
        add_full_word(static_cast<std::size_t>(h.offset) / 2 + c + 1, e.channels[k][c]);
      }
    }
  }
  return image;
}

// The image as a his_file begins it: its half-words, zero past its end.
std::vector<uint16_t> image_before(const std::string& path) {
  std::vector<uint16_t> image(kImageHalfWords, 0);
  if (path.empty()) return image;
  const std::vector<std::byte> bytes = file_bytes(path);
  for (std::size_t at = 0; at < bytes.size() && at / 2 < image.size(); ++at) {
    image[at / 2] = static_cast<uint16_t>(image[at / 2] |
                                          std::to_integer<uint16_t>(bytes[at]) << (8 * (at % 2)));
  }
  return image;
}

// Channel c (0-based) of a histogram in an image of half-words; the caller keeps c inside.
uint32_t channel(const std::vector<uint16_t>& image, const Entry& h, int c) {
  const std::size_t at = static_cast<std::size_t>(h.offset + h.half_words * c);
  if (h.half_words == 1) return image[at];
  return image[at] | uint32_t{image[at + 1]} << 16;
}

// The first four channels that hold counts, as " channel:count" each.
std::string first_channels(const std::vector<uint16_t>& image, const Entry& h) {
  std::string text;
  int shown = 0;
  for (int c = 0; c < h.channels && shown < 4; ++c) {
    const uint32_t v = channel(image, h, c);
    if (v == 0) continue;
    char item[32];
    std::snprintf(item, sizeof item, " %d:%u", c, v);
    text += item;
    ++shown;
  }
  return text.empty() ? " (none)" : text;
}

// Prints the histograms of <name> beside what the board's dump says they must hold; 0 when the
// whole image agrees, 1 when not, 2 when a file is missing or malformed.
int summary(const std::string& name, const std::string& dump_path, const std::string& trace_path,
            const std::string& before_path) {
  std::vector<Entry> entries;
  if (!read_directory(name + ".drr", entries)) {
    std::fprintf(stderr, "make_demo_histograms: %s.drr is no histogram directory\n", name.c_str());
    return 2;
  }
  const std::vector<std::byte> his = file_bytes(name + ".his");
  if (his.size() != 2 * kImageHalfWords) {
    std::fprintf(stderr, "make_demo_histograms: %s.his is not %d bytes long\n", name.c_str(),
                 2 * kImageHalfWords);
    return 2;
  }
  std::vector<uint16_t> image(kImageHalfWords);
  for (std::size_t k = 0; k < image.size(); ++k) image[k] = static_cast<uint16_t>(le16(his, 2 * k));
  for (const Entry& h : entries) {
    if (h.half_words < 1 || h.half_words > 2 || h.channels < 1 || h.offset < 0 ||
        h.offset + h.half_words * h.channels > kImageHalfWords) {
      std::fprintf(stderr, "make_demo_histograms: histogram %d lies outside %s.his\n", h.id,
                   name.c_str());
      return 2;
    }
  }
  BoardWords board;
  if (!read_board(dump_path, trace_path, board)) {
    std::fprintf(stderr,
                 "make_demo_histograms: the board's dump %s and trace %s are missing or do not"
                 " fit together\n", dump_path.c_str(), trace_path.c_str());
    return 2;
  }
  const Expected expected = decode(board.passed);
  const std::vector<uint16_t> want = expected_image(expected, image_before(before_path));

  std::printf(" board: %ld blocks delivered, %ld drained at RUN, %ld into the ring (%zu words)\n",
              board.blocks, board.drained_blocks, board.passed_blocks, board.passed.size());
  std::printf(" events decoded from the dump: %ld, besides %ld dropped by the skip mark and %ld"
              " rejected\n", expected.events, expected.dropped, expected.rejected);
  std::printf(" events with parameter 1 to %d (hit counters, full words 1 to %d)\n", kParameters,
              kParameters);
  std::printf("   his_file ");
  for (std::size_t k = 1; k <= kParameters; ++k)
    std::printf(" %8u", image[2 * k - 2] | uint32_t{image[2 * k - 1]} << 16);
  std::printf("\n   dump     ");
  for (std::size_t k = 1; k <= kParameters; ++k)
    std::printf(" %8u", want[2 * k - 2] | uint32_t{want[2 * k - 1]} << 16);
  std::printf("\n %4s  %-7s  %-26s %14s  %10s  %s\n", "ID", "channel", "parameter, values",
              "his_file total", "dump total", "first counts (channel:count)");
  for (const Entry& h : entries) {
    const auto defined = std::find_if(kHistograms.begin(), kHistograms.end(),
                                      [&h](const Histogram& d) { return d.id == h.id; });
    uint64_t total = 0;
    uint64_t want_total = 0;
    for (int c = 0; c < h.channels; ++c) {
      total += channel(image, h, c);
      want_total += channel(want, h, c);
    }
    char window[32] = "?";
    if (defined != kHistograms.end()) {
      const int first = defined->minimum << defined->shift;
      std::snprintf(window, sizeof window, "p%d %d-%d, %d a channel", defined->parameter, first,
                    first + (kChannels << defined->shift) - 1, 1 << defined->shift);
    }
    std::printf(" %4d  %2d-bit   %-26s %14llu  %10llu %s\n", h.id, 16 * h.half_words, window,
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(want_total),
                first_channels(image, h).c_str());
  }

  long differing = 0;
  for (std::size_t k = 0; k < image.size(); ++k) {
    if (image[k] == want[k]) continue;
    if (++differing <= 5)
      std::printf(" half-word %zu: his_file %u, dump %u\n", k + 1, image[k], want[k]);
  }
  if (differing != 0) {
    std::printf(" DISAGREE: %ld of the %d half-words of the image differ from the dump\n",
                differing, kImageHalfWords);
    return 1;
  }
  std::printf(" agree: all %d half-words of the image (hit counters, %zu histograms, the rest"
              " as it began) match the dump\n", kImageHalfWords, entries.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "make") == 0) return make(argv[2], kImageUnits);
  if (argc == 4 && std::strcmp(argv[1], "make") == 0) {
    const int units = std::atoi(argv[3]);
    if (units < 1 || units > 4096) {
      std::fprintf(stderr, "make_demo_histograms: units must be 1 to 4096\n");
      return 2;
    }
    return make(argv[2], units);
  }
  if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "summary") == 0)
    return summary(argv[2], argv[3], argv[4], argc == 6 ? argv[5] : "");
  std::fprintf(stderr,
               "usage: make_demo_histograms make <name> [<units>]\n"
               "       make_demo_histograms summary <name> <board dump> <board trace>"
               " [<his_file before>]\n");
  return 2;
}
