// The list of ranges a caller has discarded but the stream still holds:
// ordered by start, disjoint, and dropped from the front of the held data
// once a range reaches it.
#include <algorithm>

#include "ryx_info.h"
#include "stream_internal.h"

namespace ryxstream {

namespace {

DiscardRange *newRange(const ryxfilter::Allocator &mem, DiscardRange *next, DiscardRange *previous) {
  DiscardRange *node = static_cast<DiscardRange *>(mem.allocate(sizeof(DiscardRange)));
  if (!node) return nullptr;
  node->next = next;
  node->previous = previous;
  node->start = 0;
  node->end = 0;
  return node;
}

DiscardRange *deleteRange(const ryxfilter::Allocator &mem, DiscardRange **head, DiscardRange *node) {
  DiscardRange *next = node->next;
  DiscardRange *previous = node->previous;
  if (previous)
    previous->next = next;
  else if (*head == node)
    *head = next;
  if (next) next->previous = previous;
  mem.release(node);
  return next ? next : previous;
}

}  // namespace

// Needs start <= end. False means a node could not be allocated; the list is then unchanged, as
// neighbours are linked only after that check.
bool enterPendingRange(StreamBuffer *h, uint32_t start, uint32_t end) {
  const ryxfilter::Allocator mem = streamMemory(h);
  DiscardRange *previous = nullptr;
  DiscardRange *at = h->pending;
  // Ranges merge only when they share an offset: with 0..4 listed, 5..9 gets its own node, while
  // 4..9 widens the listed one to 0..9.
  while (at && at->end < start) {
    previous = at;
    at = at->next;
  }
  if (!at || at->start > end) {
    DiscardRange *node = newRange(mem, at, previous);
    if (!node) return false;
    node->start = start;
    node->end = end;
    if (previous)
      previous->next = node;
    else
      h->pending = node;
    if (at) at->previous = node;
    return true;
  }
  at->start = std::min(at->start, start);
  at->end = std::max(at->end, end);
  // The widened range may reach later ones: with 2..4 and 8..9 listed, entering 3..8 gives 2..8,
  // which then takes in 8..9 and leaves 2..9.
  while (at->next && at->next->start <= at->end) {
    at->end = std::max(at->end, at->next->end);
    deleteRange(mem, &h->pending, at->next);
  }
  return true;
}

int32_t dropPendingFront(StreamBuffer *h, void (*drop)(StreamBuffer *, uint32_t)) {
  const ryxfilter::Allocator mem = streamMemory(h);
  uint64_t total = 0;
  while (h->pending && h->pending->start <= firstHeld(h)) {
    // Copied out first because the node is freed next.
    const uint64_t end = h->pending->end;
    deleteRange(mem, &h->pending, h->pending);
    const uint64_t first = firstHeld(h);
    // A range wholly behind the held data has nothing to drop, and the subtraction below would
    // wrap.
    if (end < first) continue;
    // Both ends are included, hence the + 1, and the count stops at the end of the data: range
    // 5..14 with offsets 10 and 11 held gives min(5, 2) = 2.
    const uint64_t count = std::min(end - first + 1, dataEnd(h) - first);
    drop(h, static_cast<uint32_t>(count));
    total += count;
  }
  return static_cast<int32_t>(total);
}

void releasePending(StreamBuffer *h) {
  const ryxfilter::Allocator mem = streamMemory(h);
  while (h->pending) deleteRange(mem, &h->pending, h->pending);
}

}  // namespace ryxstream

using namespace ryxstream;

extern "C" {

RYXSTREAM_API DiscardRange *llNewNode(ryx_info *e, DiscardRange *next, DiscardRange *previous) {
  return newRange(memoryOf(e), next, previous);
}

RYXSTREAM_API DiscardRange *llDelNode(ryx_info *e, DiscardRange **head, DiscardRange *node) {
  // NULL is also the result when a valid call deletes the list's only node.
  if (!head || !node) return nullptr;
  return deleteRange(memoryOf(e), head, node);
}

}  // extern "C"
