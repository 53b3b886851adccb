// fx2board.cpp - the simulated FX2 board behind the libusb 0.1 API (see fx2board.h).
//
// All state hangs off one heap object that is never destroyed, so the simulator keeps working
// while a program's static destructors run (the FX2 device object closes its handle then).
// Invariants: usb_busses lists the busses that usb_find_busses has announced; a bus's device
// list holds the devices that usb_find_devices has announced; a handle points at its device
// until usb_close frees it.

#include "tests/sim/fx2board.h"

#include <usb.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

// Stays null until usb_find_busses first succeeds; it then points at the first configured bus, and
// unload sets it back to null so a program never walks freed busses.
struct usb_bus* usb_busses = nullptr;

namespace {

constexpr int kEtimedout = 110;
// Bit 0 of this byte holds the 8051: the board's CPU counts as running only while the bit is clear
// and some program byte has been written.
constexpr unsigned kCpucs = 0xE600;
// The only endpoint that yields board data; every other valid IN endpoint just waits out the idle
// time.
constexpr int kDataEndpoint = 0x86;
constexpr int kAltSettings = 4;
// The scaler reply is 50 bytes: a length word of 48, then twelve 32-bit scalers as low and high
// word pairs, of which only the first three (blocks, event ends, words) are counted and the rest
// stay zero.
constexpr int kScalers = 12;
// Used for idle_ms: with no FX2BOARD_IDLE_MS a read without data waits the caller's whole
// time-out.
constexpr int kForever = -1;  // idle wait: none set, the caller's time-out rules

// The endpoints of interface 0 in each alternate setting of an unconfigured FX2 (the chip's
// default descriptors): address (IN bit included) and transfer type.  Setting 0 has none but
// the control endpoint.
enum EndpointType { kBulk, kInterrupt, kIsochronous };
// One row of kSettingEndpoints; endpoint_error compares address with the IN bit already set or
// cleared by its caller.
struct Endpoint {
  int address;
  EndpointType type;
};
constexpr int kEndpoints = 6;
// Indexed by Board::altsetting, which usb_set_altinterface keeps within 0 to kAltSettings - 1.
// Setting 0's row is value-initialised entries.
constexpr Endpoint kSettingEndpoints[kAltSettings][kEndpoints] = {
    {},
    {{0x01, kBulk}, {0x81, kBulk}, {0x02, kBulk}, {0x04, kBulk}, {0x86, kBulk}, {0x88, kBulk}},
    {{0x01, kInterrupt}, {0x81, kInterrupt}, {0x02, kInterrupt}, {0x04, kBulk},
     {0x86, kInterrupt}, {0x88, kBulk}},
    {{0x01, kInterrupt}, {0x81, kInterrupt}, {0x02, kIsochronous}, {0x04, kBulk},
     {0x86, kIsochronous}, {0x88, kBulk}},
};

// The memory that vendor request 0xA0 writes reach: the on-chip RAM, the 512 bytes at 0xE000,
// and CPUCS.  Writes elsewhere are taken and nothing is stored.
bool a0_writable(unsigned address) {
  // The on-chip RAM is 0x0000 to 0x3FFF (16 KiB); 0xE000 to 0xE1FF is the 512-byte block. For
  // example 0x4000 and 0xE200 are dropped, while 0xE1FF is stored.
  return address <= 0x3FFF || (address >= 0xE000 && address <= 0xE1FF) || address == kCpucs;
}

// The order indexes kOpNames, kDefaultErrno and Config::fail, so all three must list operations in
// this same order, with kOpCount last.
enum Op {
  kFindBusses, kFindDevices, kOpen, kClose, kClaim, kRelease, kAltif, kControl, kBulkRead,
  kBulkWrite, kInterruptRead, kInterruptWrite, kOpCount
};
// Each name completes an environment variable, for example FX2BOARD_FAIL_OPEN for kOpen.
constexpr const char* kOpNames[kOpCount] = {
    "FIND_BUSSES", "FIND_DEVICES", "OPEN",     "CLOSE",      "CLAIM",          "RELEASE",
    "ALTIF",       "CONTROL",      "BULK_READ", "BULK_WRITE", "INTERRUPT_READ", "INTERRUPT_WRITE"};
// The error number an injected failure returns when its FX2BOARD_FAIL_ setting has no @number.
constexpr int kDefaultErrno[kOpCount] = {ENODEV, ENODEV, EACCES, ENODEV, EBUSY, ENODEV,
                                         EINVAL, EPIPE,  EIO,    ENODEV, EIO,   ENODEV};

// Which calls of one operation fail, and how.
struct FailRule {
  bool all = false;
  // Each pair holds the first and last failing call, counting calls from 1.
  std::vector<std::pair<long, long>> ranges;  // call numbers, inclusive
  int error = 0;
  long calls = 0;  // calls made so far

