/*
 * Settles the race on one atomic state: from open, a compare-and-swap lets either abandon() or
 * beginCommit() win.
 */
#include "transfer/commit_gate.h"

namespace tessam {

bool CommitGate::abandon() {
    int expected = open;
    if (state_.compare_exchange_strong(expected, given)) return true;
    // The failed exchange stored the actual state in expected, so abandoning twice still returns
    // true.
    return expected == given;
}

bool CommitGate::beginCommit() {
    int expected = open;
    return state_.compare_exchange_strong(expected, committing);
}

void CommitGate::commitFailed() { state_.store(open); }

void CommitGate::committed() { state_.store(done); }

}  // namespace tessam
