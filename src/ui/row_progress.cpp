#include "ui/row_progress.h"

#include <string>
#include <utility>

#include "core/messages.h"

namespace ui {

void FormatProgressText(ProgressMeter& meter, int percent, uint64_t done, uint64_t total,
                        uint64_t resumed) {
  std::string line =
      ProgressLine(meter, percent, done, total, resumed, ProgressMeter::Clock::now());
  Post<UM_ROW_PROGRESS>(meter.window, meter.product, std::move(line));
}

}  // namespace ui
