/* A C host of the watch: velmora_c_watch DSN STOP_FILE
 * Watches the store of DSN, looking at it every 0.1 s, until the file STOP_FILE is there;
 * prints each event as a line ("converted: NAME", "failed: NAME: MESSAGE", ...) as it comes,
 * then the summary, or the error of a watch that could not be made. */
#include <stdio.h>
#include <stdlib.h>

#include "velmora/velmora.h"

static int32_t Stop(void* user) {
  FILE* file = fopen((const char*)user, "r");
  if (!file) return 0;
  fclose(file);
  return 1;
}

static void Event(const velmora_watch_event* event, void* user) {
  static const char* const kinds[] = {"",        "converted", "already converted", "failed",
                                      "skipped", "held",      "store failing",     "store answers",
                                      "watching"};
  (void)user;
  if (event->kind < 1 || event->kind > 8) {
    printf("unknown event %d\n", (int)event->kind);
  } else if (event->message[0] != '\0') {
    printf("%s: %s: %s\n", kinds[event->kind], event->name, event->message);
  } else if (event->name[0] != '\0') {
    printf("%s: %s\n", kinds[event->kind], event->name);
  } else {
    printf("%s\n", kinds[event->kind]);
  }
  fflush(stdout);
}

int main(int argc, char** argv) {
  velmora_convert_summary summary = {-1, -1, -1, -1};
  int32_t rc;
  if (argc != 3) {
    fprintf(stderr, "usage: %s DSN STOP_FILE\n", argv[0]);
    return 64;
  }
  rc = velmora_watch(argv[1], 1, 0.1, Stop, Event, argv[2], &summary);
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
