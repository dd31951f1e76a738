// A tool for the process layer's tests: it reports what it was started with, one fact a line.
//   argv <n> <argument>   each argument, argv[0] first
//   fd <n> <target>       each open descriptor and what it refers to
//   SigBlk: / SigIgn:     the blocked and ignored signal masks, as the kernel reports them
#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) std::printf("argv %d %s\n", i, argv[i]);
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return 2;
  const int own = dirfd(folder);
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd == own) continue;
    char target[PATH_MAX] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    std::printf("fd %d %s\n", fd, length > 0 ? target : "?");
  }
  closedir(folder);
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) std::printf("%s\n", line.c_str());
  }
  return 0;
}
