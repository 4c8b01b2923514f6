/* A host serving many installations: velmora_c_many_stores FOLDER COUNT
 * Converts the reports "done" and "empty" of each SQLite store FOLDER/store-I.db (I from 0 to
 * COUNT-1), one store after the other in this one process, and counts the process's open
 * descriptors after the first tenth of the stores and after the last: a line
 * "stores COUNT, descriptors A then B", or the first call or summary that went wrong. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>

#include "velmora/velmora.h"

static int Descriptors(void) {
  int count = 0;
  DIR* folder = opendir("/proc/self/fd");
  if (!folder) return -1;
  while (readdir(folder)) ++count;
  closedir(folder);
  return count;
}

int main(int argc, char** argv) {
  static const char* const names[] = {"done", "empty"};
  int count, i, early = -1;
  char dsn[4096];
  if (argc != 3) {
    fprintf(stderr, "usage: %s FOLDER COUNT\n", argv[0]);
    return 64;
  }
  count = atoi(argv[2]);
  for (i = 0; i < count; ++i) {
    velmora_convert_summary summary = {-1, -1, -1, -1};
    int32_t rc;
    snprintf(dsn, sizeof dsn, "ConnectString={Driver=SQLite3;Database=%s/store-%d.db};Language=ENG",
             argv[1], i);
    rc = velmora_convert(dsn, names, 2, 1, &summary);
    if (rc != 0) {
      velmora_error_info info;
      velmora_get_error(&info);
      printf("store %d: error %d (%s): %s\n", i, (int)rc, info.source, info.description);
      return 1;
    }
    /* "done" is converted already, "empty" has no document and fails. */
    if (summary.converted != 0 || summary.already_converted != 1 || summary.failed != 1 ||
        summary.skipped != 0) {
      printf("store %d: converted %d, already converted %d, failed %d, skipped %d\n", i,
             (int)summary.converted, (int)summary.already_converted, (int)summary.failed,
             (int)summary.skipped);
      return 1;
    }
    if (i + 1 == count / 10) early = Descriptors();
  }
  printf("stores %d, descriptors %d then %d\n", count, early, Descriptors());
  return 0;
}
