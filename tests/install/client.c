/* A C program built against an installed Velmora: install_c_client DSN NAME
 * Converts report NAME and prints the result text. */
#include <stdio.h>
#include <velmora/velmora.h>

int main(int argc, char** argv) {
  velmora_process* process = NULL;
  char* result = NULL;
  int32_t rc;
  if (argc != 3) {
    fprintf(stderr, "usage: %s DSN NAME\n", argv[0]);
    return 64;
  }
  rc = velmora_process_create(&process);
  if (rc == 0) rc = velmora_process_all(process, argv[1], argv[2], &result);
  if (rc != 0) {
    velmora_error_info info;
    velmora_get_error(&info);
    printf("error %d: %s\n", (int)rc, info.description);
    velmora_process_release(process);
    return 2;
  }
  printf("process-all: [%s]\n", result);
  velmora_free(result);
  velmora_process_release(process);
  return 0;
}
