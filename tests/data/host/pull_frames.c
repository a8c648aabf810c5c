/* A small camera host in C, built against the installed library with
 *   cc -std=c99 pull_frames.c $(pkg-config --cflags --libs nembra)
 * It enables the network backend, opens the first camera, switches it to raw frames, pulls
 * COUNT frames and writes each to DIR/<n>.raw, printing "<seq> <width> <height>" per frame.
 * Usage: pull_frames DIR COUNT. With COUNT 0 it prints the library version only. */
#define _POSIX_C_SOURCE 200809L
#include <nembra.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static void on_event(unsigned event, void* ctx) {
  (void)event;
  (void)ctx;
}

static void pause_ms(long ms) {
  struct timespec t;
  t.tv_sec = ms / 1000;
  t.tv_nsec = (ms % 1000) * 1000000L;
  nanosleep(&t, NULL);
}

int main(int argc, char** argv) {
  static NembraDeviceEntry list[NEMBRA_MAX_DEVICES];
  static unsigned char frame[4096 * 4096];
  unsigned n = 0, got = 0, count;
  int i;
  HNembra cam;
  if (argc != 3) return 2;
  count = (unsigned)strtoul(argv[2], NULL, 10);
  printf("version %s\n", DllVersion());
  if (count == 0) return 0;
  if (NEMBRA_FAILED(Nembra_GigeEnable(NULL, NULL))) return 3;
  for (i = 0; i < 500 && n == 0; ++i) {  /* discovery answers arrive within moments */
    n = Nembra_EnumV2(list);
    if (n == 0) pause_ms(10);
  }
  if (n == 0) return 4;
  cam = Nembra_Open(list[0].id);
  if (!cam) return 5;
  if (NEMBRA_FAILED(Nembra_put_Option(cam, 0x04, 1))) return 6; /* raw frames */
  if (NEMBRA_FAILED(Nembra_StartPullModeWithCallback(cam, on_event, NULL))) return 7;
  for (i = 0; i < 5000 && got < count; ++i) {
    NembraFrameInfo info;
    char path[4096];
    FILE* f;
    if (Nembra_PullImageV4(cam, frame, 0, 0, 0, &info) != NEMBRA_S_OK) {
      pause_ms(2);
      continue;
    }
    if ((size_t)info.width * info.height > sizeof frame) return 8;
    snprintf(path, sizeof path, "%s/%u.raw", argv[1], got);
    f = fopen(path, "wb");
    if (!f || fwrite(frame, 1, (size_t)info.width * info.height, f) != (size_t)info.width * info.height) return 9;
    fclose(f);
    printf("%u %u %u\n", info.seq, info.width, info.height);
    ++got;
  }
  Nembra_Stop(cam);
  Nembra_Close(cam);
  return got == count ? 0 : 10;
}
