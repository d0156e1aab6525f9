/* What test-wire needs of the system: two connected ends of a channel,
 * and the cases of the shared memory of drawables, which differ. */
#pragma once

#include "veskwireplatform.h"

/* The plug-in's end and the host's, as the host makes them. */
void test_channel_pair (vesk_wire::Native *plug_in, vesk_wire::Native *host);

void test_add_shared_memory_cases ();
