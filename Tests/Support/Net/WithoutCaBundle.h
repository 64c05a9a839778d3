// A test's run on a system without a CA bundle, made without touching the machine's files: the
// test runs again in a child process whose private mount namespace hides the certificate folder.
#pragma once

namespace testsupport {

// True when the calling test goes on: this process sees no CA bundle. Otherwise runs the current
// test again in a process that sees none and makes that run's outcome the test's (a skip when the
// system grants no private mount namespace, as to a user who is not root), and returns false.
bool withoutCaBundle();

}  // namespace testsupport
