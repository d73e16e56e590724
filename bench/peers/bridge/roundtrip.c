/* Times whole round trips of one program as a browser makes them: fork, exec, write the
 * request file to its standard input, read its standard output to the end, reap it.
 * Built static and small, so that what a child inherits before exec does not count in its
 * peak resident size (wait4 reports the larger of the two).
 *   roundtrip RUNS REQUEST_FILE PROGRAM [ARGS...]
 * prints: median_us mean_us peak_kb reply_bytes */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int compare(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  int runs = atoi(argv[1]);
  char request[8192];
  int fd = open(argv[2], O_RDONLY);
  ssize_t requestSize = fd < 0 ? -1 : read(fd, request, sizeof request);
  if (requestSize < 0 || runs <= 0) return 2;
  close(fd);
  double* micros = calloc((size_t)runs, sizeof *micros);
  long peak = 0;
  size_t replyBytes = 0;
  for (int i = 0; i < runs; ++i) {
    int in[2], out[2];
    if (pipe(in) || pipe(out)) return 1;
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]), close(in[1]), close(out[0]), close(out[1]);
      execv(argv[3], argv + 3);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    signal(SIGPIPE, SIG_IGN);
    if (write(in[1], request, (size_t)requestSize) < 0) { /* a host may refuse early */
    }
    close(in[1]);
    char buffer[65536];
    size_t got = 0;
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) got += (size_t)n;
    close(out[0]);
    int status = 0;
    struct rusage usage;
    wait4(pid, &status, 0, &usage);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      fprintf(stderr, "%s: exit status %d\n", argv[3], status);
      return 1;
    }
    micros[i] = (double)(t1.tv_sec - t0.tv_sec) * 1e6 + (double)(t1.tv_nsec - t0.tv_nsec) / 1e3;
    if (usage.ru_maxrss > peak) peak = usage.ru_maxrss;
    replyBytes = got;
  }
  double sum = 0;
  for (int i = 0; i < runs; ++i) sum += micros[i];
  qsort(micros, (size_t)runs, sizeof *micros, compare);
  printf("%.1f %.1f %ld %zu\n", micros[runs / 2], sum / runs, peak, replyBytes);
  return 0;
}
