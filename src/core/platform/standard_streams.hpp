#pragma once

namespace orvella::platform {

// Opens standard input, output and error on the null device where they are
// closed (a program started with "2>&-"). Called first thing in main, before
// any file is opened: the first file opened would otherwise take a closed
// standard descriptor, and what is written to that stream (log lines) would
// land in it (the lock file, a store). Does nothing on Windows, where no
// file takes a standard handle's place.
void open_closed_standard_streams();

}  // namespace orvella::platform
