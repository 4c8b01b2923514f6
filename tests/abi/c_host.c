/* A host of the C interface, as servers run it, for the abi suite:
 *
 *   velmora_c_host fork DSN FIRST SECOND THIRD
 *     Converts FIRST, then forks, as a pre-forking server does: the child converts SECOND
 *     (nothing when SECOND is "-") and exits through exit(); the parent waits for it, tells
 *     whether its own offices are still the ones it had, and converts THIRD.
 *   velmora_c_host no-threads DSN FIRST NAME...
 *     Converts FIRST, then the NAMEs with jobs 1000000 while the address space leaves room for
 *     a few threads only, then the NAMEs again with room.
 *
 * Prints one line per call ("ROLE: converted N, already converted N, failed N, skipped N" or
 * "ROLE: error N (SOURCE): TEXT") and the lines named above; a child that is still working
 * after a minute ends by SIGALRM, which its parent reports. */
#define _GNU_SOURCE
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "velmora/velmora.h"

static int convert(const char* role, const char* dsn, const char* const* names, int count,
                   int32_t jobs) {
  velmora_convert_summary summary = {-1, -1, -1, -1};
  const int32_t rc = velmora_convert(dsn, names, (int32_t)count, jobs, &summary);
  if (rc != 0) {
    velmora_error_info info;
    velmora_get_error(&info);
    printf("%s: error %d (%s): %s\n", role, (int)rc, info.source, info.description);
  } else {
    printf("%s: converted %d, already converted %d, failed %d, skipped %d\n", role,
           (int)summary.converted, (int)summary.already_converted, (int)summary.failed,
           (int)summary.skipped);
  }
  fflush(stdout);
  return rc;
}

/* The pids of this process's children that run the office, sorted, into pids (at most max);
 * returns how many. */
static int office_children(pid_t* pids, int max) {
  int count = 0;
  DIR* proc = opendir("/proc");
  struct dirent* entry;
  if (!proc) return 0;
  while ((entry = readdir(proc)) != NULL && count < max) {
    char path[64], stat[512];
    FILE* file;
    size_t n;
    char* name_end;
    int parent = 0;
    const long pid = strtol(entry->d_name, &name_end, 10);
    if (*name_end != '\0' || pid <= 0) continue;
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    file = fopen(path, "r");
    if (!file) continue;
    n = fread(stat, 1, sizeof stat - 1, file);
    fclose(file);
    stat[n] = '\0';
    /* "PID (COMM) STATE PPID ...": the name may hold spaces, its last ')' ends it. */
    name_end = strrchr(stat, ')');
    if (!name_end || strstr(stat, "(soffice.bin)") == NULL) continue;
    if (sscanf(name_end + 1, " %*c %d", &parent) == 1 && parent == (int)getpid()) {
      int i = count++;
      while (i > 0 && pids[i - 1] > (pid_t)pid) {
        pids[i] = pids[i - 1];
        --i;
      }
      pids[i] = (pid_t)pid;
    }
  }
  closedir(proc);
  return count;
}

/* The process that started the program; a child of its fork is another. */
static pid_t started_as;

/* Last of the child's exit handlers but the sanitizer's: the library's and the office
 * runtime's have run (registered later, they run earlier). A leak check in the child of a
 * process with threads cannot see what those threads held, since they are not in the child:
 * the child ends before it. */
static void end_child(void) {
  if (getpid() != started_as) _exit(0);
}

static int run_fork(const char* dsn, const char* first, const char* second, const char* third) {
  pid_t before[64], after[64];
  int had, has, status = 0;
  pid_t child;
  convert("parent", dsn, &first, 1, 1);
  had = office_children(before, 64);
  child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    alarm(60);
    if (strcmp(second, "-") != 0) convert("child", dsn, &second, 1, 1);
    exit(0);
  }
  while (waitpid(child, &status, 0) < 0) {
  }
  if (WIFSIGNALED(status)) {
    printf("child: ended by signal %d\n", WTERMSIG(status));
  } else {
    printf("child: exit %d\n", WEXITSTATUS(status));
  }
  has = office_children(after, 64);
  printf("parent: offices kept: %s\n",
         had > 0 && had == has && memcmp(before, after, (size_t)had * sizeof *before) == 0 ? "yes"
                                                                                           : "no");
  convert("parent", dsn, &third, 1, 1);
  return 0;
}

/* The address space in use now, in bytes. */
static unsigned long long address_space(void) {
  char line[256];
  unsigned long long kb = 0;
  FILE* status = fopen("/proc/self/status", "r");
  if (!status) return 0;
  while (fgets(line, sizeof line, status)) {
    if (sscanf(line, "VmSize: %llu kB", &kb) == 1) break;
  }
  fclose(status);
  return kb * 1024;
}

static int run_no_threads(const char* dsn, const char* first, const char* const* names, int count) {
  struct rlimit before, tight;
  convert("first", dsn, &first, 1, 1);
  if (getrlimit(RLIMIT_AS, &before) != 0) return 1;
  /* Room for a few thread stacks (8 MiB each by default) beyond what is mapped now. */
  tight = before;
  tight.rlim_cur = address_space() + 40ull * 1024 * 1024;
  if (setrlimit(RLIMIT_AS, &tight) != 0) return 1;
  convert("tight", dsn, names, count, 1000000);
  if (setrlimit(RLIMIT_AS, &before) != 0) return 1;
  convert("room", dsn, names, count, 1000000);
  return 0;
}

int main(int argc, char** argv) {
  started_as = getpid();
  atexit(end_child);
  if (argc == 6 && strcmp(argv[1], "fork") == 0) {
    return run_fork(argv[2], argv[3], argv[4], argv[5]);
  }
  if (argc >= 5 && strcmp(argv[1], "no-threads") == 0) {
    return run_no_threads(argv[2], argv[3], (const char* const*)(argv + 4), argc - 4);
  }
  fprintf(stderr,
          "usage: %s fork DSN FIRST SECOND THIRD\n"
          "       %s no-threads DSN FIRST NAME...\n",
          argv[0], argv[0]);
  return 64;
}
