/* What the battery programs share: loading a library by name as a host does, numbers that are the
 * same bits on every platform, and printing every output as its exact bits. The inputs come from
 * integer arithmetic and IEEE basic operations alone, never from the C runtime's mathematics. */
#ifndef TAVREL_TESTS_ABI_BATTERY_IO_H
#define TAVREL_TESTS_ABI_BATTERY_IO_H

#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

/* Loads the library from path and finds the count names into found; 0 when one is missing. A
 * function pointer is later taken from found through memcpy, as ISO C has no cast from an object
 * pointer to it. */
static int load_names(const char *path, const char *const *names, int count, void **found) {
  int k;
#if defined(_WIN32)
  HMODULE library = LoadLibraryA(path);
  if (library == NULL) {
    fprintf(stderr, "LoadLibrary(\"%s\") failed: error %lu\n", path, (unsigned long)GetLastError());
    return 0;
  }
  for (k = 0; k < count; ++k) {
    FARPROC address = GetProcAddress(library, names[k]);
    memcpy(&found[k], &address, sizeof found[k]);
  }
#else
  void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "dlopen(\"%s\") failed: %s\n", path, dlerror());
    return 0;
  }
  for (k = 0; k < count; ++k) found[k] = dlsym(library, names[k]);
#endif
  for (k = 0; k < count; ++k) {
    if (found[k] == NULL) {
      fprintf(stderr, "%s does not export %s\n", path, names[k]);
      return 0;
    }
  }
  return 1;
}

/* Standard output fully buffered, and binary on Windows (a line ends in "\n" alone, as on Linux;
 * unbuffered, Windows would write each line apart). */
static void buffer_output(void) {
  static char buffer[1 << 16];
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

/* A linear congruential sequence: the same numbers on every platform. */
static uint32_t next(uint32_t *state) {
  *state = *state * 1664525u + 1013904223u;
  return *state;
}

/* A double in [0, 1) from the top 24 bits, exactly. */
static double unit(uint32_t *state) { return (double)(next(state) >> 8) / 16777216.0; }

/* A NaN prints as "nan": its sign and payload are the processor's, not a result (battery.c). */
static void put_bits(double v) {
  uint64_t bits;
  if (v != v) {
    printf(" nan");
    return;
  }
  memcpy(&bits, &v, sizeof bits);
  printf(" %016" PRIx64, bits);
}

static void put_values(const char *label, const double *v, int32_t n) {
  int32_t i;
  printf("%s", label);
  for (i = 0; i < n; ++i) put_bits(v[i]);
  printf("\n");
}

/* Every byte of a message buffer, those after the terminator included: printable ASCII as it
 * stands, the backslash and anything else as \xNN. */
static void put_text(const char *label, const char *msg, size_t size) {
  size_t i;
  printf("%s ", label);
  for (i = 0; i < size; ++i) {
    const unsigned char c = (unsigned char)msg[i];
    if (c >= 0x20 && c < 0x7f && c != '\\')
      putchar(c);
    else
      printf("\\x%02x", c);
  }
  printf("\n");
}

/* Output arrays start as this (message buffers as '#'), so that what a call leaves untouched shows. */
static void prefill(double *v, int32_t n) {
  int32_t i;
  for (i = 0; i < n; ++i) v[i] = -12345.0;
}

#endif /* TAVREL_TESTS_ABI_BATTERY_IO_H */
