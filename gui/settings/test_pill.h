#ifndef SHELVIX_TEST_PILL_H
#define SHELVIX_TEST_PILL_H

// The Pass/Fail label beside each of the settings dialog's Test buttons.

class QLabel;

// A test result pill is as wide as a bold "Fail" and a margin from the start,
// so it never changes width between results.
void sizeTestPill(QLabel *pill);
// "Pass" in green or "Fail" in red.
void showTestResult(QLabel *pill, bool passed);

#endif
