#ifndef SHELVIX_STORE_TIMINGS_H
#define SHELVIX_STORE_TIMINGS_H

// The store's delays and limits. Only tests change them.
struct StoreTimings
{
    int loadTimeoutMs = 45000;   // a load still running after this is abandoned
    int coverBatchMs = 120;      // finished covers wait this long to reach the model together
    int probeSpacingMs = 30000;  // from the start of one staleness probe to the next
    int probeTimeoutMs = 45000;  // a probe that has not answered by then no longer blocks the next
};

#endif
