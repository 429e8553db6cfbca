#pragma once

namespace tetrastereo {

// A fatal condition prints its message to standard output and ends the
// process at once: nothing is caught, nothing is unwound or destroyed.
[[noreturn]] void fatal(const char* message, int status);

// Ends the process after flushing standard output, for messages already
// written through another path (the console stream).
[[noreturn]] void endProcess(int status);

// A program that leaves files behind on a fatal end (half-written temporary
// files) registers one plain function to remove them; it runs right before
// the process ends. Registering again replaces it.
using FatalCleanup = void (*)();
void setFatalCleanup(FatalCleanup cleanup);

}  // namespace tetrastereo
