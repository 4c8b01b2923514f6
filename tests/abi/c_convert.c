/* A C client of the batch converter: velmora_c_convert [--jobs N] [--each] DSN [NAME...]
 * Converts the named reports, or every unconverted one when no name is given, two at once
 * (or N), and prints the summary, or the error of a run that could not be made. With
 * --each, through velmora_convert_each: first a line for each report as the callback is
 * told of it ("OUTCOME NAME: MESSAGE"), and a line "overlap" should a call come while
 * another one lasts. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "velmora/velmora.h"

/* What the callback keeps: only it touches it, one call at a time. */
struct told {
  int calls;
  int inside;
};

static void on_report(void* user, const char* name, int32_t outcome, const char* message) {
  static const char* const words[] = {"converted", "already-converted", "failed", "skipped"};
  struct told* told = (struct told*)user;
  if (told->inside++ != 0) printf("overlap\n");
  ++told->calls;
  printf("%s %s: %s\n", outcome >= 0 && outcome <= 3 ? words[outcome] : "unknown", name, message);
  fflush(stdout);
  --told->inside;
}

int main(int argc, char** argv) {
  velmora_convert_summary summary = {-1, -1, -1, -1};
  struct told told = {0, 0};
  int32_t rc, jobs = 2;
  int each = 0;
  if (argc > 2 && strcmp(argv[1], "--jobs") == 0) {
    jobs = (int32_t)strtol(argv[2], NULL, 10);
    argv += 2;
    argc -= 2;
  }
  if (argc > 1 && strcmp(argv[1], "--each") == 0) {
    each = 1;
    ++argv;
    --argc;
  }
  if (argc < 2) {
    fprintf(stderr, "usage: %s [--jobs N] [--each] DSN [NAME...]\n", argv[0]);
    return 64;
  }
  if (each) {
    rc = velmora_convert_each(argv[1], argc > 2 ? (const char* const*)(argv + 2) : NULL,
                              (int32_t)(argc - 2), jobs, on_report, &told, &summary);
  } else {
    rc = velmora_convert(argv[1], argc > 2 ? (const char* const*)(argv + 2) : NULL,
                         (int32_t)(argc - 2), jobs, &summary);
  }
  if (rc != 0) {
    velmora_error_info info;
    velmora_get_error(&info);
    printf("error %d (%s): %s\n", (int)rc, info.source, info.description);
    return 1;
  }
  if (each && told.calls != summary.converted + summary.already_converted + summary.failed +
                                summary.skipped) {
    printf("told %d reports\n", told.calls);
  }
  printf("converted %d, already converted %d, failed %d, skipped %d\n", (int)summary.converted,
         (int)summary.already_converted, (int)summary.failed, (int)summary.skipped);
  return 0;
}
