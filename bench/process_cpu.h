#pragma once

// The processor time another process has used so far, read from /proc/PID/stat (user plus
// system time, fields 14 and 15 after the parenthesised program name).

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace kestrune::bench {

// In clock ticks; 0 when the process is gone.
inline long long processCpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return utime + stime;
}

inline double processCpuSeconds(pid_t pid) {
  return static_cast<double>(processCpuTicks(pid)) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace kestrune::bench