  // Counts every call, including those that succeed, so ranges name absolute call numbers: with
  // ranges {2,3} the first call passes, the second and third fail, and the fourth passes.
  bool next_call_fails() {
    ++calls;
    if (all) return true;
    for (const auto& r : ranges) {
      if (calls >= r.first && calls <= r.second) return true;
    }
    return false;
  }
};

// Reproducible random numbers (splitmix64).
struct Random {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Returns 0 to n - 1 by plain modulo; n must not be zero, and every caller passes a constant.
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
};

struct Board {
  // The whole 16-bit address space: vendor reads return any address, while writes land only where
  // a0_writable allows.
  unsigned char memory[65536] = {};
  // Set by any stored write other than CPUCS; only fx2board_reload clears it, by building a new
  // board.
  bool loaded = false;         // a program byte has been written
  // Data blocks come only while this is set; a change of the CPUCS hold bit clears it as well.
  bool started = false;        // R seen, S not since
  // Set by an 'N' command; cleared by the next data read, which answers with the scalers instead
  // of data, or by a hold change.
  bool scaler_request = false;
  int altsetting = 0;
  // The handle that claimed interface 0; usb_close and usb_release_interface clear it.
  struct usb_dev_handle* claimed_by = nullptr;
  // Data source.
  Random random{1};
  long events_made = 0;
  // Holds at most the remainder of one event, because next_block generates a new event only when
  // this is empty.
  std::deque<uint16_t> pending;  // words generated but not delivered
  // Each board keeps its own position in the shared Config::stream, so every board replays the
  // same file from the start.
  size_t stream_position = 0;    // next word of the stream file
  // So far in the past that the first block is never held back by pacing.
  double last_block = -1e300;    // monotonic seconds of the last data block
  double last_due = -1e300;      // when it was due, on the schedule of FX2BOARD_PACE_US
  // Scalers.
  uint32_t blocks = 0;
  uint32_t event_ends = 0;
  uint32_t words = 0;

  bool cpu_runs() const { return loaded && (memory[kCpucs] & 1) == 0; }
};

// usb is the structure the program sees; find_device maps a usb_device pointer back to its Device
// by address.
struct Device {
  struct usb_device usb;
  std::string bus_name;
  Board board;
  // Set when usb_find_devices first announces the device, so it is counted once.
  bool listed = false;
};

struct Config {
  std::vector<std::string> bus_names;
  std::vector<Device*> devices;
  std::vector<struct usb_bus*> busses;
  // Runs parallel to busses: set when usb_find_busses first announces the bus of the same index.
  std::vector<bool> bus_listed;
  std::vector<uint16_t> stream;
  bool use_stream = false;
  long event_limit = 0;
  // Parameter words per generated event, 1 to 16.
  int params = 4;
  // Most bytes in one data block, 4 to 512, including the two-byte length word.
  int block_bytes = 512;
  int idle_ms = kForever;
  int pace_ms = 0;
  // When above zero, this schedule in microseconds is used and pace_ms is ignored.
  long pace_us = 0;
  long write_bytes = -1;     // most bytes one write takes; -1: all
  bool nodata_zero = false;  // a read without data returns 0 instead of -ETIMEDOUT
  uint64_t seed = 1;
  int trace_fd = -1;
  int dump_fd = -1;
  // Indexed by Op; each rule keeps its own call counter.
  FailRule fail[kOpCount];
  // What usb_strerror reports; fail_with and no_data overwrite it, and success never clears it.
  std::string error_text = "No error";
};

}  // namespace

// Defined at global scope to complete the type the libusb header declares; usb_open makes one per
// call and usb_close deletes it.
struct usb_dev_handle {
  Device* device;
};

namespace {

// Built on first use by config() and rebuilt by fx2board_reload; it is never destroyed otherwise,
// so static destructors can still call in.
Config* sim = nullptr;

// ---- configuration -------------------------------------------------------------------------

long env_number(const char* name, long fallback, long low, long high) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  // Base 0 accepts decimal, 0x hex and leading-0 octal; trailing text is ignored, and text with no
  // number reads as 0 before clamping. For example FX2BOARD_BLOCK_BYTES=1000 gives 512, and "abc"
  // gives 4.
  long n = std::strtol(v, nullptr, 0);
  return std::clamp(n, low, high);
}

