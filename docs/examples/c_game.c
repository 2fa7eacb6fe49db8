/* A game written in C on the SDK through velk_c_shim.h: it signs in, says
 * who it is, runs frames until the platform says it is exiting, and stops. */
#define _POSIX_C_SOURCE 199309L

#include <stdio.h>
#include <time.h>

#include "velk_c_shim.h"

int main(int argc, char** argv) {
  char name[128];
  unsigned long long id;
  int frame;
  struct timespec pause = {0, 16 * 1000 * 1000};
  setvbuf(stdout, NULL, _IOLBF, 0);
  if (!velk_shim_start(2100, argc, argv)) return 1;
  id = (unsigned long long)velk_shim_player(name, sizeof name);
  printf("c_game: signed in as %s (%llu)\n", name, id);
  for (frame = 0; frame < 2000; ++frame) {
    if (velk_shim_frame()) break;
    nanosleep(&pause, NULL);
  }
  velk_shim_stop();
  printf("c_game: exited\n");
  return 0;
}
