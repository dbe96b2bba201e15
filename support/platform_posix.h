// What the POSIX platform files share beyond the common boundaries.
#pragma once

// The read end of the pipe that becomes readable with the first stop
// request (see CatchStopRequests in support/process.h), or -1 before that call. A wait
// that includes it ends as soon as a stop is requested.
int PosixStopDescriptor();
