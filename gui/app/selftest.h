#ifndef SHELVIX_SELFTEST_H
#define SHELVIX_SELFTEST_H

// Prints the core's version reply and returns the exit code; needs no
// application object.
int runSelftest();

#endif
