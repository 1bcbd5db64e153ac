#include "net/stop.h"

namespace net {

namespace {
thread_local const std::atomic<bool>* tStopFlag = nullptr;
}  // namespace

StopScope::StopScope(const std::atomic<bool>* flag) : previous_(tStopFlag) { tStopFlag = flag; }
StopScope::~StopScope() { tStopFlag = previous_; }
const std::atomic<bool>* CurrentStopFlag() { return tStopFlag; }
bool StopRequested() { return tStopFlag && tStopFlag->load(); }

}  // namespace net
