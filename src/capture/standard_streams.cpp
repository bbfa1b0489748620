#include "capture/standard_streams.h"

#ifndef _WIN32

#include <errno.h>
#include <fcntl.h>

bool StandardStreamsOpen(StandardStreams* streams) {
  for (int fd = 0; fd <= 2; ++fd) {
    streams->wasClosed[fd] = fcntl(fd, F_GETFD) == -1 && errno == EBADF;
    if (!streams->wasClosed[fd]) continue;
    // The descriptors below this one are open, so this is the lowest free number and the one
    // open() returns.
    if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) return false;
  }
  return true;
}

#else

bool StandardStreamsOpen(StandardStreams* streams) {
  *streams = StandardStreams{{false, false, false}};
  return true;
}

#endif
