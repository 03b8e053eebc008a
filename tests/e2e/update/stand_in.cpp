// Stands in for a version of the program in the update tests: appends one
// line to the file named by OV_STAND_IN_LOG with its version, the path it
// runs from and its arguments, then exits.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* log = std::getenv("OV_STAND_IN_LOG");
  if (!log) return 1;
  char exe[PATH_MAX + 1] = {};
  if (::readlink("/proc/self/exe", exe, PATH_MAX) < 0) return 1;
  FILE* f = std::fopen(log, "a");
  if (!f) return 1;
  std::fprintf(f, "version=%s exe=%s", OV_STAND_IN_VERSION, exe);
  for (int i = 1; i < argc; ++i) std::fprintf(f, " arg=%s", argv[i]);
  std::fprintf(f, "\n");
  return std::fclose(f) == 0 ? 0 : 1;
}
