/* The floor of start-up recovery: 8 threads read what rebuilding the channels must read,
 * nothing more: every channel directory's listing, the first 33 bytes (signature and IHDR) of
 * every PNG with its size and modification time, and every sidecar whole.
 * Usage: recovery_floor DATA_DIR */
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { THREADS = 8, MAX_CHANNELS = 4096 };

static int root_fd;
static char* channels[MAX_CHANNELS];
static int channel_count;
static atomic_int next_channel;
static atomic_long bytes_read;

static void read_channel(const char* name) {
  int fd = openat(root_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  if (dir == NULL) {
    close(fd);
    return;
  }
  char buf[65536];
  long total = 0;
  struct dirent* e;
  while ((e = readdir(dir)) != NULL) {
    const size_t len = strlen(e->d_name);
    const int png = len > 4 && strcmp(e->d_name + len - 4, ".png") == 0;
    const int json = len > 5 && strcmp(e->d_name + len - 5, ".json") == 0;
    if (!png && !json) continue;
    int f = openat(fd, e->d_name, O_RDONLY | O_CLOEXEC);
    if (f < 0) continue;
    if (png) {
      struct stat st;
      if (fstat(f, &st) == 0) total += st.st_size > 0;
      total += read(f, buf, 33);
    } else {
      ssize_t n;
      while ((n = read(f, buf, sizeof buf)) > 0) total += n;
    }
    close(f);
  }
  closedir(dir);
  atomic_fetch_add(&bytes_read, total);
}

static void* worker(void* unused) {
  (void)unused;
  for (int i = atomic_fetch_add(&next_channel, 1); i < channel_count; i = atomic_fetch_add(&next_channel, 1))
    read_channel(channels[i]);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: recovery_floor DATA_DIR\n");
    return 2;
  }
  root_fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* root = root_fd < 0 ? NULL : fdopendir(dup(root_fd));
  if (root == NULL) return 1;
  struct dirent* e;
  while ((e = readdir(root)) != NULL && channel_count < MAX_CHANNELS)
    if (e->d_type == DT_DIR && e->d_name[0] != '.') channels[channel_count++] = strdup(e->d_name);
  closedir(root);
  pthread_t threads[THREADS];
  for (int t = 0; t < THREADS; ++t) pthread_create(&threads[t], NULL, worker, NULL);
  for (int t = 0; t < THREADS; ++t) pthread_join(threads[t], NULL);
  return bytes_read > 0 ? 0 : 1;
}
