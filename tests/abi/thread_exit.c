/* Threads that call the library and end. A thread keeps the scratch blocks of its calls for its
 * next calls and returns them to the heap when it ends: here each thread keeps some 30 MB (the
 * band and the factor of a 110 x 75 grid, which the grid's transpose then reuses), so 24 threads
 * in turn that did not return them would leave the process 700 MB larger. Every thread must also
 * get the bits that the main thread got. Win32 threads on Windows (the DLL under Wine), POSIX
 * threads elsewhere. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#if defined(_WIN32)
#  include <windows.h>
#else
#  include <pthread.h>
#  include <unistd.h>
#endif

#include "tavrel.h"

enum { kRow = 110, kCol = 75, kCells = kRow * kCol, kN = 40, kThreads = 24 };

static double raw[kCells], weight[kCells], a[kN * kN], b[kN];

struct outcome {
  int32_t rc, trc;
  double grad[kCells], tgrad[kCells], stat[5], tstat[5], x[kN], residual;
};

static struct outcome reference;
static int failures = 0;

static void check(int ok, const char *what) {
  if (!ok) {
    printf("FAILED: %s\n", what);
    ++failures;
  }
}

/* The calls of every thread: the grid (band 8250 x 226), its transpose (8250 x 151), a dense
 * system. NaN sentinels in the outputs, so that the comparison of bits sees what is left alone. */
static void make_calls(struct outcome *o) {
  char msg[TAVREL_L2G_MSG_SIZE];
  double t[kCells], tw[kCells];
  int i, j;
  memset(o, 0xff, sizeof *o);
  o->rc = TavrelL2G(kRow, kCol, 2, 3, 100.0, 0.1, 0.0, 0.0, 0.0, raw, weight, o->grad, o->stat, NULL, NULL, msg);
  for (i = 0; i < kRow; ++i)
    for (j = 0; j < kCol; ++j) {
      t[j * kRow + i] = raw[i * kCol + j];
      tw[j * kRow + i] = weight[i * kCol + j];
    }
  o->trc = TavrelL2G(kCol, kRow, 3, 2, 0.1, 100.0, 0.0, 0.0, 0.0, t, tw, o->tgrad, o->tstat, NULL, NULL, msg);
  o->residual = SolvEq(kN, a, b, o->x);
}

/* A thread's calls against the main thread's, bit for bit. */
static int same_calls(void) {
  struct outcome *o = malloc(sizeof *o);
  int same;
  if (o == NULL) return 0;
  make_calls(o);
  same = memcmp(o, &reference, sizeof *o) == 0;
  free(o);
  return same;
}

#if defined(_WIN32)
static DWORD WINAPI thread_main(LPVOID same) {
  *(int *)same = same_calls();
  return 0;
}

/* One thread that makes the calls and ends; 0 when it could not be started. */
static int run_thread(void) {
  int same = 0;
  HANDLE h = CreateThread(NULL, 0, thread_main, &same, 0, NULL);
  if (h == NULL) return 0;
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
  return same;
}

/* The committed private memory of the process, the sum over its address space. */
static double process_mb(void) {
  MEMORY_BASIC_INFORMATION m;
  const char *at = NULL;
  double sum = 0;
  while (VirtualQuery(at, &m, sizeof m) == sizeof m) {
    if (m.State == MEM_COMMIT && m.Type == MEM_PRIVATE) sum += (double)m.RegionSize;
    at = (const char *)m.BaseAddress + m.RegionSize;
  }
  return sum / 1048576.0;
}

static int under_valgrind(void) { return 0; }
#else
static void *thread_main(void *same) {
  *(int *)same = same_calls();
  return NULL;
}

static int run_thread(void) {
  int same = 0;
  pthread_t t;
  if (pthread_create(&t, NULL, thread_main, &same) != 0) return 0;
  pthread_join(t, NULL);
  return same;
}

/* The resident size of the process, or -1 where /proc has none. */
static double process_mb(void) {
  long pages = -1, resident = -1;
  FILE *f = fopen("/proc/self/statm", "r");
  if (f == NULL) return -1;
  if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
  fclose(f);
  return resident < 0 ? -1 : (double)resident * (double)sysconf(_SC_PAGESIZE) / 1048576.0;
}

/* valgrind is 50 times slower and keeps freed blocks aside for a while: there its own leak check
 * stands for the size of the process. */
static int under_valgrind(void) {
  const char *preload = getenv("LD_PRELOAD");
  return preload != NULL && strstr(preload, "vgpreload") != NULL;
}
#endif

int main(void) {
  const int threads = under_valgrind() ? 2 : kThreads;
  double before, after;
  int i, j, same = 1;
  for (i = 0; i < kRow; ++i)
    for (j = 0; j < kCol; ++j) {
      raw[i * kCol + j] = 0.0005 * exp(0.085 * i - 0.01 * j) * (1.0 + 0.05 * sin(7.0 * i + 3.0 * j));
      weight[i * kCol + j] = 1.0 / raw[i * kCol + j];
    }
  for (i = 0; i < kN; ++i) {
    for (j = 0; j < kN; ++j) a[i * kN + j] = i == j ? 2.0 * kN : sin(1.0 + i * kN + j);
    b[i] = cos(1.0 + i);
  }
  make_calls(&reference);
  check(reference.rc == 0 && reference.trc == 0 && reference.residual >= 0, "the calls succeed");

  /* Two threads first, so that the heap has the blocks of one thread at its peak. */
  for (i = 0; i < 2; ++i) same = same && run_thread();
  before = process_mb();
  for (i = 0; i < threads; ++i) same = same && run_thread();
  after = process_mb();
  check(same, "every thread gets the main thread's bits");
  printf("%d threads in turn: process %.1f MB before them, %.1f MB after\n", threads, before, after);
  if (before >= 0 && !under_valgrind()) check(after - before < 200.0, "threads return their blocks when they end");
  return failures == 0 ? 0 : 1;
}
