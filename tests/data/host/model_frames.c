/* A small camera host in C on the installed header. For each display name it is given, it finds
 * the camera in the device list, opens it, pulls 50 raw 8-bit frames at each of its two smallest
 * resolutions (half at the slowest speed level, half at the fastest), checking each frame's size
 * against the model's row, reads the temperature where the row has a sensor for it, and closes.
 * It prints one line per camera: "<name>|<frames>|<temperature in tenths or ->".
 * Usage: model_frames NAME...; exit status 0 when every step succeeded. */
#define _POSIX_C_SOURCE 200809L
#include <nembra.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static unsigned char frame[4096 * 4096];

/* Waits (bounded, for a loaded machine) for the next frame and checks its size. */
static int pull(HNembra cam, const NembraResolution* size) {
  struct timespec ms = {0, 1000000L};
  NembraFrameInfo info;
  int i;
  for (i = 0; i < 30000; ++i) {
    if (Nembra_PullImageV4(cam, frame, 0, 0, 0, &info) == NEMBRA_S_OK)
      return info.width == size->width && info.height == size->height;
    nanosleep(&ms, NULL);
  }
  return 0;
}

/* The device of that display name, or -1. */
static int find(const NembraDeviceEntry* list, unsigned n, const char* name) {
  unsigned d, k;
  for (d = 0; d < n; ++d) {
    for (k = 0; name[k] && list[d].displayname[k] == (nembra_char16)(unsigned char)name[k]; ++k) {
    }
    if (!name[k] && !list[d].displayname[k]) return (int)d;
  }
  return -1;
}

int main(int argc, char** argv) {
  static NembraDeviceEntry list[NEMBRA_MAX_DEVICES];
  unsigned n = Nembra_EnumV2(list), k, r, got;
  int failed = argc < 2, a;
  for (a = 1; a < argc; ++a) {
    const int d = find(list, n, argv[a]);
    const NembraModel* m = d < 0 ? NULL : list[d].model;
    HNembra cam = m ? Nembra_Open(list[d].id) : NULL;
    short tenths = 0;
    got = 0;
    if (!cam || m->preview < 2 || NEMBRA_FAILED(Nembra_put_Option(cam, 0x04, 1)) ||
        NEMBRA_FAILED(Nembra_put_Option(cam, 0x1A, 0))) {
      printf("%s|not opened\n", argv[a]);
      failed = 1;
      if (cam) Nembra_Close(cam);
      continue;
    }
    for (r = m->preview - 2; r < m->preview; ++r) {
      if (NEMBRA_FAILED(Nembra_put_eSize(cam, r)) || NEMBRA_FAILED(Nembra_StartPullModeWithCallback(cam, NULL, NULL)))
        break;
      for (k = 0; k < 50; ++k) {
        if (k % 25 == 0 && NEMBRA_FAILED(Nembra_put_Speed(cam, (unsigned short)(k ? m->maxspeed : 0)))) break;
        if (!pull(cam, &m->res[r])) break;
        ++got;
      }
      Nembra_Stop(cam);
    }
    if (m->flag & NEMBRA_FLAG_TEMPERATURE) {
      if (NEMBRA_FAILED(Nembra_get_Temperature(cam, &tenths))) failed = 1;
      printf("%s|%u|%d\n", argv[a], got, tenths);
    } else {
      printf("%s|%u|-\n", argv[a], got);
    }
    failed |= got != 100;
    Nembra_Close(cam);
  }
  return failed;
}
