#pragma once

namespace kelvara::test {

// Runs the selected tests as RUN_ALL_TESTS does, but holds every skip to its reason: a test may
// skip only for a reason it states that the machine lacks. A case skipped without a reason fails,
// and so do the cases of a suite whose set-up failed, which gtest would skip (and ctest count as
// skipped, not failed). Each stated skip is appended as "<program>.<Suite>.<Case>: <reason>" to
// the file KELVARA_TEST_SKIP_LOG names, if set, for the test command's summary.
int runTestsHoldingSkipsToReasons(const char* argv0);

}  // namespace kelvara::test
