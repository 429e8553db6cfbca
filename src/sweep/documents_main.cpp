// Writes the manual page or the bash completion of tetrastereo-sweep, which
// the build makes from the option table and installs, or the option table as
// JSON for the manual's reference.
#include <cstring>
#include <iostream>

#include <tetrastereo/sweep/documents.h>

int main(int argc, char** argv) {
  using namespace tetrastereo;
  if (argc == 2 && std::strcmp(argv[1], "man") == 0) {
    std::cout << sweepManualPage();
  } else if (argc == 2 && std::strcmp(argv[1], "bash-completion") == 0) {
    std::cout << sweepBashCompletion();
  } else if (argc == 2 && std::strcmp(argv[1], "reference") == 0) {
    std::cout << sweepReferenceJson();
  } else {
    std::cerr << "usage: tetrastereo-sweep-documents man|bash-completion|reference\n";
    return 2;
  }
  return std::cout.flush() ? 0 : 1;
}
