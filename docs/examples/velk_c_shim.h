/* The C face of the SDK for a game written in C or in C++ older than 17:
 * the one header such a game includes instead of the SDK's. It holds only C
 * types; velk_c_shim.cc, built at C++17 or later beside the game, forwards
 * each function to the SDK. Add a function here for each call the game
 * makes. */
#ifndef VELK_DOCS_EXAMPLES_VELK_C_SHIM_H_
#define VELK_DOCS_EXAMPLES_VELK_C_SHIM_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* VelkPrepareEnvironment and VelkInitialize: 1 when the SDK runs, 0 when the
 * game was not started by the platform (velk_api has said why on standard
 * error). */
int velk_shim_start(uint64_t game_id, int argc, char** argv);
/* One frame: VelkFireEvents. Answers 1 once the platform said the game is
 * exiting (event 2, state 3). */
int velk_shim_frame(void);
/* The signed-in player's name, cut to `size` bytes with its terminator, and
 * id. */
uint64_t velk_shim_player(char* name, size_t size);
/* VelkFinalize. */
void velk_shim_stop(void);

#ifdef __cplusplus
}
#endif

#endif /* VELK_DOCS_EXAMPLES_VELK_C_SHIM_H_ */
