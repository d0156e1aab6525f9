/* Fuzz target of the message reader that both the plug-in library and the
 * runner put in front of their peer.  The first byte picks the direction
 * and the size of the pieces the rest is fed in, so that frames cut at
 * every place are read too.  Whatever comes out must be a message whose
 * payload has the type its name is registered with, or an error; a run
 * message must then be read or refused with a reason, and so must each
 * argument description of a procedure; a sound description reads back
 * the same when it is described again. */
#include "veskwire.h"
#include "veskwireargument.h"
#include "veskwirerun.h"

#include <cstring>

#include <cstdlib>

extern "C" int
LLVMFuzzerTestOneInput (const std::uint8_t *data, std::size_t size)
{
  if (size < 1)
    return 0;

  const auto        direction = (data[0] & 1) ? vesk_wire::Direction::TO_HOST
                                              : vesk_wire::Direction::TO_PLUG_IN;
  const std::size_t piece = 1 + (data[0] >> 1);
  data++;
  size--;

  vesk_wire::Reader reader (direction);
  for (std::size_t offset = 0; offset < size;)
    {
      const std::size_t n = size - offset < piece ? size - offset : piece;
      reader.feed (data + offset, n);
      offset += n;

      for (;;)
        {
          char     *name = nullptr;
          GVariant *payload = nullptr;
          GError   *error = nullptr;

          auto status = reader.next (&name, &payload, &error);
          if (status == vesk_wire::Reader::Status::NEED_MORE)
            break;
          if (status == vesk_wire::Reader::Status::MALFORMED)
            {
              if (error == nullptr || name != nullptr || payload != nullptr)
                std::abort ();
              g_error_free (error);
              return 0;
            }
          const char *type = vesk_wire::payload_type (name, direction);
          if (type == nullptr || payload == nullptr ||
              !g_variant_is_of_type (payload, G_VARIANT_TYPE (type)))
            std::abort ();
          /* A run is read further, as the plug-in library reads it. */
          if (std::strcmp (name, "run") == 0)
            {
              vesk_wire::Run run;
              GError        *run_error = nullptr;
              if (!vesk_wire::run_message_parse (payload, &run, &run_error) &&
                  run_error == nullptr)
                std::abort ();
              g_clear_error (&run_error);
            }
          /* Procedures, listed or installed, are read as the runner
           * reads them. */
          bool listed = std::strcmp (name, "procedures") == 0;
          if (listed || std::strcmp (name, "temp-add") == 0)
            {
              GVariantIter procedures;
              g_variant_iter_init (&procedures, payload);
              GVariant *procedure = listed ? nullptr : g_variant_ref (payload);
              while (listed ? (procedure = g_variant_iter_next_value (&procedures)) != nullptr
                            : procedure != nullptr)
                {
                  GVariant    *arguments = g_variant_get_child_value (procedure, 13);
                  GVariantIter iter;
                  g_variant_iter_init (&iter, arguments);
                  for (GVariant *description; (description = g_variant_iter_next_value (&iter)) != nullptr;)
                    {
                      vesk_wire::Argument argument;
                      GError             *argument_error = nullptr;
                      if (vesk_wire::argument_parse (description, &argument, &argument_error))
                        {
                          GVariant *again = g_variant_ref_sink (vesk_wire::argument_describe (argument));
                          if (!g_variant_equal (again, description))
                            std::abort ();
                          g_variant_unref (again);
                          (void) vesk_wire::argument_allowed (argument);
                        }
                      else if (argument_error == nullptr)
                        std::abort ();
                      g_clear_error (&argument_error);
                      g_variant_unref (description);
                    }
                  g_variant_unref (arguments);
                  g_variant_unref (procedure);
                  procedure = nullptr;
                }
            }
          g_free (name);
          g_variant_unref (payload);
        }
    }
  return 0;
}
