// read_sca.cpp - the scaler display (RSC, with ZSC beside it).
//
// The board answers a scaler request on the next read of its data endpoint: a count word, then
// the scalers 0 to 11 as 32-bit numbers, low half first.  The count of scaler i is taken from the
// reply to request i when that reply is long enough to hold it (by the bytes read and by its
// count word); a reply too short leaves the count as it was.  The scalers are read twice, before
// and after the 2 s wait, and each rate is the change between its two readings over the time
// between them, in thousands a second.  The second read of each request is made and shown as
// before; during a run it takes a data block, which goes on to the ring and the output as the
// data pump's blocks do.

#include "acquire/read_sca.h"

#include <chrono>
#include <cstring>
#include <string>

#include "acquire/aquis.h"
#include "acquire/colfield.h"
#include "acquire/postline.h"
#include "fx2/fx2-iolib.h"
#include "platform/iounits.h"
#include "platform/waits.h"

SCALER_t SCALER{};

namespace {

constexpr int32_t kScalers = 12;
constexpr int32_t kPerRow = 6;
constexpr int kReplyBytes = 256;
constexpr int32_t kTerminalUnit = 6;
constexpr int32_t kWaitSeconds = 2;
constexpr float kPerThousand = 1000.0f;
using Clock = std::chrono::steady_clock;

constexpr char kCountsTitle[] = "     COUNTS";  // one blank, COUNTS right-aligned in 10 columns
constexpr char kRatesTitle[] = "      RATES";   // one blank, RATES right-aligned in 10 columns

constexpr char kRequest[] = "sbulk:1,N";
constexpr int32_t kRequestField = 20;

uint16_t reply[kReplyBytes / 2] = {};
int32_t previous[kScalers] = {};
int32_t current[kScalers] = {};
float rate[kScalers] = {};

// The request text of scaler index: "sbulk:1,N", SCALER's low byte, the index, a NUL.
void build_request(char (&text)[kRequestField], int32_t index) {
  std::memset(text, ' ', sizeof text);
  std::memcpy(text, kRequest, sizeof kRequest - 1);
  text[9] = static_cast<char>(SCALER.selector & 0xFF);
  text[10] = static_cast<char>(index);
  text[11] = '\0';
}

void take_count(int32_t index, int got) {
  const int needed = 2 + 4 * (index + 1);
  const int stated = static_cast<int16_t>(reply[0]);
  if (got < needed || stated < needed - 2) return;
  current[index] = static_cast<int32_t>(static_cast<uint32_t>(reply[1 + 2 * index]) |
                                        static_cast<uint32_t>(reply[2 + 2 * index]) << 16);
}

std::string counts_row(int32_t first) {
  std::string row = " ";
  for (int32_t k = first; k < first + kPerRow; ++k) {
    row += int_field(k, 2) + ":" + int_field(current[k], 8) + "| ";
  }
  return row;
}

std::string rates_row(int32_t first) {
  std::string row = " ";
  for (int32_t k = first; k < first + kPerRow; ++k) {
    row += int_field(k, 2) + ":" + real_field(rate[k], 7, 2) + "| ";
  }
  return row;
}

// One reading of the twelve scalers into current: for each, the request, the reply (its count
// taken, its time kept in taken_at) and the second read, whose result and the reply area's
// first word go to standard output; a data block that read brings during a run is passed on.
void read_scalers(Clock::time_point (&taken_at)[kScalers]) {
  for (int32_t i = 0; i < kScalers; ++i) {
    char text[kRequestField];
    build_request(text, i);
    cmd_proc_(1, text);
    take_count(i, get_fx2buff_(kReplyBytes, reply));
    taken_at[i] = Clock::now();
    const int second = get_fx2buff_(kReplyBytes, reply);
    rt::unit_write_line(kTerminalUnit, " " + std::to_string(second));
    rt::unit_write_line(kTerminalUnit, " " + std::to_string(static_cast<int16_t>(reply[0])));
    pass_on(reply, second);
  }
}

}  // namespace

void read_sca(std::string_view command) {
  if (command.substr(0, 4) != "RSC ") return;

  Clock::time_point first[kScalers];
  read_scalers(first);
  std::memcpy(previous, current, sizeof current);
  rt::sleep_seconds(kWaitSeconds);
  Clock::time_point again[kScalers];
  read_scalers(again);
  for (int32_t k = 0; k < kScalers; ++k) {
    // The difference wraps like the board's 32-bit counters do.
    const auto change = static_cast<int32_t>(static_cast<uint32_t>(current[k]) -
                                             static_cast<uint32_t>(previous[k]));
    const std::chrono::duration<float> between = again[k] - first[k];
    rate[k] = static_cast<float>(change) / (kPerThousand * between.count());
  }

  post_line(kCountsTitle);
  post_line(counts_row(0));
  post_line(counts_row(kPerRow));
  post_line(kRatesTitle);
  post_line(rates_row(0));
  post_line(rates_row(kPerRow));
}
