// check_buf.h - passes the current board block on: into the event ring, then to the output.
#pragma once

// When EVENT's size is 2 or more: offers the block to the scan program in EVENT's next slot of
// event_ring when that slot is free (its data, then its slot_header {1, size}; the next slot
// then moves on, 14 wrapping to 0), else leaves the slot and the index alone; then, while
// SFILA's output is on, appends the words to the output record (buf_out); then sets the size to
// 0 and restarts the bell's reference (bip(-1)).  A size of 1 or less does nothing at all.
// Needs IPC's event_ring address.  Cannot fail.  Each slot it fills also stores the next slot,
// tagged (ring_writer_word), in the segment's writer word (kRingWriterSlotWord), before the
// slot's header.
void check_buf();

// Sets EVENT's next slot to the writer's next slot kept in event_ring, so that a vek-usb started
// again goes on where the ring's last writer stopped (slot 0 when no writer stored the word: a
// new segment, or a word without the writer's tag).  Called once, when event_ring is attached.
// Cannot fail.
void resume_ring();
