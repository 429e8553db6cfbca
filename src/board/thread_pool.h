#pragma once

namespace tetrastereo {

// Installs the thread pool as the executor of the board's parallel work,
// for programs that set a thread count above 1.
void useThreadPool();

}  // namespace tetrastereo
