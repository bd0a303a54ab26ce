// Reads of freed memory made visible: Wine's heap lets them pass unseen.
// While a FreedMemoryGuard lives, each block made with new gets pages of
// its own, and delete makes those pages inaccessible instead of handing
// them back. A later touch faults; the fault is counted, the page opened
// again and the program goes on, so that the test can say what happened.
#pragma once

class FreedMemoryGuard {
public:
    FreedMemoryGuard();
    ~FreedMemoryGuard();
    FreedMemoryGuard(const FreedMemoryGuard&) = delete;
    FreedMemoryGuard& operator=(const FreedMemoryGuard&) = delete;

    // Touches of freed blocks, by any thread, since the guard was made.
    long FreedTouches() const;

private:
    long touchesBefore_;
};
