// Installing from the vendor's archive by byte ranges: the central directory is read from
// the archive's tail, and only the members the install writes that the installed package
// does not already hold, byte for byte, are downloaded. The rest is linked (or copied) from
// the installed package into the staging folder; the swap is the staged install's own.
// The plan (range_plan), the writer of the fetched bytes (piece_writer) and the requests
// (range_fetcher) are units of their own; this is the order of the steps.
#pragma once
#include <cstdint>
#include <optional>

#include "net/transport.h"
#include "packages/exclusions.h"
#include "packages/fetch.h"
#include "packages/outcome.h"
#include "packages/range_plan.h"

namespace packages {

// The archive's tail asked for first: the end record with the longest comment a ZIP can
// carry, and in archives of a few hundred members the whole central directory with it.
// What a larger directory needs besides is asked for next, so little of the tail is member
// data an update may already have.
inline constexpr uint64_t kTailBytes = 22 + 65535;

// Whether a plan could save anything: the package is installed (files to reuse), or the
// options leave members out.
bool WorthPlanning(int product, const InstallOptions& options);

// Installs the product by byte ranges of the archive whose session `start` opened. nullopt
// when ranges can't be trusted or won't pay (`why` says which): nothing in the Community
// folder was changed, and the caller downloads the whole archive. `status` gets a line for
// the user that says what the plan downloads.
std::optional<InstallOutcome> InstallByRanges(int product, const InstallOptions& options,
                                              const RangedStart& start,
                                              const net::ProgressCallback& progress,
                                              const PhaseCallback& phase,
                                              const PhaseCallback& status,
                                              RangedFallbackReason* why);

}  // namespace packages
