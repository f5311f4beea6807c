// The floor of the network benchmarks: the least a server must do to answer a GET, upgrade
// a viewer and push a shot to its WebSocket viewers. A thread per processor it may run on,
// each with its own listening socket on the port (SO_REUSEPORT), its own epoll and its own
// connections. A GET of a path given on the command line is answered with that file's
// bytes: head and body made once at start and sent from memory in one send, or for a file
// over 16 KB the head alone and the body by sendfile() from the page cache, as a web server
// serves a file with least copying; any other "GET /ws/..."
// upgrades and gets the welcome; "POST /api/shots" is answered at once with {"id":N}, then
// the thread that read it hands the frame to the others through an eventfd and every
// thread writes it to each of its viewers with one write(). Nothing is stored; what
// viewers send is read and dropped.
//
// Usage: net_floor PORT [PATH FILE]...   (prints "listening" once every thread accepts)

#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#define MAX_THREADS 64
#define MAX_ANSWERS 16
#define SENT_FROM_MEMORY 16384
#define MAX_CONNS 65536
#define IN_MAX 65536

// ---- SHA-1 and base64, for Sec-WebSocket-Accept ------------------------------------------

static uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

static void sha1(const unsigned char* data, size_t len, unsigned char out[20]) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  size_t total = ((len + 8) / 64 + 1) * 64;
  unsigned char* m = calloc(total, 1);
  memcpy(m, data, len);
  m[len] = 0x80;
  uint64_t bits = (uint64_t)len * 8;
  for (int i = 0; i < 8; ++i) m[total - 1 - i] = (unsigned char)(bits >> (8 * i));
  for (size_t off = 0; off < total; off += 64) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
      w[i] = (uint32_t)m[off + 4 * i] << 24 | (uint32_t)m[off + 4 * i + 1] << 16 |
             (uint32_t)m[off + 4 * i + 2] << 8 | m[off + 4 * i + 3];
    for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999;
      else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;
      else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
      else f = b ^ c ^ d, k = 0xCA62C1D6;
      uint32_t t = rol(a, 5) + f + e + k + w[i];
      e = d, d = c, c = rol(b, 30), b = a, a = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }
  free(m);
  for (int i = 0; i < 20; ++i) out[i] = (unsigned char)(h[i / 4] >> (24 - 8 * (i % 4)));
}

static void base64(const unsigned char* in, size_t n, char* out) {
  static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t o = 0;
  for (size_t i = 0; i < n; i += 3) {
    uint32_t v = (uint32_t)in[i] << 16 | (i + 1 < n ? (uint32_t)in[i + 1] << 8 : 0) |
                 (i + 2 < n ? in[i + 2] : 0);
    out[o++] = t[v >> 18 & 63];
    out[o++] = t[v >> 12 & 63];
    out[o++] = i + 1 < n ? t[v >> 6 & 63] : '=';
    out[o++] = i + 2 < n ? t[v & 63] : '=';
  }
  out[o] = 0;
}

// ---- connections and threads ---------------------------------------------------------------

struct conn {
  int fd;
  int viewer;        // upgraded
  const char* out;   // what the socket did not take yet of an answer's bytes in memory
  size_t out_len;
  int file;          // then of its file, from file_at on
  off_t file_at;
  size_t file_left;
  size_t in_len;
  char in[IN_MAX];
};

struct worker {
  int epoll;
  int wake;  // eventfd: a new frame is published
  int listener;
  int* viewers;
  size_t viewer_count, viewer_cap;
  uint64_t seen;  // the last frame this thread wrote
};

static struct worker workers[MAX_THREADS];
static int thread_count;
static pthread_mutex_t published_mu = PTHREAD_MUTEX_INITIALIZER;
static char* published;  // the latest frame, header included
static size_t published_len;
static uint64_t published_seq;
static atomic_uint_fast64_t next_id = 1;