// The setting reads as a comma list of call numbers or ranges, or "all", optionally followed by
// @error. For example "2,5-7@13" fails calls 2, 5, 6 and 7 with error 13.
void read_fail_rule(Op op, FailRule& rule) {
  // Resets the counter too, so a reload starts call numbering at 1 again.
  rule = FailRule{};
  rule.error = kDefaultErrno[op];
  std::string name = std::string("FX2BOARD_FAIL_") + kOpNames[op];
  const char* v = std::getenv(name.c_str());
  if (v == nullptr || *v == '\0') return;
  std::string text = v;
  size_t at = text.find('@');
  if (at != std::string::npos) {
    rule.error = std::atoi(text.c_str() + at + 1);
    text.resize(at);
  }
  if (text == "all") {
    rule.all = true;
    return;
  }
  size_t start = 0;
  // Empty items are skipped, so "1,,3" gives two single-call ranges.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos
                                                                     : comma - start);
    if (!item.empty()) {
      char* end = nullptr;
      long first = std::strtol(item.c_str(), &end, 10);
      long last = first;
      if (*end == '-') last = std::strtol(end + 1, nullptr, 10);
      rule.ranges.emplace_back(first, last);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

// An entry reads bus/device with optional :vendor:product in hex; "001/002:04b4:8613" gives bus
// "001", filename "002" and devnum 2. Entries without a slash are ignored.
void add_device(Config& c, const std::string& entry) {
  size_t slash = entry.find('/');
  if (slash == std::string::npos) return;
  std::string bus = entry.substr(0, slash);
  std::string rest = entry.substr(slash + 1);
  unsigned vendor = 0x04b4;
  unsigned product = 0x8613;
  size_t colon = rest.find(':');
  if (colon != std::string::npos) {
    // Fields sscanf cannot read keep the defaults above, so ":1234" changes only the vendor.
    std::sscanf(rest.c_str() + colon + 1, "%x:%x", &vendor, &product);
    rest.resize(colon);
  }
  auto* d = new Device{};
  d->bus_name = bus;
  std::snprintf(d->usb.filename, sizeof d->usb.filename, "%s", rest.c_str());
  d->usb.descriptor.bLength = USB_DT_DEVICE_SIZE;
  d->usb.descriptor.bDescriptorType = USB_DT_DEVICE;
  d->usb.descriptor.bcdUSB = 0x0200;
  d->usb.descriptor.bMaxPacketSize0 = 64;
  d->usb.descriptor.idVendor = static_cast<uint16_t>(vendor);
  d->usb.descriptor.idProduct = static_cast<uint16_t>(product);
  d->usb.descriptor.bNumConfigurations = 1;
  // atoi takes the leading digits of the filename.
  d->usb.devnum = static_cast<uint8_t>(std::atoi(rest.c_str()));
  // Loaded stays false, so the CPU counts as stopped until a program byte is written and this bit
  // is cleared.
  d->board.memory[kCpucs] = 1;  // an unconfigured FX2 comes up with its 8051 held
  // Seed plus the device's index, so devices of one seed differ from each other yet repeat from
  // run to run.
  d->board.random.state = c.seed + c.devices.size();
  // Bus names keep first-seen order; load turns it into bus locations 1, 2, and so on.
  if (std::find(c.bus_names.begin(), c.bus_names.end(), bus) == c.bus_names.end()) {
    c.bus_names.push_back(bus);
  }
  c.devices.push_back(d);
}

int create_file(const char* variable) {
  const char* path = std::getenv(variable);
  if (path == nullptr || *path == '\0') return -1;
  // Truncated at load; O_APPEND puts every write at the current end. -1, when the variable is
  // unset or the open fails, turns the output off.
  return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
}

// Every setting is read here once; later changes to the environment take effect only through
// fx2board_reload.
void load() {
  auto* c = new Config{};
  c->seed = static_cast<uint64_t>(env_number("FX2BOARD_SEED", 1, 0, INT64_MAX));
  c->event_limit = env_number("FX2BOARD_EVENTS", 0, 0, INT64_MAX);
  c->params = static_cast<int>(env_number("FX2BOARD_PARAMS", 4, 1, 16));
  c->block_bytes = static_cast<int>(env_number("FX2BOARD_BLOCK_BYTES", 512, 4, 512));
  c->idle_ms = static_cast<int>(env_number("FX2BOARD_IDLE_MS", kForever, 0, 600000));
  c->pace_ms = static_cast<int>(env_number("FX2BOARD_PACE_MS", 0, 0, 600000));
  c->pace_us = env_number("FX2BOARD_PACE_US", 0, 0, 600000000);
  c->write_bytes = env_number("FX2BOARD_WRITE_BYTES", -1, 0, INT32_MAX);
  const char* nodata = std::getenv("FX2BOARD_NODATA");
  c->nodata_zero = nodata != nullptr && std::strcmp(nodata, "zero") == 0;

  const char* devices = std::getenv("FX2BOARD_DEVICES");
  // With the variable unset there is one default device; "none", or an empty value, gives no
  // devices.
  std::string list = devices == nullptr ? "001/002:04b4:8613" : devices;
  if (list != "none") {
    size_t start = 0;
    for (;;) {
      size_t comma = list.find(',', start);
      std::string entry = list.substr(start, comma == std::string::npos ? std::string::npos
                                                                        : comma - start);
      if (!entry.empty()) add_device(*c, entry);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  for (size_t i = 0; i < c->bus_names.size(); ++i) {
    auto* bus = new usb_bus{};
    std::snprintf(bus->dirname, sizeof bus->dirname, "%s", c->bus_names[i].c_str());
    bus->location = static_cast<uint32_t>(i + 1);
    c->busses.push_back(bus);
    c->bus_listed.push_back(false);
  }
  for (Device* d : c->devices) {
    // add_device recorded every device's bus name, so i always indexes a bus.
    size_t i = static_cast<size_t>(
        std::find(c->bus_names.begin(), c->bus_names.end(), d->bus_name) - c->bus_names.begin());
    d->usb.bus = c->busses[i];
  }

  // The file holds 16-bit little-endian words, and an odd trailing byte is dropped. A file that
  // cannot be opened still sets use_stream, leaving the stream empty so every read finds no data.
  const char* stream = std::getenv("FX2BOARD_STREAM");
  if (stream != nullptr && *stream != '\0') {
    c->use_stream = true;
    if (std::FILE* f = std::fopen(stream, "rb")) {
      unsigned char pair[2];
      while (std::fread(pair, 1, 2, f) == 2) {
        c->stream.push_back(static_cast<uint16_t>(pair[0] | (pair[1] << 8)));
      }
      std::fclose(f);
    }
  }
  for (int op = 0; op < kOpCount; ++op) read_fail_rule(static_cast<Op>(op), c->fail[op]);
  c->trace_fd = create_file("FX2BOARD_TRACE");
  c->dump_fd = create_file("FX2BOARD_DUMP");
  // Published only once complete, since config() tests sim for null.
  sim = c;
}

// Frees every device and bus, then clears usb_busses so the program's next walk finds nothing
// until usb_find_busses runs again.
void unload() {
  if (sim == nullptr) return;
  for (Device* d : sim->devices) delete d;
  for (struct usb_bus* b : sim->busses) delete b;
  if (sim->trace_fd >= 0) ::close(sim->trace_fd);
  if (sim->dump_fd >= 0) ::close(sim->dump_fd);
  delete sim;
  sim = nullptr;
  usb_busses = nullptr;
}

// Every entry point reaches the configuration through here, so whichever call comes first loads
// it.
Config& config() {
  if (sim == nullptr) load();
  return *sim;
}

// ---- trace, errors, time ---------------------------------------------------------------------

void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats the whole line with vasprintf, then writes it with a newline; it does nothing when
// FX2BOARD_TRACE is unset.
void trace(const char* format, ...) {
  Config& c = config();
  if (c.trace_fd < 0) return;
  va_list args;
  va_start(args, format);
  char* line = nullptr;
  int n = vasprintf(&line, format, args);
  va_end(args);
  if (n < 0) return;
  std::string text(line, static_cast<size_t>(n));
  std::free(line);
  text += '\n';
  // One write per line, so lines of a traced program never interleave.
  (void)!::write(c.trace_fd, text.data(), text.size());
}

// Two lowercase digits per byte, so a 3-byte buffer gives 6 characters; it is empty for null or a
// non-positive size.
std::string hex(const void* bytes, int size) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  if (bytes == nullptr || size <= 0) return s;
  const auto* p = static_cast<const unsigned char*>(bytes);
  s.reserve(static_cast<size_t>(size) * 2);
  for (int i = 0; i < size; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Sets the text of usb_strerror and returns -error.
int fail_with(int error, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The text is cut at 511 characters. Returning -error lets callers both set the message and
// produce the libusb 0.1 return value in one expression.
int fail_with(int error, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  config().error_text = text;
  return -error;
}

// Advances the operation's call counter; callers test this first, so even calls that would fail
// validation count. usb_open is the one exception: an unknown device fails before any count.
bool injected(Op op, int& error) {
  FailRule& rule = config().fail[op];
  if (!rule.next_call_fails()) return false;
  error = rule.error;
  return true;
}

// The monotonic clock drives pacing and idle waits, so a shifted wall clock does not change them.
double now_seconds() {
  struct timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void sleep_seconds(double s) {
  if (s <= 0) return;
  struct timespec left {};
  left.tv_sec = static_cast<time_t>(s);
  left.tv_nsec = static_cast<long>((s - static_cast<double>(left.tv_sec)) * 1e9);
  // After a signal, sleeps on for the remaining time that nanosleep left in left.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// The wait of a read with no data: the caller's time-out (0 meaning none in libusb: for ever),
// or the shorter idle time a test set.
double idle_wait(int timeout) {
  // For example a 1000 ms time-out with FX2BOARD_IDLE_MS=200 waits 0.2 s, while time-out 0 with no
  // idle setting waits for ever.
  double idle = timeout > 0 ? timeout / 1000.0 : HUGE_VAL;
  if (config().idle_ms != kForever) idle = std::min(idle, config().idle_ms / 1000.0);
  return idle;
}

// The end of a read that found nothing to deliver.
int no_data(int timeout) {
  const double wait = idle_wait(timeout);
  if (std::isinf(wait)) {
    // The thread blocks until a signal ends the process.
    for (;;) ::pause();  // nothing will ever come: libusb waits for ever too
  }
  sleep_seconds(wait);
  // With FX2BOARD_NODATA=zero the read reports 0 bytes and the error text is left as it was.
  if (config().nodata_zero) return 0;
  config().error_text = std::strerror(kEtimedout);
  return -kEtimedout;
}

// ---- the board -------------------------------------------------------------------------------

void hold_changed(Board& b) {
  b.started = false;
  b.scaler_request = false;
}

void write_memory(Board& b, unsigned address, const unsigned char* bytes, int size) {
  for (int i = 0; i < size; ++i) {
    const unsigned a = address + static_cast<unsigned>(i);
    // Addresses past 0xFFFF are skipped rather than wrapped, unlike vendor reads; a write to CPUCS
    // never sets loaded.
    if (a > 0xFFFF || !a0_writable(a)) continue;
    if (a == kCpucs) {
      const bool held_before = (b.memory[a] & 1) != 0;
      b.memory[a] = bytes[i];
      if (held_before != ((bytes[i] & 1) != 0)) hold_changed(b);
    } else {
      b.memory[a] = bytes[i];
      b.loaded = true;
    }
  }
}

// Appends one generated event to the pending words.
bool generate_event(Board& b) {
  Config& c = config();
  if (c.event_limit > 0 && b.events_made >= c.event_limit) return false;
  ++b.events_made;
  auto value = [&](int p) {
    // Parameter p lies in (p - 1) * 1024 plus the sum of two draws from 0 to 511: for p = 3, from
    // 2048 to 3070.
    return static_cast<uint16_t>((p - 1) * 1024 + b.random.below(512) + b.random.below(512));
  };
  const unsigned pick = b.random.below(32);
  b.pending.push_back(0x8001);
  b.pending.push_back(value(1));
  // pick 0 (1 in 32) inserts 0x8000 before parameters 2 to N; picks 1 to 4 with at least 3
  // parameters insert 0x8003 and skip parameter 2; every other case lists parameters 2 to N.
  if (pick == 0) {
    b.pending.push_back(0x8000);
    for (int p = 2; p <= c.params; ++p) b.pending.push_back(value(p));
  } else if (pick <= 4 && c.params >= 3) {
    b.pending.push_back(0x8003);
    for (int p = 3; p <= c.params; ++p) b.pending.push_back(value(p));
  } else {
    for (int p = 2; p <= c.params; ++p) b.pending.push_back(value(p));
  }
  b.pending.push_back(0xFFFF);
  return true;
}

// The words of the next data block, at most room of them; empty when the source is dry.
std::vector<uint16_t> next_block(Board& b, size_t room) {
  Config& c = config();
  std::vector<uint16_t> words;
  if (c.use_stream) {
    // Once the file is used up, n is 0 and every later read finds no data.
    size_t n = std::min(room, c.stream.size() - b.stream_position);
    words.assign(c.stream.begin() + static_cast<long>(b.stream_position),
                 c.stream.begin() + static_cast<long>(b.stream_position + n));
    b.stream_position += n;
    return words;
  }
  // One block in four fills to room even when that splits an event; the rest end before an event
  // that does not fit.
  const bool brim = b.random.below(4) == 0;
  // Words left of an event that the last block split come first.
  while (!b.pending.empty() && words.size() < room) {
    words.push_back(b.pending.front());
    b.pending.pop_front();
    if (words.back() == 0xFFFF) break;
  }
  while (words.size() < room) {
    if (b.pending.empty() && !generate_event(b)) break;
    const size_t event = b.pending.size();
    // For example with room 255, 250 words placed and a 6-word event pending, the block ends at
    // 250 and the event opens the next block. An empty block takes the event anyway and splits it,
    // since it could otherwise never be delivered.
    if (words.size() + event > room && !brim && !words.empty()) break;  // next block
    while (!b.pending.empty() && words.size() < room) {
      words.push_back(b.pending.front());
      b.pending.pop_front();
    }
  }
  return words;
}

// A read on the data endpoint: a scaler reply, a data block, or nothing (after the idle wait).
int board_read(Board& b, char* bytes, int size, int timeout) {
  Config& c = config();
  if (size < 0) return fail_with(EINVAL, "error submitting URB: %s", std::strerror(EINVAL));
  if (size == 0) return 0;
  if (b.cpu_runs() && b.scaler_request) {
    b.scaler_request = false;
    uint16_t reply[2 + 2 * kScalers] = {};
    reply[0] = 4 * kScalers;
    const uint32_t scaler[3] = {b.blocks, b.event_ends, b.words};
    for (int k = 0; k < 3; ++k) {
      reply[1 + 2 * k] = static_cast<uint16_t>(scaler[k] & 0xFFFF);
      reply[2 + 2 * k] = static_cast<uint16_t>(scaler[k] >> 16);
    }
    // A buffer under 50 bytes gets the reply cut short; words go out low byte first.
    const int n = std::min(size, static_cast<int>(2 + 4 * kScalers));
    for (int i = 0; i < n; ++i) {
      bytes[i] = static_cast<char>(reply[i / 2] >> (8 * (i % 2)));
    }
    return n;
  }
  // At least 4 bytes are needed: the length word plus one data word.
  const int limit = std::min(size, c.block_bytes);
  if (b.cpu_runs() && b.started && limit >= 4) {
    const double pace_us = c.pace_us / 1e6;
    // With pace_us the next block is due one step after the last due time; otherwise pace_ms after
    // the last delivery. With both 0 the due time is already past.
    const double due = c.pace_us > 0 ? b.last_due + pace_us : b.last_block + c.pace_ms / 1000.0;
    const double wait = due - now_seconds();
    // The block is delivered only if it falls due within the wait this read would spend idle;
    // otherwise the read waits idle and reports no data. For example, with pace_ms 500, the last
    // block 0.1 s ago and a 100 ms time-out, the read returns no data after 0.1 s.
    if (wait <= 0 || wait <= idle_wait(timeout)) {
      sleep_seconds(wait);
      // For example a 512-byte limit leaves room for (512 - 2) / 2 = 255 words.
      std::vector<uint16_t> words = next_block(b, static_cast<size_t>(limit - 2) / 2);
      if (!words.empty()) {
        b.last_block = now_seconds();
        // A block that came less than one step late keeps the schedule, so that sleeps which
        // wake late do not slow the board down; one later than that starts it anew.
        b.last_due = b.last_block - due <= pace_us ? due : b.last_block;
        const size_t n = words.size();
        std::vector<unsigned char> block(2 + 2 * n);
        // The length word counts data bytes, not words, low byte first.
        block[0] = static_cast<unsigned char>((2 * n) & 0xFF);
        block[1] = static_cast<unsigned char>((2 * n) >> 8);
        for (size_t i = 0; i < n; ++i) {
          block[2 + 2 * i] = static_cast<unsigned char>(words[i] & 0xFF);
          block[3 + 2 * i] = static_cast<unsigned char>(words[i] >> 8);
          if (words[i] == 0xFFFF) ++b.event_ends;
        }
        ++b.blocks;
        b.words += static_cast<uint32_t>(n);
        // The dump receives only data words, without the length word.
        if (c.dump_fd >= 0) (void)!::write(c.dump_fd, block.data() + 2, 2 * n);
        // block.size() is at most limit, which is at most size, so the block fits the caller's
        // buffer.
        std::memcpy(bytes, block.data(), block.size());
        return static_cast<int>(block.size());
      }
    }
  }
  return no_data(timeout);
}

// 0 when endpoint (IN bit included) exists in the board's alternate setting with the transfer
// type of op; else the error number the transfer fails with: ENOENT for an endpoint the setting
// lacks, EINVAL for another transfer type.
int endpoint_error(const Board& b, Op op, int endpoint) {
  // Interrupt operations look for kInterrupt entries, so isochronous endpoints never match either
  // kind.
  const EndpointType wanted = (op == kBulkRead || op == kBulkWrite) ? kBulk : kInterrupt;
  for (const Endpoint& e : kSettingEndpoints[b.altsetting]) {
    if (e.address == endpoint) return e.type == wanted ? 0 : EINVAL;
  }
  return ENOENT;
}

// A bulk or interrupt read: the data endpoint of a board, or nothing.
int endpoint_read(Op op, const char* call, usb_dev_handle* dev, int ep, char* bytes, int size,
                  int timeout) {
  int error = 0;
  int r;
  // For example ep 6 becomes 0x86, the data endpoint.
  const int address = ep | USB_ENDPOINT_IN;  // libusb 0.1 sets the IN bit itself
  if (injected(op, error)) {
    r = fail_with(error, "error reaping URB: %s", std::strerror(error));
  } else if (const int e = endpoint_error(dev->device->board, op, address); e != 0) {
    r = fail_with(e, "error submitting URB: %s", std::strerror(e));
  } else if (address == kDataEndpoint) {
    r = board_read(dev->device->board, bytes, size, timeout);
  } else {
    r = no_data(timeout);
  }
  trace("%s ep=0x%02x size=%d timeout=%d = %d", call, static_cast<unsigned>(ep), size, timeout, r);
  return r;
}

// Returns the accepted byte count, capped by FX2BOARD_WRITE_BYTES. Commands are the first byte of
// a bulk write to endpoint 1 while the CPU runs, for example "R" to start data.
int endpoint_write(Op op, const char* call, usb_dev_handle* dev, int ep, const char* bytes,
                   int size, int timeout) {
  int error = 0;
  int r;
  if (injected(op, error)) {
    r = fail_with(error, "error submitting URB: %s", std::strerror(error));
  } else if (const int e = endpoint_error(dev->device->board, op, ep & ~USB_ENDPOINT_IN);
             e != 0) {
    r = fail_with(e, "error submitting URB: %s", std::strerror(e));
  } else if (size < 0 || (bytes == nullptr && size > 0)) {
    r = fail_with(EINVAL, "error submitting URB: %s", std::strerror(EINVAL));
  } else {
    Board& b = dev->device->board;
    const long limit = config().write_bytes;
    r = limit >= 0 ? static_cast<int>(std::min<long>(size, limit)) : size;
    // A cap of 0 makes r 0, so a write that takes no bytes sets no command.
    if (r > 0 && op == kBulkWrite && (ep & ~USB_ENDPOINT_IN) == 1 && size >= 1 && b.cpu_runs()) {
      switch (bytes[0]) {
        case 'R': b.started = true; break;
        case 'S': b.started = false; break;
        case 'N': b.scaler_request = true; break;
        default: break;
      }
    }
  }
  trace("%s ep=0x%02x size=%d timeout=%d data=%s = %d", call, static_cast<unsigned>(ep), size,
        timeout, hex(bytes, size).c_str(), r);
  return r;
}

Device* find_device(struct usb_device* dev) {
  for (Device* d : config().devices) {
    if (&d->usb == dev) return d;
  }
  return nullptr;
}

}  // namespace

// ---- the libusb 0.1 API ------------------------------------------------------------------------

void usb_init(void) {
  config();
  trace("usb_init");
}

// Returns how many busses this call announced for the first time, so a second call returns 0. The
// list is relinked in configuration order on every success.
int usb_find_busses(void) {
  Config& c = config();
  int error = 0;
  int r = 0;
  if (injected(kFindBusses, error)) {
    r = fail_with(error, "couldn't opendir(/dev/bus/usb): %s", std::strerror(error));
  } else {
    struct usb_bus* last = nullptr;
    for (size_t i = 0; i < c.busses.size(); ++i) {
      if (!c.bus_listed[i]) {
        c.bus_listed[i] = true;
        ++r;
      }
      c.busses[i]->prev = last;
      c.busses[i]->next = nullptr;
      if (last != nullptr) last->next = c.busses[i];
      last = c.busses[i];
    }
    usb_busses = c.busses.empty() ? nullptr : c.busses.front();
  }
  trace("usb_find_busses = %d", r);
  return r;
}

// Only busses already announced get devices. Each bus list is rebuilt in configuration order, and
// the count covers only devices announced for the first time.
int usb_find_devices(void) {
  Config& c = config();
  int error = 0;
  int r = 0;
  if (injected(kFindDevices, error)) {
    r = fail_with(error, "couldn't opendir(/dev/bus/usb): %s", std::strerror(error));
  } else {
    for (size_t i = 0; i < c.busses.size(); ++i) {
      if (!c.bus_listed[i]) continue;
      struct usb_device* last = nullptr;
      c.busses[i]->devices = nullptr;
      for (Device* d : c.devices) {
        if (d->usb.bus != c.busses[i]) continue;
        if (!d->listed) {
          d->listed = true;
          ++r;
        }
        d->usb.prev = last;
        d->usb.next = nullptr;
        if (last != nullptr) last->next = &d->usb;
        else c.busses[i]->devices = &d->usb;
        last = &d->usb;
      }
    }
  }
  trace("usb_find_devices = %d", r);
  return r;
}

usb_dev_handle* usb_open(struct usb_device* dev) {
  Device* d = find_device(dev);
  int error = 0;
  usb_dev_handle* handle = nullptr;
  if (d == nullptr) {
    fail_with(ENODEV, "failed to open device: %s", std::strerror(ENODEV));
  } else if (injected(kOpen, error)) {
    fail_with(error, "failed to open /dev/bus/usb/%s/%s: %s", d->bus_name.c_str(),
              d->usb.filename, std::strerror(error));
  } else {
    // Each call makes a fresh handle; several handles to one device may coexist, and the interface
    // claim decides which may set the alternate setting.
    handle = new usb_dev_handle{d};
  }
  trace("usb_open bus=%s device=%s = %s", d != nullptr ? d->bus_name.c_str() : "?",
        d != nullptr ? d->usb.filename : "?", handle != nullptr ? "ok" : "null");
  return handle;
}

int usb_close(usb_dev_handle* dev) {
  Device* d = dev->device;
  int error = 0;
  int r = 0;
  if (injected(kClose, error)) {
    r = fail_with(error, "tried to close device fd 3: %s", std::strerror(error));
  }
  // Closing drops this handle's claim but leaves the board's altsetting, run state and memory as
  // they were.
  if (d->board.claimed_by == dev) d->board.claimed_by = nullptr;
  trace("usb_close bus=%s device=%s = %d", d->bus_name.c_str(), d->usb.filename, r);
  delete dev;  // as libusb, the handle is gone even when the close failed
  return r;
}

int usb_claim_interface(usb_dev_handle* dev, int interface) {
  Board& b = dev->device->board;
  int error = 0;
  int r = 0;
  if (injected(kClaim, error)) {
    r = fail_with(error, "could not claim interface %d: %s", interface, std::strerror(error));
  } else if (interface != 0) {
    r = fail_with(EINVAL, "could not claim interface %d: %s", interface, std::strerror(EINVAL));
  } else if (b.claimed_by != nullptr && b.claimed_by != dev) {
    r = fail_with(EBUSY, "could not claim interface %d: %s", interface, std::strerror(EBUSY));
  } else {
    b.claimed_by = dev;
  }
  trace("usb_claim_interface interface=%d = %d", interface, r);
  return r;
}

int usb_release_interface(usb_dev_handle* dev, int interface) {
  Board& b = dev->device->board;
  int error = 0;
  int r = 0;
  if (injected(kRelease, error)) {
    r = fail_with(error, "could not release intf %d: %s", interface, std::strerror(error));
  } else if (interface != 0 || b.claimed_by != dev) {
    r = fail_with(EINVAL, "could not release intf %d: %s", interface, std::strerror(EINVAL));
  } else {
    b.claimed_by = nullptr;
  }
  trace("usb_release_interface interface=%d = %d", interface, r);
  return r;
}

int usb_set_altinterface(usb_dev_handle* dev, int alternate) {
  Board& b = dev->device->board;
  int error = 0;
  int r = 0;
  if (injected(kAltif, error)) {
    r = fail_with(error, "could not set alt intf %d/%d: %s", 0, alternate, std::strerror(error));
  } else if (b.claimed_by != dev) {  // libusb 0.1 sets the setting of the interface it claimed
    r = fail_with(EINVAL, "could not set alt intf %d/%d: %s", 0, alternate,
                  std::strerror(EINVAL));
  } else if (alternate < 0 || alternate >= kAltSettings) {
    r = fail_with(EINVAL, "could not set alt intf %d/%d: %s", 0, alternate,
                  std::strerror(EINVAL));
  } else {
    b.altsetting = alternate;
  }
  trace("usb_set_altinterface alternate=%d = %d", alternate, r);
  return r;
}

// Only vendor request 0xA0 is served, as an OUT (type 0x40) write to board memory or an IN (type
// 0xC0) read from it; every other request fails with EPIPE. index is only traced.
int usb_control_msg(usb_dev_handle* dev, int requesttype, int request, int value, int index,
                    char* bytes, int size, int timeout) {
  Board& b = dev->device->board;
  const bool out = (requesttype & USB_ENDPOINT_IN) == 0;
  // Data is recorded before the request, for OUT requests only.
  std::string data = out ? " data=" + hex(bytes, size) : "";
  int error = 0;
  int r;
  if (injected(kControl, error)) {
    r = fail_with(error, "error sending control message: %s", std::strerror(error));
  } else if (size < 0 || (bytes == nullptr && size > 0)) {
    r = fail_with(EINVAL, "error sending control message: %s", std::strerror(EINVAL));
  } else if ((request & 0xFF) == 0xA0 && (requesttype & 0xFF) == 0x40) {
    write_memory(b, static_cast<unsigned>(value) & 0xFFFF,
                 reinterpret_cast<const unsigned char*>(bytes), size);
    // Reports the full size even when some addresses dropped the bytes.
    r = size;
  } else if ((request & 0xFF) == 0xA0 && (requesttype & 0xFF) == 0xC0) {
    for (int i = 0; i < size; ++i) {
      // Reads wrap past 0xFFFF back to address 0.
      bytes[i] = static_cast<char>(b.memory[(static_cast<unsigned>(value) + i) & 0xFFFF]);
    }
    r = size;
  } else {
    r = fail_with(EPIPE, "error sending control message: %s", std::strerror(EPIPE));
  }
  trace("usb_control_msg type=0x%02x request=0x%02x value=0x%04x index=0x%04x size=%d "
        "timeout=%d%s = %d",
        static_cast<unsigned>(requesttype), static_cast<unsigned>(request),
        static_cast<unsigned>(value), static_cast<unsigned>(index), size, timeout, data.c_str(),
        r);
  return r;
}

int usb_bulk_read(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout) {
  return endpoint_read(kBulkRead, "usb_bulk_read", dev, ep, bytes, size, timeout);
}

int usb_interrupt_read(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout) {
  return endpoint_read(kInterruptRead, "usb_interrupt_read", dev, ep, bytes, size, timeout);
}

int usb_bulk_write(usb_dev_handle* dev, int ep, const char* bytes, int size, int timeout) {
  return endpoint_write(kBulkWrite, "usb_bulk_write", dev, ep, bytes, size, timeout);
}

int usb_interrupt_write(usb_dev_handle* dev, int ep, const char* bytes, int size, int timeout) {
  return endpoint_write(kInterruptWrite, "usb_interrupt_write", dev, ep, bytes, size, timeout);
}

char* usb_strerror(void) {
  // One static buffer, so each call overwrites the text an earlier call returned.
  static char text[512];
  std::snprintf(text, sizeof text, "%s", config().error_text.c_str());
  trace("usb_strerror = %s", text);
  return text;
}

// Rereads the environment: boards restart unloaded, call counters start over, and usb_busses is
// null until usb_find_busses runs again.
void fx2board_reload(void) {
  unload();
  load();
}

// device is the index in FX2BOARD_DEVICES order, counting only entries with a slash; -1 for an
// index out of range, and the address wraps to 16 bits.
int fx2board_peek(int device, unsigned address) {
  Config& c = config();
  if (device < 0 || static_cast<size_t>(device) >= c.devices.size()) return -1;
  return c.devices[static_cast<size_t>(device)]->board.memory[address & 0xFFFF];
}
