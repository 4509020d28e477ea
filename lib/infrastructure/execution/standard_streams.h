#pragma once

namespace sb::execution {

// Opens the null device in place of standard input, output or error where
// the process was started without them, so that no socket it opens later
// takes their numbers and gets the log lines meant for standard output.
void KeepStandardStreamsOpen();

}  // namespace sb::execution
