/* A stand-in for the office program, started by the tests exactly as an office is (the same
 * confinement through the same code): it tries what a document that took over its office
 * might try, and prints one line per attempt, "NAME allowed" or "NAME refused ERRNO".
 * Each argument is one attempt, "KIND:NAME:ARGUMENT":
 *   read:NAME:PATH      open a file for reading
 *   write:NAME:PATH     make (or truncate) a file and write to it
 *   connect:NAME:PATH   connect to the unix socket bound to PATH
 *   ptrace:NAME:        attach to a child of its own with ptrace
 *   signal:NAME:        signal its parent (signal 0: only whether it may)
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

static int Try(const char* kind, const char* path) {
  if (strcmp(kind, "read") == 0) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char byte;
    int r = read(fd, &byte, 1) < 0 ? errno : 0;
    close(fd);
    return r;
  }
  if (strcmp(kind, "write") == 0) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int r = write(fd, "x", 1) != 1 ? errno : 0;
    close(fd);
    return r;
  }
  if (strcmp(kind, "connect") == 0) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    int r = connect(fd, (struct sockaddr*)&address, sizeof address) != 0 ? errno : 0;
    close(fd);
    return r;
  }
  if (strcmp(kind, "ptrace") == 0) {
    pid_t child = fork();
    if (child < 0) return errno;
    if (child == 0) {
      pause();
      _exit(0);
    }
    int r = ptrace(PTRACE_ATTACH, child, 0, 0) != 0 ? errno : 0;
    kill(child, SIGKILL);
    waitpid(child, NULL, 0);
    return r;
  }
  if (strcmp(kind, "signal") == 0) return kill(getppid(), 0) != 0 ? errno : 0;
  return EINVAL;
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    char attempt[4096];
    strncpy(attempt, argv[i], sizeof attempt - 1);
    attempt[sizeof attempt - 1] = '\0';
    char* name = strchr(attempt, ':');
    if (!name) continue;
    *name++ = '\0';
    char* path = strchr(name, ':');
    if (!path) continue;
    *path++ = '\0';
    int error = Try(attempt, path);
    if (error == 0) {
      printf("%s allowed\n", name);
    } else {
      printf("%s refused %d\n", name, error);
    }
  }
  return 0;
}
