#pragma once

#include <atomic>

namespace tessam {

// Decides, once, between putting a received file in place and giving it up.
// The writer's queue asks before the move; the main thread asks when it
// cancels. Whoever comes first wins, so a cancel either stops the move or is
// told that the file is already on its way into place. Thread-safe.
class CommitGate {
public:
    // True: the file will never be put in place. False: the move has begun or is done.
    bool abandon();
    // True: the move may go ahead. False: the transfer was given up.
    bool beginCommit();
    // The move did not happen; a later abandon() succeeds.
    void commitFailed();
    void committed();

private:
    enum State { open, committing, done, given };
    std::atomic<int> state_{open};
};

}  // namespace tessam
