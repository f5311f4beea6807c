/* Starts the broker and returns as soon as it answers GET /health, then kills it: the time
 * from exec to the first answer, which is what a caller waiting for the broker sees.
 * Usage: serve_until_health BINARY PORT DATA_DIR   (HOME as the caller set it) */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* 1 when GET /health on the port got a 200 answer, 0 when nothing answered yet. */
static int health_answers(unsigned short port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  struct sockaddr_in addr = {.sin_family = AF_INET, .sin_port = htons(port)};
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int ok = 0;
  if (connect(fd, (struct sockaddr*)&addr, sizeof addr) == 0) {
    static const char req[] = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    char buf[512];
    if (write(fd, req, sizeof req - 1) == (ssize_t)(sizeof req - 1)) {
      ssize_t n = read(fd, buf, sizeof buf - 1);
      ok = n > 12 && memcmp(buf, "HTTP/1.1 200", 12) == 0;
    }
  }
  close(fd);
  return ok;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: serve_until_health BINARY PORT DATA_DIR\n");
    return 2;
  }
  const unsigned short port = (unsigned short)atoi(argv[2]);
  pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(argv[1], argv[1], "serve", "--port", argv[2], "--data-dir", argv[3], (char*)NULL);
    _exit(127);
  }
  const struct timespec pause = {0, 200 * 1000};
  int status = 1;
  for (int tries = 0; tries < 50000; ++tries) {
    if (health_answers(port)) {
      status = 0;
      break;
    }
    if (waitpid(pid, NULL, WNOHANG) == pid) return 1;
    nanosleep(&pause, NULL);
  }
  kill(pid, SIGKILL);
  waitpid(pid, NULL, 0);
  return status;
}
