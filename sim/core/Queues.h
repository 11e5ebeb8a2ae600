// Data queues (32-bit words per group), asynchronous notifications and the
// notifier threads that deliver them to callbacks.
#pragma once

#include "Board.h"

#include <cstdint>

namespace quon::sim::queues {

// Queue holder identity: process and device within it.
int acquire(Board& board, int queue, uint32_t device);
int release(Board& board, int queue, uint32_t device);
// The process that holds the queue while it lives, 0 when none does.
int holder(Board& board, int queue);
// Releases every queue a device of this process holds (device closed).
void releaseAll(Board& board, uint32_t device);
int words(Board& board, int queue);
int lostWords(Board& board, int queue);
int transfers(Board& board, int queue);
int status(Board& board, int queue);
// Reads whole words (and, without wholeWords, the leading bytes of one more
// word) into buffer; waits up to timeoutMs for the first word.
int read(Board& board, int queue, void* buffer, uint32_t byteCount, int timeoutMs, bool wholeWords);
// Appends words; returns the bytes accepted. Words that do not fit are lost.
// The time-out is the one the writer named (a camera's command packet keeps it).
int write(Board& board, int queue, const uint32_t* words, uint32_t count, int timeoutMs = -1);
int clear(Board& board, int queue);
int poll(Board& board, uint64_t* mask, int timeoutMs);

using NotifyCallback = int (*)(uint32_t, uint32_t, uint32_t, void*);
// board null: every board of the configuration.
int registerCallback(Board* board, NotifyCallback callback, void* context);
int unregisterCallback(Board* board, NotifyCallback callback, void* context);
int raise(Board& board, uint32_t notification, uint32_t param1, uint32_t param2, bool reset);
int pending(Board& board, uint32_t* notification, uint32_t* param1, uint32_t* param2);

}  // namespace quon::sim::queues
