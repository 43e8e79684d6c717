/* proc_timer: starts programs the way a web server starts a CGI program and
 * reports what each run cost the machine.
 *
 *   proc_timer MIN_ROUNDS MAX_ROUNDS MIN_SECONDS CASE [; CASE ...]
 *   CASE: NAME [VAR=VALUE ...] /absolute/program [ARG ...]
 *
 * Every case runs once per round, in a different order each round, so that
 * a slow patch of a shared machine falls on all cases alike. Rounds go on
 * until at least MIN_ROUNDS ran and MIN_SECONDS passed, or MAX_ROUNDS ran.
 * Three unrecorded rounds come first, to warm the page and dentry caches.
 *
 * A run: posix_spawn with exactly the given variables as the environment,
 * standard input from /dev/null, standard output into a pipe that is read to
 * the end (as the web server reads it); then wait4 for the exit status and
 * the child's resource use. Wall time runs from before the spawn to after
 * the wait. One line per case on standard output:
 *
 *   NAME runs=N wall_ms=MEDIAN cpu_ms=MEDIAN user_ms=MEDIAN sys_ms=MEDIAN
 *        maxrss_kb=MAX out_bytes=N
 *
 * A run that writes a different byte count than the first, or that does
 * not exit with status 0, stops the timer with status 1: the figures would
 * not be of the same work.
 *
 * ru_maxrss of a child is at least the size of the process it was spawned
 * from (the kernel carries the high-water mark across exec): this program
 * keeps itself small and reports its own peak with the label "timer", the
 * most a child can have taken over from it. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kMaxCases = 32, kWarmRounds = 3 };

struct Case {
  const char* name;
  char** env; /* null-terminated, points into argv */
  char** argv;
  double* wall;
  double* user;
  double* sys;
  double* cpu;
  long maxrss_kb;
  long out_bytes;
  int runs;
};

static double Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static double Ms(struct timeval tv) {
  return (double)tv.tv_sec * 1e3 + (double)tv.tv_usec / 1e3;
}

static int CompareDoubles(const void* a, const void* b) {
  const double x = *(const double*)a;
  const double y = *(const double*)b;
  return (x > y) - (x < y);
}

static double Median(double* values, int n) {
  qsort(values, (size_t)n, sizeof *values, CompareDoubles);
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

static void Fail(const char* what) {
  perror(what);
  exit(2);
}

/* One run of `c`; records it unless `record` is 0. */
static void RunOnce(struct Case* c, int record) {
  static char buffer[65536];
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) Fail("pipe2");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);

  const double start = Now();
  pid_t pid;
  int err = posix_spawn(&pid, c->argv[0], &actions, NULL, c->argv, c->env);
  if (err != 0) {
    errno = err;
    Fail(c->argv[0]);
  }
  close(out[1]);
  long bytes = 0;
  for (;;) {
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes += n;
  }
  int status;
  struct rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) Fail("wait4");
  }
  const double end = Now();
  close(out[0]);
  posix_spawn_file_actions_destroy(&actions);

  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "%s: did not exit with status 0\n", c->name);
    exit(1);
  }
  if (c->out_bytes < 0) c->out_bytes = bytes;
  if (bytes != c->out_bytes) {
    fprintf(stderr, "%s: wrote %ld bytes, before %ld\n", c->name, bytes,
            c->out_bytes);
    exit(1);
  }
  if (!record) return;
  const int i = c->runs++;
  c->wall[i] = (end - start) * 1e3;
  c->user[i] = Ms(usage.ru_utime);
  c->sys[i] = Ms(usage.ru_stime);
  c->cpu[i] = c->user[i] + c->sys[i];
  if (usage.ru_maxrss > c->maxrss_kb) c->maxrss_kb = usage.ru_maxrss;
}

int main(int argc, char** argv) {
  if (argc < 6) {
    fprintf(stderr,
            "usage: %s MIN_ROUNDS MAX_ROUNDS MIN_SECONDS NAME [VAR=VALUE ...] "
            "PROGRAM [ARG ...] [; NAME ...]\n",
            argv[0]);
    return 2;
  }
  const int min_rounds = atoi(argv[1]);
  const int max_rounds = atoi(argv[2]);
  const double min_seconds = atof(argv[3]);
  if (min_rounds < 1 || max_rounds < min_rounds) {
    fprintf(stderr, "bad round counts\n");
    return 2;
  }

  /* Cut the rest of the arguments into cases at the ";" words. The
   * environment and argument lists each end with a null pointer, which the
   * ";" word (or the final null) becomes. The program sits between the two
   * and so needs its own word before the environment's null: the words are
   * shifted down by one to make room. */
  static struct Case cases[kMaxCases];
  int count = 0;
  int i = 4;
  while (i < argc) {
    if (count == kMaxCases) {
      fprintf(stderr, "too many cases\n");
      return 2;
    }
    struct Case* c = &cases[count++];
    c->name = argv[i++];
    const int env_start = i;
    while (i < argc && strchr(argv[i], '=') != NULL) ++i;
    if (i >= argc || strcmp(argv[i], ";") == 0) {
      fprintf(stderr, "%s: no program\n", c->name);
      return 2;
    }
    /* argv[env_start - 1] held the name, which is saved: the variables move
     * there, leaving argv[i - 1] free for the null that ends them. */
    memmove(&argv[env_start - 1], &argv[env_start],
            (size_t)(i - env_start) * sizeof *argv);
    argv[i - 1] = NULL;
    c->env = &argv[env_start - 1];
    c->argv = &argv[i];
    while (i < argc && strcmp(argv[i], ";") != 0) ++i;
    if (i < argc) argv[i++] = NULL;
    c->out_bytes = -1;
    c->wall = malloc(sizeof(double) * (size_t)max_rounds);
    c->user = malloc(sizeof(double) * (size_t)max_rounds);
    c->sys = malloc(sizeof(double) * (size_t)max_rounds);
    c->cpu = malloc(sizeof(double) * (size_t)max_rounds);
    if (!c->wall || !c->user || !c->sys || !c->cpu) Fail("malloc");
  }

  for (int round = 0; round < kWarmRounds; ++round) {
    for (int k = 0; k < count; ++k) RunOnce(&cases[k], 0);
  }
  const double start = Now();
  int rounds = 0;
  while (rounds < max_rounds &&
         (rounds < min_rounds || Now() - start < min_seconds)) {
    for (int k = 0; k < count; ++k) RunOnce(&cases[(k + rounds) % count], 1);
    ++rounds;
  }

  for (int k = 0; k < count; ++k) {
    struct Case* c = &cases[k];
    printf("%s runs=%d wall_ms=%.4f cpu_ms=%.4f user_ms=%.4f sys_ms=%.4f "
           "maxrss_kb=%ld out_bytes=%ld\n",
           c->name, c->runs, Median(c->wall, c->runs), Median(c->cpu, c->runs),
           Median(c->user, c->runs), Median(c->sys, c->runs), c->maxrss_kb,
           c->out_bytes);
  }
  /* The timer's own high-water mark, which every child starts from. Not
   * ru_maxrss: that also holds the peak of whatever started the timer. */
  long hwm_kb = -1;
  FILE* status = fopen("/proc/self/status", "r");
  if (status != NULL) {
    char line[256];
    while (fgets(line, sizeof line, status) != NULL) {
      if (sscanf(line, "VmHWM: %ld", &hwm_kb) == 1) break;
    }
    fclose(status);
  }
  printf("timer maxrss_kb=%ld\n", hwm_kb);
  return 0;
}
