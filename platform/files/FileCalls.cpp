/*
 * Routes fsync and renameat2 through FileCalls so a test can stand in for them; system() returns
 * one shared instance built on first use.
 */
#include "platform/files/FileCalls.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace platform::files {

int FileCalls::sync(int fd) const {
    return ::fsync(fd);
}

int FileCalls::rename(const char* from, const char* to, unsigned flags) const {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}

const FileCalls& FileCalls::system() {
    static const FileCalls calls;
    return calls;
}

}  // namespace platform::files