static void fan_out(struct worker* w) {
  pthread_mutex_lock(&published_mu);
  uint64_t seq = published_seq;
  size_t len = published_len;
  char* frame = malloc(len ? len : 1);
  memcpy(frame, published, len);
  pthread_mutex_unlock(&published_mu);
  if (seq == w->seen) {
    free(frame);
    return;
  }
  w->seen = seq;
  for (size_t i = 0; i < w->viewer_count; ++i) {
    ssize_t n = send(w->viewers[i], frame, len, MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)n;  // the benchmark's viewers keep up; a floor does not queue
  }
  free(frame);
}

static void publish(struct worker* self, const char* payload, size_t n) {
  char* frame = malloc(n + 10);
  size_t h = 0;
  frame[h++] = (char)0x81;
  if (n < 126) {
    frame[h++] = (char)n;
  } else {
    frame[h++] = 126;
    frame[h++] = (char)(n >> 8);
    frame[h++] = (char)n;
  }
  memcpy(frame + h, payload, n);
  pthread_mutex_lock(&published_mu);
  free(published);
  published = frame;
  published_len = n + h;
  ++published_seq;
  pthread_mutex_unlock(&published_mu);
  uint64_t one = 1;
  for (int i = 0; i < thread_count; ++i)
    if (&workers[i] != self && write(workers[i].wake, &one, sizeof one) < 0) perror("eventfd");
  fan_out(self);
}

static void drop(struct worker* w, struct conn* c) {
  if (c->viewer) {
    for (size_t i = 0; i < w->viewer_count; ++i)
      if (w->viewers[i] == c->fd) {
        w->viewers[i] = w->viewers[--w->viewer_count];
        break;
      }
  }
  close(c->fd);
  free(c);
}

static const char* find_header(const char* head, const char* name) {
  size_t n = strlen(name);
  for (const char* p = strstr(head, "\r\n"); p && p[2] != '\r'; p = strstr(p + 2, "\r\n")) {
    if (strncasecmp(p + 2, name, n) == 0 && p[2 + n] == ':') {
      const char* v = p + 3 + n;
      while (*v == ' ') ++v;
      return v;
    }
  }
  return NULL;
}

