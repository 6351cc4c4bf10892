// Preloaded into a server (LD_PRELOAD) to stand for a machine without a library: every dlopen of
// a file whose name holds PELCRO_HIDDEN_LIBRARY fails as the loader fails for a file that is not
// there, and dlerror says so in the loader's words. Every other dlopen is the system's.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef void* (*open_function)(const char*, int);
typedef char* (*error_function)(void);

static __thread char failure[4096];
static __thread int failed;

void* dlopen(const char* file, int mode) {
  static open_function real_open;
  if (real_open == NULL) real_open = (open_function)dlsym(RTLD_NEXT, "dlopen");
  const char* hidden = getenv("PELCRO_HIDDEN_LIBRARY");
  if (file != NULL && hidden != NULL && hidden[0] != '\0' && strstr(file, hidden) != NULL) {
    snprintf(failure, sizeof failure,
             "%s: cannot open shared object file: No such file or directory", file);
    failed = 1;
    return NULL;
  }
  return real_open(file, mode);
}

char* dlerror(void) {
  static error_function real_error;
  if (real_error == NULL) real_error = (error_function)dlsym(RTLD_NEXT, "dlerror");
  if (failed) {
    failed = 0;
    return failure;
  }
  return real_error();
}
