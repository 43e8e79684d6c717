/* The floor of a FastCGI responder: the least a program answering through
 * libfcgi does for a page, so that bench/run can set the gallery's FastCGI
 * rate beside what the FastCGI path itself allows.
 *
 * Started by lighttpd's mod_fastcgi (bin-path) with the listening socket
 * as standard input, as the gallery is. It reads the file FLOOR_PAGE once,
 * then, in one process per CPU (the gallery's default number of workers),
 * answers every request with that file's bytes after a Content-Type and a
 * Content-Length header: no settings, no folder, no page to build. It
 * writes as the gallery's workers write (app/fastcgi_request_io.cpp): the
 * header block through libfcgi's stream, which FCGX_FFlush sends as one
 * record, then the body in FCGI_STDOUT records of up to 65528 bytes of its
 * own, up to 64 of them to a writev on the request's connection, and
 * FCGX_Finish_r for the stream's end; a body under 8 KB goes through
 * libfcgi's stream as well. When a write of its own fails, FCGX_Free
 * closes the connection instead, with nothing more written. libfcgi alone would send the body in records
 * of its 8 KB buffer, a write each, and the web server pays per record.
 * The extra processes end with the first, which lighttpd stops with
 * SIGTERM.
 *
 *     cc -O2 -o fastcgi_floor bench/fastcgi_floor.c -lfcgi
 */
#include <errno.h>
#include <fcgiapp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/uio.h>
#include <unistd.h>

enum { kRecordMost = 65528, kOwnRecordsFrom = 8192, kRecordsPerWrite = 64 };

/* `size` bytes from `bytes` as FCGI_STDOUT records of request `id` on
 * `fd`, unpadded, up to kRecordsPerWrite records to a writev; 0, or -1
 * when the connection failed. */
static int write_stdout_records(int fd, int id, const char *bytes, long size) {
  while (size > 0) {
    unsigned char headers[kRecordsPerWrite][8];
    struct iovec pieces[2 * kRecordsPerWrite];
    int count = 0;
    long taken = 0;
    while (count < kRecordsPerWrite && taken < size) {
      const long length = size - taken < kRecordMost ? size - taken : kRecordMost;
      unsigned char *h = headers[count];
      h[0] = 1;  /* FCGI_VERSION_1 */
      h[1] = 6;  /* FCGI_STDOUT */
      h[2] = (unsigned char)(id >> 8);
      h[3] = (unsigned char)id;
      h[4] = (unsigned char)(length >> 8);
      h[5] = (unsigned char)length;
      h[6] = 0;
      h[7] = 0;
      pieces[2 * count].iov_base = h;
      pieces[2 * count].iov_len = 8;
      pieces[2 * count + 1].iov_base = (char *)bytes + taken;
      pieces[2 * count + 1].iov_len = (size_t)length;
      taken += length;
      count++;
    }
    struct iovec *next = pieces;
    int left = 2 * count;
    while (left > 0) {
      ssize_t written = writev(fd, next, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return -1;
      while (left > 0 && (size_t)written >= next->iov_len) {
        written -= (ssize_t)next->iov_len;
        next++;
        left--;
      }
      if (left > 0) {
        next->iov_base = (char *)next->iov_base + written;
        next->iov_len -= (size_t)written;
      }
    }
    bytes += taken;
    size -= taken;
  }
  return 0;
}

/* As the gallery's workers do: 0, or -1 when a write of its own failed,
 * after which nothing more may be written on the connection (it may end
 * within a record). A failure of libfcgi's own writes is libfcgi's to
 * handle: FCGX_Finish_r then closes the connection. */
static int put_body(FCGX_Request *request, const char *page, long size) {
  if (size < kOwnRecordsFrom) {
    FCGX_PutStr(page, (int)size, request->out);
    return 0;
  }
  if (FCGX_FFlush(request->out) != 0) return 0;
  return write_stdout_records(request->ipcFd, request->requestId, page, size);
}

static char *read_page(const char *path, long *size) {
  FILE *f = fopen(path, "rb");
  if (f == NULL || fseek(f, 0, SEEK_END) != 0 || (*size = ftell(f)) < 0 ||
      fseek(f, 0, SEEK_SET) != 0) {
    return NULL;
  }
  char *page = malloc(*size > 0 ? (size_t)*size : 1);
  if (page == NULL || fread(page, 1, (size_t)*size, f) != (size_t)*size) return NULL;
  fclose(f);
  return page;
}

int main(void) {
  const char *path = getenv("FLOOR_PAGE");
  long size = 0;
  char *page = path != NULL ? read_page(path, &size) : NULL;
  if (page == NULL) {
    fprintf(stderr, "fastcgi_floor: FLOOR_PAGE names no readable file\n");
    return 1;
  }
  char header[128];
  const int header_size = snprintf(header, sizeof header,
                                   "Content-Type: text/html\r\nContent-Length: %ld\r\n\r\n",
                                   size);
  if (FCGX_Init() != 0) return 1;
  const pid_t first = getpid();
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  for (long i = 1; i < cpus; i++) {
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
      /* Ends with the first process, which is the one lighttpd knows. */
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != first) return 0;
      break;
    }
  }
  FCGX_Request request;
  if (FCGX_InitRequest(&request, 0, 0) != 0) return 1;
  while (FCGX_Accept_r(&request) >= 0) {
    FCGX_PutStr(header, header_size, request.out);
    if (put_body(&request, page, size) != 0) {
      FCGX_Free(&request, 1);
    } else {
      FCGX_Finish_r(&request);
    }
  }
  return 0;
}
