/* A C client of the batch converter: velmora_c_convert [--jobs N] DSN [NAME...]
 * Converts the named reports, or every unconverted one when no name is given, two at once
 * (or N), and prints the summary, or the error of a run that could not be made. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "velmora/velmora.h"

int main(int argc, char** argv) {
  velmora_convert_summary summary = {-1, -1, -1, -1};
  int32_t rc, jobs = 2;
  if (argc > 2 && strcmp(argv[1], "--jobs") == 0) {
    jobs = (int32_t)strtol(argv[2], NULL, 10);
    argv += 2;
    argc -= 2;
  }
  if (argc < 2) {
    fprintf(stderr, "usage: %s [--jobs N] DSN [NAME...]\n", argv[0]);
    return 64;
  }
  rc = velmora_convert(argv[1], argc > 2 ? (const char* const*)(argv + 2) : NULL,
                       (int32_t)(argc - 2), jobs, &summary);
  if (rc != 0) {
    velmora_error_info info;
    velmora_get_error(&info);
    printf("error %d (%s): %s\n", (int)rc, info.source, info.description);
    return 1;
  }
  printf("converted %d, already converted %d, failed %d, skipped %d\n", (int)summary.converted,
         (int)summary.already_converted, (int)summary.failed, (int)summary.skipped);
  return 0;
}
