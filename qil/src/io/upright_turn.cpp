/* The registered upright turn. */
#include "io/upright_turn.h"

#include <atomic>

namespace {

// Holds one pointer to a caller-owned function table and forwards the insert and look-up calls
// through it, so the table must outlive those calls. The release store pairs with the acquire
// loads: a thread that sees the pointer also sees the table contents written before registration.
std::atomic<const QIL_UprightTurn *> registered{nullptr};

}  // namespace

void qil_registerUprightTurn(const QIL_UprightTurn *turn) {
  registered.store(turn, std::memory_order_release);
}

int qil_insertUprightTurn(ProcessADT *process, Job *after) {
  const QIL_UprightTurn *turn = registered.load(std::memory_order_acquire);
  if (!QIL_CHECK(turn != nullptr && turn->insert != nullptr)) return -1;
  return turn->insert(process, after);
}

int qil_insertUprightMirror(ProcessADT *process, Job *after) {
  const QIL_UprightTurn *turn = registered.load(std::memory_order_acquire);
  if (!QIL_CHECK(turn != nullptr && turn->insertMirror != nullptr)) return -1;
  return turn->insertMirror(process, after);
}

uint32_t *qil_turnsHeldImage(Job *job) {
  const QIL_UprightTurn *turn = registered.load(std::memory_order_acquire);
  // An empty slot gives null just as a missing table does, without the QIL_CHECK the inserts make.
  return turn != nullptr && turn->turnsHeldImage != nullptr ? turn->turnsHeldImage(job) : nullptr;
}
