// Preloaded into a test server (sshd) to make it refuse one write to a file, the
// way a full quota or a failing disk would, while it goes on with the others;
// or to refuse one opening of a file for writing.
//
// KB_WRITE_FAULT names a control file. While it exists it holds "<offset> <path>":
// the first write to <path> whose bytes cover <offset> fails with EIO; or
// "open <path>": the first open() of <path> for writing fails with EIO, leaving
// the file as it was. Either way the control file is removed. Only the process
// whose unlink succeeds fails its call, so the fault happens once even across
// the server's processes. The name is read at load: sshd gives a session an
// environment of its own.
//
// A refused write leaves the offset where its bytes began in "<control>.refused"
// and the refusing process's id in "<control>.pid". "<control>.delay", when it
// exists, holds milliseconds the refused write takes before it fails (a server
// slow to answer; the requests behind it wait as well). That process then goes
// on with the requests it has received even once the client is gone, as some
// servers do: its answers to a closed connection are dropped.
// "<control>.truncate", while it exists, holds "refuse <path>" or "exit <path>":
// the first ftruncate() of <path> fails with EIO, or the server process ends
// there, so the client loses its channel before the answer; it is removed too.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef ssize_t (*write_fn)(int, const void*, size_t);
typedef int (*open_fn)(const char*, int, ...);
typedef int (*ftruncate_fn)(int, off_t);

static write_fn real_write(void) {
  static write_fn fn;
  if (!fn) fn = (write_fn)dlsym(RTLD_NEXT, "write");
  return fn;
}

static open_fn real_open(void) {
  static open_fn fn;
  if (!fn) fn = (open_fn)dlsym(RTLD_NEXT, "open");
  return fn;
}

static ftruncate_fn real_ftruncate(void) {
  static ftruncate_fn fn;
  if (!fn) fn = (ftruncate_fn)dlsym(RTLD_NEXT, "ftruncate");
  return fn;
}

static char control[4096];

__attribute__((constructor)) static void read_control_name(void) {
  const char* name = getenv("KB_WRITE_FAULT");
  if (name && strlen(name) < sizeof control) strcpy(control, name);
}

// A control file's text, or 0 when there is none.
static int read_file_text(const char* name, char* text, size_t size) {
  int cfd = real_open()(name, O_RDONLY | O_CLOEXEC);
  if (cfd < 0) return 0;
  ssize_t n = read(cfd, text, size - 1);
  close(cfd);
  if (n <= 0) return 0;
  text[n] = '\0';
  text[strcspn(text, "\n")] = '\0';
  return 1;
}

static int read_control(char* text, size_t size) {
  return control[0] && read_file_text(control, text, size);
}

// Whether fd is open on path.
static int fd_is(int fd, const char* path) {
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t t = readlink(link, target, sizeof target - 1);
  if (t <= 0) return 0;
  target[t] = '\0';
  return strcmp(target, path) == 0;
}

static void note(const char* suffix, unsigned long long value) {
  char name[4200], text[32];
  snprintf(name, sizeof name, "%s.%s", control, suffix);
  int fd = real_open()(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  int n = snprintf(text, sizeof text, "%llu", value);
  (void)!real_write()(fd, text, (size_t)n);
  close(fd);
}

static void note_refused_at(unsigned long long from) {
  note("pid", (unsigned long long)getpid());
  note("refused", from);
}

static int answered_late;

static void delay_refusal(void) {
  char name[4200], text[64];
  snprintf(name, sizeof name, "%s.delay", control);
  if (!read_file_text(name, text, sizeof text)) return;
  answered_late = 1;
  signal(SIGPIPE, SIG_IGN);
  unsigned long long ms = strtoull(text, NULL, 10);
  struct timespec t = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// Whether this write is the one to refuse; consumes the control file if so.
static int refuse_write(int fd, size_t len) {
  char text[4200];
  if (len == 0 || !read_control(text, sizeof text)) return 0;
  char* rest = NULL;
  unsigned long long at = strtoull(text, &rest, 10);
  if (rest == text || *rest != ' ') return 0;
  const char* path = rest + 1;
  if (!fd_is(fd, path)) return 0;
  off_t pos = lseek(fd, 0, SEEK_CUR);
  if (pos < 0) return 0;
  unsigned long long from = (unsigned long long)pos;
  if (at < from || at >= from + len) return 0;
  if (unlink(control) != 0) return 0;
  note_refused_at(from);
  return 1;
}

// 1: refuse this ftruncate, 2: end the process in it, 0: carry it out.
static int truncate_fault(int fd) {
  char name[4200], text[4200];
  if (!control[0]) return 0;
  snprintf(name, sizeof name, "%s.truncate", control);
  if (!read_file_text(name, text, sizeof text)) return 0;
  int what = strncmp(text, "refuse ", 7) == 0 ? 1 : strncmp(text, "exit ", 5) == 0 ? 2 : 0;
  if (!what || !fd_is(fd, strchr(text, ' ') + 1)) return 0;
  return unlink(name) == 0 ? what : 0;
}

// Whether this opening is the one to refuse; consumes the control file if so.
static int refuse_open(const char* path, int flags) {
  char text[4200];
  if ((flags & O_ACCMODE) == O_RDONLY || !read_control(text, sizeof text)) return 0;
  if (strncmp(text, "open ", 5) != 0 || strcmp(text + 5, path) != 0) return 0;
  return unlink(control) == 0;
}

ssize_t write(int fd, const void* buf, size_t len) {
  int saved = errno;
  if (refuse_write(fd, len)) {
    delay_refusal();
    errno = EIO;
    return -1;
  }
  errno = saved;
  ssize_t n = real_write()(fd, buf, len);
  if (n < 0 && errno == EPIPE && answered_late) return (ssize_t)len;
  return n;
}

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  int saved = errno;
  if (path && refuse_open(path, flags)) {
    errno = EIO;
    return -1;
  }
  errno = saved;
  return real_open()(path, flags, mode);
}

int ftruncate(int fd, off_t length) {
  int saved = errno;
  switch (truncate_fault(fd)) {
    case 1:
      errno = EIO;
      return -1;
    case 2:
      _exit(1);
    default:
      break;
  }
  errno = saved;
  return real_ftruncate()(fd, length);
}
