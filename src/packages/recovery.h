// The recovery of whatever a killed install, update or removal left: the one place that
// walks every kind of leftover, in the order they must be put back.
#pragma once

namespace packages {

// Finishes or rolls back what an install or removal that was killed left in the Community
// folder: an update swapped in place is rolled back unless committed, a package folder set
// aside comes back when no new one took its place, staging and set-aside folders and
// unfinished clean-ups of ended runs go, and temporary archives of ended runs are deleted.
// A custom media backup folder is left alone. Safe to call at any time.
void RecoverInterruptedInstalls();

}  // namespace packages
