// The least a C++ program linked as krcmd is (libstdc++ shared, the same hardening) costs
// to start: it execs its arguments at once. krcmd /C true is this plus its own work.
#include <unistd.h>

#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << std::string(argv[0]) << " program [argument...]\n";
    return 2;
  }
  ::execv(argv[1], argv + 1);
  return 127;
}
