// get_input.h - the ring reader and the command intake of the scan program.
#pragma once

#include <cstdint>

#include "support/ipctool.h"

// The ring reader's kept values (8204 bytes):
//   offset    0  header      copy of the slot_header of the slot last looked at
//   offset    4  block       4096 signed 16-bit words: the data of the last full slot
//   offset 8196  words       number of words copied into block
//   offset 8200  busy_looks  looks at an empty ring left that rest briefly (set by a full slot)
struct RING_t {
  slot_header header;
  int16_t block[4096];
  int32_t words;
  int32_t busy_looks;
};
static_assert(sizeof(RING_t) == 8204, "RING is 8204 bytes");

// The rests of a look that finds the whole ring empty, in microseconds.  The ring's 15 slots
// last under 2 ms at the board's top rate of 8000 blocks a second, and a process that sleeps
// even briefly may wake milliseconds late on a loaded or virtual machine.  So for
// kRingSpinMicroseconds after a full slot (longer than the board's gap between blocks above
// 3300 blocks a second) the reader does not sleep at all: it only yields the processor to any
// process that wants it.  After that, while blocks arrive (the first kRingBusyLooks empty looks
// that rest, some 20 ms) the rest is brief, so that the reader is back long before the ring can
// fill; an idle ring rests longer, so that it costs little, and still no longer than the
// millisecond within which a block after an idle time is taken up.
inline constexpr int32_t kRingSpinMicroseconds = 300;
inline constexpr int32_t kRingBusyRestMicroseconds = 100;
inline constexpr int32_t kRingBusyLooks = 128;
inline constexpr int32_t kRingIdleRestMicroseconds = 500;
extern RING_t RING;

// One look at event_ring (IPC.ring must be attached).  The ring's oldest block is the first full
// slot in ring order from the writer's next slot kept in the segment (kRingWriterSlotWord); when
// it is not slot IPC.next_slot, the next slot becomes that one and the look ends at once.  At
// the oldest block: a word count of 0 to 4094: its data are copied into RING.block, its header
// written back as {0, 0}, then the block goes to pvall.  Any other count: the header is written
// back empty and the block dropped with " SCAN: slot word count out of range - block dropped"
// on the terminal (nothing outside the slot is read).  After a full slot the next slot advances
// (0 after 14).  A writer seen filling a slot during the search ends the look at once, without
// a block.  While no writer has stored its word (ring_writer_slot gives -1: a new segment's 0, or
// a writer that keeps the ring's protocol without the word) the look is at slot IPC.next_slot:
// a full slot is taken; an empty one, when another slot is full, gives the first full one after
// it (the oldest block of the one run of full slots) as the next slot.  With every slot empty
// the next slot stays and the look yields the processor within kRingSpinMicroseconds of the last
// full slot, else it rests kRingBusyRestMicroseconds while RING.busy_looks (counted down) lasts,
// else kRingIdleRestMicroseconds.  A full slot sets RING.busy_looks to kRingBusyLooks.
void ring_look();

// Puts the reader at the oldest block in the ring before histogramming starts again (HAC): the
// writer fills the slots in ring order and skips none, so the full slots form one run, and its
// first slot (a full slot after an empty one) holds the oldest block.  With every slot empty the
// reader goes to the writer's next slot kept in the segment (kRingWriterSlotWord; it stays where
// it is when no writer stored that word), where the writer's next block lands; with every slot
// full it stays where it is, at the oldest block.  Reads only the writer's word and the slot
// headers; does nothing while IPC.ring is not attached.  Where a writer's word is stored the
// next look goes to the oldest block from that word whatever this gave (a slot left empty by a
// killed writer splits the full slots in two runs).
void ring_restart();

// Keeps the ring served for a wait of the given microseconds inside a command (ZERO's): looks
// at the ring (ring_look) until the time has passed, so that the writer finds free slots and no
// block is refused for the wait; the blocks taken are decoded as they come.  Lasts the time
// asked, and at most one rest of a look longer.  With no event_ring attached it only sleeps.
void ring_serve(int32_t microseconds);

// Blanks the command line of ML01, looks at one slot after another until scan_member is
// raised, then takes the next type-1 command_message into the line and turns its NUL bytes into
// blanks.  A member that cannot be read counts as not raised, and a receive that fails takes no
// line (the member stays raised and a later look tries again).  Needs the channels of IPC.
void get_input();
