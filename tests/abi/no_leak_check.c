/* Linked into the C programs of the abi suite in the sanitizer build only. LeakSanitizer's
 * check at the exit of a program that hosted the office runtime now and then fails in the
 * sanitizer itself ("Tracer caught signal 11" while it stops the threads that the runtime's
 * bridges are ending), which fails the program whatever it leaked. These programs are checked
 * for memory errors by AddressSanitizer as before; the same library paths are checked for
 * leaks by the suites that run them in process. */
const char* __asan_default_options(void);
const char* __lsan_default_options(void);

const char* __asan_default_options(void) {
  return "detect_leaks=0";
}

const char* __lsan_default_options(void) {
  return "detect_leaks=0";
}