static void upgrade(struct worker* w, struct conn* c, const char* head) {
  const char* key = find_header(head, "Sec-WebSocket-Key");
  if (!key) return;
  char material[128];
  size_t k = strcspn(key, "\r");
  if (k > 60) k = 60;
  memcpy(material, key, k);
  strcpy(material + k, "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
  unsigned char digest[20];
  sha1((const unsigned char*)material, strlen(material), digest);
  char accept[32];
  base64(digest, 20, accept);
  char out[512];
  static const char welcome[] = "{\"type\":\"welcome\",\"version\":\"0\"}";
  int n = snprintf(out, sizeof out,
                   "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                   "Connection: Upgrade\r\nSec-WebSocket-Accept: %s\r\n\r\n%c%c%s",
                   accept, 0x81, (int)strlen(welcome), welcome);
  if (send(c->fd, out, (size_t)n, MSG_NOSIGNAL) != n) return;
  c->viewer = 1;
  if (w->viewer_count == w->viewer_cap) {
    w->viewer_cap = w->viewer_cap ? 2 * w->viewer_cap : 256;
    w->viewers = realloc(w->viewers, w->viewer_cap * sizeof(int));
  }
  w->viewers[w->viewer_count++] = c->fd;
}

// ---- fixed answers ---------------------------------------------------------------------------

struct answer {
  char* request_line;  // "GET /path "
  size_t request_line_len;
  char* bytes;  // the head, and the body when it is sent from memory
  size_t len;
  int file;  // otherwise the body's file, sent whole
  size_t file_size;
};

static struct answer answers[MAX_ANSWERS];
static int answer_count;

static void add_answer(const char* path, const char* file) {
  FILE* f = fopen(file, "rb");
  if (!f || fseek(f, 0, SEEK_END) != 0) {
    perror(file);
    exit(1);
  }
  long size = ftell(f);
  rewind(f);
  const char* dot = strrchr(file, '.');
  const char* type = dot && strcmp(dot, ".json") == 0 ? "application/json"
                     : dot && strcmp(dot, ".png") == 0 ? "image/png"
                                                        : "application/octet-stream";
  char head[160];
  int h = snprintf(head, sizeof head, "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %ld\r\n\r\n",
                   type, size);
  struct answer* a = &answers[answer_count++];
  const int from_memory = size <= SENT_FROM_MEMORY;
  a->len = (size_t)h + (from_memory ? (size_t)size : 0);
  a->bytes = malloc(a->len);
  memcpy(a->bytes, head, (size_t)h);
  a->file = -1;
  if (!from_memory) {
    a->file = dup(fileno(f));
    a->file_size = (size_t)size;
  } else if (fread(a->bytes + h, 1, (size_t)size, f) != (size_t)size) {
    perror(file);
    exit(1);
  }
  fclose(f);
  a->request_line_len = strlen(path) + 5;
  a->request_line = malloc(a->request_line_len + 1);
  snprintf(a->request_line, a->request_line_len + 1, "GET %s ", path);
}

static const struct answer* answer_for(const char* head) {
  for (int i = 0; i < answer_count; ++i)
    if (strncmp(head, answers[i].request_line, answers[i].request_line_len) == 0) return &answers[i];
  return NULL;
}

// Sends what the socket takes of c's pending answer, waiting for room on it when full;
// 0 when the connection is to be dropped.
static int flush(struct worker* w, struct conn* c) {
  while (c->out_len > 0 || c->file_left > 0) {
    ssize_t n;
    if (c->out_len > 0) {
      n = send(c->fd, c->out, c->out_len, MSG_NOSIGNAL | (c->file_left > 0 ? MSG_MORE : 0));
    } else {
      n = sendfile(c->fd, c->file, &c->file_at, c->file_left);
    }
    if (n < 0 && errno == EAGAIN) {
      struct epoll_event ev = {.events = EPOLLIN | EPOLLOUT, .data.ptr = c};
      return epoll_ctl(w->epoll, EPOLL_CTL_MOD, c->fd, &ev) == 0;
    }
    if (n <= 0) return 0;
    if (c->out_len > 0) {
      c->out += n;
      c->out_len -= (size_t)n;
    } else {
      c->file_left -= (size_t)n;
    }
  }
  return 1;
}

// Handles every whole request in c->in; 0 when the connection is to be dropped.
static int serve_requests(struct worker* w, struct conn* c) {
  for (;;) {
    if (c->viewer) {
      c->in_len = 0;  // what viewers send is dropped
      return 1;
    }
    c->in[c->in_len] = 0;
    char* end = strstr(c->in, "\r\n\r\n");
    if (!end) return c->in_len < IN_MAX - 1;
    size_t head_len = (size_t)(end - c->in) + 4;
    if (c->out_len > 0 || c->file_left > 0) return 1;  // the next waits for this answer to leave
    const struct answer* a = answer_for(c->in);
    if (a) {
      c->out = a->bytes;
      c->out_len = a->len;
      c->file = a->file;
      c->file_at = 0;
      c->file_left = a->file < 0 ? 0 : a->file_size;
      memmove(c->in, c->in + head_len, c->in_len - head_len);
      c->in_len -= head_len;
      if (!flush(w, c)) return 0;
      continue;
    }
    if (strncmp(c->in, "GET ", 4) == 0) {
      upgrade(w, c, c->in);
      if (!c->viewer) return 0;
      continue;
    }
    const char* length = find_header(c->in, "Content-Length");
    size_t body = length ? strtoul(length, NULL, 10) : 0;
    if (head_len + body > IN_MAX - 1) return 0;
    if (c->in_len < head_len + body) return 1;
    uint64_t id = atomic_fetch_add(&next_id, 1);
    char answer[160], entry[512];
    int body_len = snprintf(answer + 100, 60, "{\"id\":%llu}", (unsigned long long)id);
    int n = snprintf(answer, 100, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                     "Content-Length: %d\r\n\r\n", body_len);
    memmove(answer + n, answer + 100, (size_t)body_len);
    if (send(c->fd, answer, (size_t)(n + body_len), MSG_NOSIGNAL) < 0) return 0;
    // An entry message of the broker's shape and about its size.
    int e = snprintf(entry, sizeof entry,
                     "{\"channel\":\"bench\",\"entry\":{\"description\":\"bench shot %llu\","
                     "\"filename\":\"b%llu.png\",\"h\":1,\"id\":%llu,\"kb\":0,\"orig_h\":1,"
                     "\"orig_w\":1,\"path\":\"/shots/bench/b%llu.png\",\"source\":\"bench\","
                     "\"timestamp\":\"2026-01-01T00:00:00.000000000Z\",\"w\":1},"
                     "\"type\":\"entry\"}",
                     (unsigned long long)id, (unsigned long long)id, (unsigned long long)id,
                     (unsigned long long)id);
    publish(w, entry, (size_t)e);
    memmove(c->in, c->in + head_len + body, c->in_len - head_len - body);
    c->in_len -= head_len + body;
  }
}

static int listen_on(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  struct sockaddr_in a = {0};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, (struct sockaddr*)&a, sizeof a) != 0 || listen(fd, 4096) != 0) {
    perror("listen");
    exit(1);
  }
  return fd;
}

