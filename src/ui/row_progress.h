// The install progress of a product row, posted from its worker to the main window.
#pragma once
#include <cstdint>

#include "packages/progress.h"

namespace ui {

// Updates the meter and posts the line as UM_ROW_PROGRESS (the product index as the
// message's data, the line as a download's phase as its payload) to the meter's window.
void FormatProgressText(packages::ProgressMeter& meter, int percent, uint64_t done, uint64_t total,
                        uint64_t resumed);

}  // namespace ui
