// A child process for the command runner's tests:
//   child_helper exit N         ends with code N
//   child_helper sleep MS       sleeps, then ends with 0
//   child_helper touch FILE MS  sleeps, then creates FILE (shows whether it was ended)
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "exit" && argc > 2) return std::atoi(argv[2]);
  if (verb == "sleep" && argc > 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    return 0;
  }
  if (verb == "touch" && argc > 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[3])));
    std::ofstream(argv[2]) << "still alive";
    return 0;
  }
  return 100;
}