static void* run(void* arg) {
  struct worker* w = arg;
  struct epoll_event ev = {.events = EPOLLIN, .data.ptr = NULL};
  epoll_ctl(w->epoll, EPOLL_CTL_ADD, w->listener, &ev);
  ev.data.ptr = w;  // the eventfd
  epoll_ctl(w->epoll, EPOLL_CTL_ADD, w->wake, &ev);
  struct epoll_event events[256];
  for (;;) {
    int n = epoll_wait(w->epoll, events, 256, -1);
    for (int i = 0; i < n; ++i) {
      void* p = events[i].data.ptr;
      if (p == NULL) {
        int fd;
        while ((fd = accept4(w->listener, NULL, NULL, SOCK_NONBLOCK)) >= 0) {
          int one = 1;
          setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          struct conn* c = calloc(1, sizeof *c);
          c->fd = fd;
          struct epoll_event cev = {.events = EPOLLIN, .data.ptr = c};
          epoll_ctl(w->epoll, EPOLL_CTL_ADD, fd, &cev);
        }
      } else if (p == w) {
        uint64_t count;
        if (read(w->wake, &count, sizeof count) > 0) fan_out(w);
      } else {
        struct conn* c = p;
        if (events[i].events & EPOLLOUT) {
          if (!flush(w, c)) {
            drop(w, c);
            continue;
          }
          if (c->out_len == 0 && c->file_left == 0) {
            struct epoll_event cev = {.events = EPOLLIN, .data.ptr = c};
            epoll_ctl(w->epoll, EPOLL_CTL_MOD, c->fd, &cev);
            if (!serve_requests(w, c)) {
              drop(w, c);
              continue;
            }
          }
          if (!(events[i].events & EPOLLIN)) continue;
        }
        ssize_t got = recv(c->fd, c->in + c->in_len, IN_MAX - 1 - c->in_len, 0);
        if (got <= 0) {
          if (got < 0 && errno == EAGAIN) continue;
          drop(w, c);
          continue;
        }
        c->in_len += (size_t)got;
        if (!serve_requests(w, c)) drop(w, c);
      }
    }
  }
  return NULL;
}

int main(int argc, char** argv) {
  if (argc < 2 || argc % 2 != 0 || (argc - 2) / 2 > MAX_ANSWERS) {
    fprintf(stderr, "usage: net_floor PORT [PATH FILE]...\n");
    return 2;
  }
  int port = atoi(argv[1]);
  for (int i = 2; i < argc; i += 2) add_answer(argv[i], argv[i + 1]);
  cpu_set_t allowed;
  thread_count = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 4;
  if (thread_count > MAX_THREADS) thread_count = MAX_THREADS;
  pthread_t threads[MAX_THREADS];
  for (int i = 0; i < thread_count; ++i) {
    workers[i].epoll = epoll_create1(0);
    workers[i].wake = eventfd(0, EFD_NONBLOCK);
    workers[i].listener = listen_on(port);
  }
  for (int i = 0; i < thread_count; ++i) pthread_create(&threads[i], NULL, run, &workers[i]);
  printf("listening\n");
  fflush(stdout);
  for (int i = 0; i < thread_count; ++i) pthread_join(threads[i], NULL);
  return 0;
}
