/*
 * Converts between a Run and the payload of a "run" message. run_message_new() packs the fields in
 * the order of VESK_WIRE_RUN_TYPE, and run_message_parse() unpacks them in the same order, so both
 * format strings must change together with that type. Only parsing checks the values; building
 * takes them as they are.
 */
#include "veskwirerun.h"
#include "veskwire.h"

namespace vesk_wire {

Run::~Run ()
{
  g_clear_pointer (&arguments, g_variant_unref);
}

GVariant *
run_message_new (const Run &run)
{
  GVariantBuilder drawables;
  g_variant_builder_init (&drawables, G_VARIANT_TYPE ("a(iiiii)"));
  for (const RunDrawable &drawable : run.drawables)
    g_variant_builder_add (&drawables, "(iiiii)", drawable.id, drawable.width,
                           drawable.height, drawable.fd, drawable.shadow_fd);
  // Either branch leaves one full reference held here, with an empty dictionary standing in for
  // NULL. The payload takes its own reference, so the one held here is dropped after it is built.
  GVariant *arguments = run.arguments != nullptr
                        ? g_variant_ref (run.arguments)
                        : g_variant_ref_sink (g_variant_new_array (G_VARIANT_TYPE ("{sv}"), nullptr, 0));
  /* VESK_WIRE_RUN_TYPE, with its arrays passed whole. */
  GVariant *payload = g_variant_new ("(si@a{sv}i(biiii)@a(iiiii))", run.procedure.c_str (),
                                     run.run_mode, arguments, run.image_id, run.has_selection,
                                     run.selection.x, run.selection.y, run.selection.width,
                                     run.selection.height, g_variant_builder_end (&drawables));
  g_variant_unref (arguments);
  return payload;
}

bool
run_message_parse (GVariant *payload, Run *run, GError **error)
{
  // A wrong type is a caller's mistake: this returns false without setting error. Payloads from
  // Reader::next() have had their type checked already.
  g_return_val_if_fail (g_variant_is_of_type (payload, G_VARIANT_TYPE (VESK_WIRE_RUN_TYPE)),
                        false);

  const char *procedure;
  gboolean    has_selection;
  g_autoptr (GVariantIter) drawables = nullptr;
  // Lets a Run be parsed into again without leaking its earlier arguments.
  g_clear_pointer (&run->arguments, g_variant_unref);
  // "b" writes a gboolean, which is wider than a bool, hence the local variable. The procedure
  // name is borrowed from payload and copied just below.
  g_variant_get (payload, "(&si@a{sv}i(biiii)a(iiiii))", &procedure, &run->run_mode,
                 &run->arguments, &run->image_id, &has_selection, &run->selection.x,
                 &run->selection.y, &run->selection.width, &run->selection.height,
                 &drawables);
  run->procedure = procedure;
  run->has_selection = has_selection;
  // Without a selection, the four numbers are stored unchecked and mean nothing.
  if (has_selection && (run->selection.width < 0 || run->selection.height < 0))
    {
      g_set_error_literal (error, VESK_WIRE_ERROR, ERROR_MALFORMED,
                           "the selection has a negative size");
      return false;
    }

  run->drawables.clear ();
  RunDrawable drawable;
  // A bad size ends the parse with run partly filled: if the second drawable is 0x10, the first
  // one is already in the list. Callers must not use run after false.
  while (g_variant_iter_next (drawables, "(iiiii)", &drawable.id, &drawable.width,
                              &drawable.height, &drawable.fd, &drawable.shadow_fd))
    {
      if (!drawable_size_valid (drawable.width, drawable.height))
        {
          g_set_error (error, VESK_WIRE_ERROR, ERROR_MALFORMED,
                       "drawable %d has an impossible size %dx%d", drawable.id,
                       drawable.width, drawable.height);
          return false;
        }
      run->drawables.push_back (drawable);
    }
  return true;
}

} // namespace vesk_wire
