/* The floor of a FastCGI responder: the least a program answering through
 * libfcgi does for a page, so that bench/run can set the gallery's FastCGI
 * rate beside what the FastCGI path itself allows.
 *
 * Started by lighttpd's mod_fastcgi (bin-path) with the listening socket
 * as standard input, as the gallery is. It reads the file FLOOR_PAGE once,
 * then, in one process per CPU (the gallery's default number of workers),
 * answers every request with that file's bytes after a Content-Type and a
 * Content-Length header: no settings, no folder, no page to build, the
 * same libfcgi calls per request as any responder (FCGX_Accept_r, the
 * writes, FCGX_Finish_r). The extra processes end with the first, which
 * lighttpd stops with SIGTERM.
 *
 *     cc -O2 -o fastcgi_floor bench/fastcgi_floor.c -lfcgi
 */
#include <fcgiapp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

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
    FCGX_PutStr(page, (int)size, request.out);
    FCGX_Finish_r(&request);
  }
  return 0;
}
