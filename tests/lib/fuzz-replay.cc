/* Runs the fuzz target once on every file named on the command line, so
 * that the seed corpus is checked in every build, with or without
 * libFuzzer. */
#include <stdint.h>
#include <stdio.h>

#include <glib.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size);

int
main (int    argc,
      char **argv)
{
  for (int i = 1; i < argc; i++)
    {
      gchar  *contents = NULL;
      gsize   length = 0;
      GError *error = NULL;

      if (!g_file_get_contents (argv[i], &contents, &length, &error))
        {
          fprintf (stderr, "replay: %s\n", error->message);
          g_error_free (error);
          return 1;
        }

      LLVMFuzzerTestOneInput ((const uint8_t *) contents, length);
      g_free (contents);
    }

  printf ("replay: %d inputs\n", argc - 1);
  return 0;
}
