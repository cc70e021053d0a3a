// The headless desktop's microphone: feeds PulseAudio's pipe source (signed 16-bit mono) at
// exactly the real-time rate, with queued speech when there is some and silence in between.
// It paces itself by the monotonic clock and catches up after a stall, so a capture receives
// one sample per sample period of wall time and every sample it was given.
//
// usage: fake_mic FIFO QUEUE_DIR RATE
// A file "*.raw" (raw samples in the FIFO's format) placed in QUEUE_DIR is played in name order
// and deleted once it has all been written: its disappearance tells the caller it was heard.
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { kTickNs = 10 * 1000 * 1000, kChunk = 4096 };

static int ends_with(const char* text, const char* suffix) {
  size_t n = strlen(text), m = strlen(suffix);
  return n >= m && strcmp(text + n - m, suffix) == 0;
}

// The first queued file by name, or 0 when the queue is empty.
static int next_queued(const char* queue, char* path, size_t size) {
  DIR* dir = opendir(queue);
  if (!dir) return 0;
  char best[256] = "";
  struct dirent* entry;
  while ((entry = readdir(dir))) {
    if (entry->d_name[0] == '.' || !ends_with(entry->d_name, ".raw")) continue;
    if (strlen(entry->d_name) >= sizeof best) continue;
    if (!best[0] || strcmp(entry->d_name, best) < 0) strcpy(best, entry->d_name);
  }
  closedir(dir);
  if (!best[0]) return 0;
  snprintf(path, size, "%s/%s", queue, best);
  return 1;
}

static void write_all(int fd, const char* data, size_t bytes) {
  while (bytes > 0) {
    ssize_t n = write(fd, data, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) exit(1);  // the sound server went away
    data += n;
    bytes -= (size_t)n;
  }
}

static int64_t elapsed_ns(const struct timespec* start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)(now.tv_sec - start->tv_sec) * 1000000000 + (now.tv_nsec - start->tv_nsec);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s FIFO QUEUE_DIR RATE\n", argv[0]);
    return 2;
  }
  const char* queue = argv[2];
  const int64_t rate = atoll(argv[3]);
  signal(SIGPIPE, SIG_IGN);
  const int out = open(argv[1], O_WRONLY | O_CLOEXEC);  // the pipe source holds the read end
  if (out < 0 || rate <= 0) {
    perror(argv[1]);
    return 1;
  }
  printf("fake microphone ready\n");
  fflush(stdout);

  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  int64_t written = 0;  // samples
  int speech = -1;
  char speech_path[4096];
  int16_t samples[kChunk];
  for (int64_t tick = 1;; ++tick) {
    const int64_t at = tick * kTickNs;
    struct timespec deadline = {start.tv_sec + (start.tv_nsec + at) / 1000000000,
                                (start.tv_nsec + at) % 1000000000};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, NULL);
    int64_t due = elapsed_ns(&start) * rate / 1000000000 - written;
    while (due > 0) {
      const size_t want = (size_t)(due < kChunk ? due : kChunk);
      if (speech < 0 && next_queued(queue, speech_path, sizeof speech_path)) {
        speech = open(speech_path, O_RDONLY | O_CLOEXEC);
        if (speech < 0) unlink(speech_path);  // unreadable: dropped, so its caller returns
      }
      size_t got = want;
      if (speech >= 0) {
        ssize_t bytes = read(speech, samples, want * sizeof samples[0]);
        if (bytes <= 0) {
          close(speech);
          unlink(speech_path);
          speech = -1;
          continue;
        }
        got = (size_t)bytes / sizeof samples[0];
        if (got == 0) continue;  // an odd trailing byte; the next read ends the file
      } else {
        memset(samples, 0, want * sizeof samples[0]);
      }
      write_all(out, (const char*)samples, got * sizeof samples[0]);
      written += (int64_t)got;
      due -= (int64_t)got;
    }
  }
}
