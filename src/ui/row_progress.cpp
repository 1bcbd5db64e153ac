/*
 * Turns a download's progress counts into one product row's status line and posts it, marked as
 * downloading, to the window the meter names, so the worker never touches the row itself.
 */
#include "ui/row_progress.h"

#include <string>
#include <utility>

#include "core/messages.h"

namespace ui {

void FormatProgressText(packages::ProgressMeter& meter, int percent, uint64_t done, uint64_t total,
                        uint64_t resumed) {
  std::string line = packages::ProgressLine(meter, percent, done, total, resumed,
                                            packages::ProgressMeter::Clock::now());
  core::Post<core::UM_ROW_PROGRESS>(meter.window, meter.product,
                                    {core::InstallState::kDownloading, std::move(line)});
}

}  // namespace ui
