/* GEGL, started on first use by the readers and savers that need it. */
#pragma once

void images_use_gegl ();
