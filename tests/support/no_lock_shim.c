// Preloaded into a program to make every file system look like one that gives
// no locks, as an NFS mount without its lock service does: flock() answers
// ENOLCK. KB_FSYNC_FAULT, when set, says what the first fsync() of a regular
// file does: "fail" answers EIO (a drive that cannot write), "die" ends the
// process there with SIGKILL (a copy stopped with its bytes written, before
// its file is named).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

typedef int (*fsync_fn)(int);

int flock(int fd, int op) {
  (void)fd;
  (void)op;
  errno = ENOLCK;
  return -1;
}

static int faulted;

int fsync(int fd) {
  static fsync_fn real;
  if (!real) real = (fsync_fn)dlsym(RTLD_NEXT, "fsync");
  const char* fault = getenv("KB_FSYNC_FAULT");
  struct stat st;
  if (fault && !faulted && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    faulted = 1;
    if (strcmp(fault, "die") == 0) raise(SIGKILL);
    if (strcmp(fault, "fail") == 0) {
      errno = EIO;
      return -1;
    }
  }
  return real(fd);
}
