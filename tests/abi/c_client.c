/* A C client of the service: velmora_c_client DSN NAME
 * Converts report NAME, reads it again, then makes a few calls that must report their
 * failures; prints one line per call. */
#include <stdio.h>
#include <string.h>

#include "velmora/velmora.h"

static int report(const char* what, int32_t rc, char* result) {
  if (rc != 0) {
    velmora_error_info info;
    velmora_get_error(&info);
    printf("%s: error %d (%s): %s\n", what, (int)rc, info.source, info.description);
    return 1;
  }
  printf("%s: [%s]\n", what, result);
  velmora_free(result);
  return 0;
}

int main(int argc, char** argv) {
  velmora_process* process = NULL;
  char* result = NULL;
  char* type = NULL;
  int32_t size = -7;
  velmora_chunk_array doc = {NULL, 0};
  int32_t rc;

  if (argc != 3) {
    fprintf(stderr, "usage: %s DSN NAME\n", argv[0]);
    return 64;
  }
  rc = velmora_process_create(&process);
  if (rc != 0) return report("create", rc, NULL) + 1;

  /* Reads the stored document first: its chunks and size. */
  rc = velmora_eis_binary_read(process, argv[1], argv[2], &type, &size, &doc, &result);
  if (rc == 0) {
    int32_t total = 0, i;
    for (i = 0; i < doc.count; ++i) total += doc.elements[i].size;
    printf("read: type=%s size=%d chunks=%d total=%d\n", type ? type : "(null)", (int)size,
           (int)doc.count, (int)total);
  }
  report("binary-read", rc, result);

  rc = velmora_process_all(process, argv[1], argv[2], &result);
  report("process-all", rc, result);
  rc = velmora_process_all(process, argv[1], argv[2], &result);
  report("again", rc, result);
  rc = velmora_eis_binary_read(process, argv[1], argv[2], &type, &size, &doc, &result);
  report("binary-read", rc, result);
  rc = velmora_delete_doc(process, "a/b", &result);
  report("delete-doc", rc, result);
  rc = velmora_process_all(process, "Language=ENG;language=CHT", argv[2], &result);
  report("bad-dsn", rc, result);
  velmora_clear_error();
  printf("cleared: %d\n", (int)velmora_get_error(NULL));

  velmora_chunk_array_free(&doc);
  velmora_free(type);
  velmora_process_release(process);
  return 0;
}
