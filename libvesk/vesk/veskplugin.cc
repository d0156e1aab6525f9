#include "config.h"

#include "vesk-private.h"
#include "veskgeglconfig.h"
#include "veskwire.h"
#include "veskwirerun.h"

#include <glib/gi18n-lib.h>
#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

struct PlugInPriv
{
  // Filled by vesk_main before the host is told of them, and used for the one run it serves
  // itself.
  std::map<std::string, VeskProcedure *> procedures; /* one reference each */
  // Each entry holds a reference here too. The table may change while one of its procedures runs.
  std::map<std::string, VeskProcedure *> temp_procedures;
};

// Borrowed: vesk_main owns the reference, and finalize resets the pointer. It is still null while
// the plug-in object is being constructed.
VeskPlugIn *the_plug_in = nullptr;
// Absolute path, owned here, set by vesk_main before any procedure is created and freed at its
// end.
gchar      *executable_path = nullptr;

PlugInPriv *
priv_of (VeskPlugIn *plug_in)
{
  return static_cast<PlugInPriv *> (plug_in->priv);
}

void
clear_procedures (std::map<std::string, VeskProcedure *> &table)
{
  /* A procedure's run data may hold the plug-in; releasing them breaks
   * that cycle. */
  auto copy = std::move (table);
  // A moved-from map is valid but its content is unspecified, so it is emptied explicitly. Code
  // that runs during the releases below then finds an empty table, not entries that are going
  // away.
  table.clear ();
  for (auto &entry : copy)
    g_object_unref (entry.second);
}

} // namespace

G_DEFINE_TYPE (VeskPlugIn, vesk_plug_in, G_TYPE_OBJECT)

/* The extension's identifier when the executable lives below
 * ".../extensions/ID/", else the executable's name; the catalogues in a
 * "locale" directory beside the executable when there is one. */
static gboolean
vesk_plug_in_real_set_i18n (VeskPlugIn  *plug_in,
                            const gchar *procedure_name,
                            gchar      **gettext_domain,
                            gchar      **catalog_dir)
{
  // Walks up from the executable until a parent is called "extensions". For
  // /opt/extensions/foo/bin/tool, dir is first /opt/extensions/foo/bin, whose parent is "foo";
  // then dir is /opt/extensions/foo, whose parent matches, and the domain is "foo". The catalogues
  // are still looked for beside the executable, in /opt/extensions/foo/bin/locale.
  if (executable_path == nullptr)
    return FALSE;

  g_autofree gchar *directory = g_path_get_dirname (executable_path);
  gchar            *domain = nullptr;
  g_autofree gchar *dir = g_strdup (directory);
  while (domain == nullptr)
    {
      g_autofree gchar *parent = g_path_get_dirname (dir);
      g_autofree gchar *parent_name = g_path_get_basename (parent);
      if (g_str_equal (parent_name, "extensions"))
        domain = g_path_get_basename (dir);
      // The root directory is its own parent; without this test the walk would not end.
      if (g_str_equal (parent, dir))
        break;
      g_free (dir);
      // Stealing leaves parent null, so its automatic free does not release the string dir now
      // owns.
      dir = static_cast<gchar *> (g_steal_pointer (&parent));
    }
  if (domain == nullptr)
    domain = g_path_get_basename (executable_path);

  g_autofree gchar *locale = g_build_filename (directory, "locale", nullptr);
  // Without the directory *catalog_dir stays as the caller set it; set_up_i18n starts with null
  // and falls back to LOCALEDIR.
  if (g_file_test (locale, G_FILE_TEST_IS_DIR))
    *catalog_dir = static_cast<gchar *> (g_steal_pointer (&locale));

  *gettext_domain = domain;
  return TRUE;
}

static void
vesk_plug_in_finalize (GObject *object)
{
  PlugInPriv *priv = priv_of (VESK_PLUG_IN (object));
  // After a normal vesk_main both tables are already empty here; they still hold entries when the
  // object is released some other way.
  clear_procedures (priv->temp_procedures);
  clear_procedures (priv->procedures);
  delete priv;
  if (the_plug_in == VESK_PLUG_IN (object))
    the_plug_in = nullptr;

  G_OBJECT_CLASS (vesk_plug_in_parent_class)->finalize (object);
}

static void
vesk_plug_in_class_init (VeskPlugInClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = vesk_plug_in_finalize;
  // Only the default: a subclass can put its own function here, or null to have set_up_i18n leave
  // the text domain alone.
  klass->set_i18n = vesk_plug_in_real_set_i18n;
}

static void
vesk_plug_in_init (VeskPlugIn *plug_in)
{
  // Made with new because the maps need their constructors run; finalize deletes it.
  plug_in->priv = new PlugInPriv;
}

/**
 * vesk_get_plug_in:
 * Returns: (transfer none) (nullable)
 */
VeskPlugIn *
vesk_get_plug_in (void)
{
  return the_plug_in;
}

void
vesk_plug_in_add_temp_procedure (VeskPlugIn    *plug_in,
                                 VeskProcedure *procedure)
{
  g_return_if_fail (VESK_IS_PLUG_IN (plug_in));
  g_return_if_fail (VESK_IS_PROCEDURE (procedure));
  // Only a temporary procedure made for this same plug-in is accepted, since dispatch runs
  // whatever this table holds.
  g_return_if_fail (procedure->priv->kind == VESK_PDB_PROC_TYPE_TEMPORARY);
  g_return_if_fail (procedure->priv->plug_in == plug_in);

  auto &table = priv_of (plug_in)->temp_procedures;
  // The new reference comes before the old one is dropped. If the same procedure is added twice
  // and the table holds the last reference, the count goes from 1 to 2 and back to 1 instead of
  // reaching 0.
  g_object_ref (procedure);
  auto found = table.find (procedure->priv->name);
  if (found != table.end ())
    {
      g_object_unref (found->second);
      found->second = procedure;
    }
  else
    table.emplace (procedure->priv->name, procedure);

  // Without a host the procedure simply stays in the table.
  if (!_vesk_host_connected ())
    return;
  g_autoptr (GError) error = nullptr;
  // Null comes back only when the request could not be encoded, for example because it is too
  // large for a frame; a broken connection or a reply of the wrong type ends the process inside
  // the call.
  g_autoptr (GVariant) reply = _vesk_host_try_call ("temp-add",
                                                    _vesk_procedure_describe (procedure),
                                                    "b", &error);
  if (reply == nullptr)
    {
      /* The host never heard of it, so the plug-in has it not either. */
      g_warning ("the procedure \"%s\" cannot be installed: %s",
                 procedure->priv->name.c_str (), error->message);
      // Looked up anew because found is the end iterator when the procedure was newly inserted.
      auto installed = table.find (procedure->priv->name);
      g_object_unref (installed->second);
      table.erase (installed);
    }
}

void
vesk_plug_in_remove_temp_procedure (VeskPlugIn  *plug_in,
                                    const gchar *procedure_name)
{
  g_return_if_fail (VESK_IS_PLUG_IN (plug_in));
  g_return_if_fail (procedure_name != NULL);

  auto &table = priv_of (plug_in)->temp_procedures;
  auto  found = table.find (procedure_name);
  if (found == table.end ())
    return;
  VeskProcedure *procedure = found->second;
  // The entry goes before the host is asked. A run of this name that arrives during the call waits
  // in the queue and is later answered with a calling error. The table's reference is kept until
  // the end, because the request still reads the procedure's name.
  table.erase (found);
  if (_vesk_host_connected ())
    g_variant_unref (_vesk_host_call ("temp-remove",
                                      g_variant_new_string (procedure->priv->name.c_str ()),
                                      "b"));
  g_object_unref (procedure);
}

/* An error text that keeps the result within a frame: the host hears
 * the procedure's status whatever the procedure wrote. */
static constexpr gsize MAX_RESULT_MESSAGE = 64 * 1024;

static void
send_result (const gchar *name, VeskValueArray *values)
{
  const gchar *message = _vesk_value_array_get_message (values);
  /* Messages travel as UTF-8; an error text made from a file name or a
   * system message of another encoding would not go at all. */
  g_autofree gchar *valid = nullptr;
  // Made valid before it is measured: the repair can lengthen the text, and the cut below relies
  // on valid UTF-8.
  if (message != nullptr && !g_utf8_validate (message, -1, nullptr))
    message = valid = g_utf8_make_valid (message, -1);
  g_autofree gchar *shortened = nullptr;
  if (message != nullptr && strlen (message) > MAX_RESULT_MESSAGE)
    {
      /* Cut at a character, so that the text stays UTF-8. */
      const gchar *end = g_utf8_find_prev_char (message, message + MAX_RESULT_MESSAGE + 1);
      // With 70000 ASCII bytes, end lies at 65536 and 4464 bytes are reported as cut. If a
      // two-byte character occupies bytes 65535 and 65536, end falls back to 65535, so that it is
      // dropped whole. The note is added on top of the limit.
      shortened = g_strdup_printf ("%.*s\u2026 (%" G_GSIZE_FORMAT " bytes cut)",
                                   static_cast<int> (end - message), message,
                                   strlen (message) - static_cast<gsize> (end - message));
      g_warning ("the error text of %s is too long for the host; it is shortened", name);
      message = shortened;
    }
  // The "ms" lets a null message travel as an absent one.
  _vesk_host_send ("result",
                   g_variant_new ("(sims)", name,
                                  static_cast<gint> (vesk_value_array_get_status (values)),
                                  message));
}

/* Runs the procedure of table that the host asked for (none without a
 * table) and sends back its result. */
static void
run_procedure (const std::map<std::string, VeskProcedure *> *table, GVariant *payload)
{
  vesk_wire::Run run;
  g_autoptr (GError) error = nullptr;
  // A failure is not returned at once: each branch below ends in send_result, so the host gets an
  // answer for this run. The name points into run and lasts as long as it does.
  bool         well_formed = vesk_wire::run_message_parse (payload, &run, &error);
  const gchar *name = run.procedure.c_str ();

  /* Held for the run: a temporary procedure may remove itself. */
  g_autoptr (VeskProcedure) procedure = nullptr;
  if (table != nullptr)
    {
      auto found = table->find (name);
      if (found != table->end ())
        procedure = VESK_PROCEDURE (g_object_ref (found->second));
    }

  VeskValueArray *values = nullptr;
  if (!well_formed)
    values = _vesk_value_array_new_status (VESK_PDB_CALLING_ERROR, error->message);
  else if (procedure == nullptr)
    values = _vesk_value_array_new_status (VESK_PDB_CALLING_ERROR,
                                           "the plug-in has no such procedure");
  else if (run.run_mode < VESK_RUN_INTERACTIVE || run.run_mode > VESK_RUN_WITH_LAST_VALS)
    values = _vesk_value_array_new_status (VESK_PDB_CALLING_ERROR, "unknown run mode");
  else
    {
      // The configuration starts from what the procedure creates and then takes the host's
      // arguments; if they do not load, the procedure is not invoked.
      g_autoptr (GObject) config = _vesk_procedure_create_config (procedure);
      if (!_vesk_procedure_config_load (procedure, config, run.arguments, &error))
        values = _vesk_value_array_new_status (VESK_PDB_CALLING_ERROR, error->message);
      else
        {
          // An image ID of 0 means a run without an image, and the procedure gets null.
          g_autoptr (VeskImage) image = run.image_id != 0 ? _vesk_image_new (run.image_id)
                                                          : nullptr;
          // The array ends in null even when there are no drawables. Freeing it drops only the
          // array's references, so a drawable the plug-in or one of its buffers still holds lives
          // on.
          VeskDrawable **drawables = _vesk_drawables_from_run (run);
          values = _vesk_procedure_invoke (procedure,
                                           static_cast<VeskRunMode> (run.run_mode),
                                           image, drawables, config);
          _vesk_drawables_free (drawables);
        }
    }

  send_result (name, values);
  vesk_value_array_unref (values);
}

// Nonzero while a report is queued, so that several runs handled in a row share one report.
static guint idle_report_id = 0;

/* Tells the host that the plug-in has done all the work its last call
 * queued, so that the host's next call does not overtake it. */
static gboolean
report_idle (gpointer)
{
  // Reset because this source ends with the return below; a run dispatched later must be able to
  // queue a new report.
  idle_report_id = 0;
  g_variant_unref (_vesk_host_call ("idle", g_variant_new ("()"), "b"));
  return G_SOURCE_REMOVE;
}

static gboolean
quit_when_idle (gpointer)
{
  /* The plug-in may be deep inside its own loop; ending the process is the
   * only way out, as with any host that shuts its plug-ins down. */
  fflush (stdout);
  // This runs the exit handlers but not the teardown at the end of vesk_main.
  exit (0);
}

// Called by the host connection for one message at a time. If a procedure runs a main loop of its
// own, messages arriving meanwhile stay queued until it returns. The name and payload belong to
// the caller.
static void
dispatch (const gchar *name, GVariant *payload)
{
  if (g_str_equal (name, "run"))
    {
      run_procedure (the_plug_in != nullptr ? &priv_of (the_plug_in)->temp_procedures
                                            : nullptr,
                     payload);
      // At low priority the report waits until sources of higher priority have nothing ready.
      if (idle_report_id == 0)
        idle_report_id = g_idle_add_full (G_PRIORITY_LOW, report_idle, nullptr, nullptr);
    }
  else if (g_str_equal (name, "quit"))
    {
      /* After the work the plug-in already queued for itself. */
      g_idle_add_full (G_PRIORITY_LOW, quit_when_idle, nullptr, nullptr);
    }
  else
    _vesk_host_fault ("the host sent \"%s\" out of turn", name);
}

void
vesk_plug_in_persistent_enable (VeskPlugIn *plug_in)
{
  g_return_if_fail (VESK_IS_PLUG_IN (plug_in));
  g_return_if_fail (_vesk_host_connected ());

  // Also schedules messages that were queued or buffered before this call. A second call changes
  // nothing, since the handler is set only once. Nothing is dispatched unless the plug-in runs the
  // default main loop.
  _vesk_host_dispatch_from_main_loop (dispatch);
}

void
_vesk_plug_in_request_help (const gchar *help_domain,
                            const gchar *help_id)
{
  if (!_vesk_host_connected ())
    return;
  // GVariant strings must be UTF-8; null is allowed for either and is sent as absent.
  if ((help_domain != nullptr && !g_utf8_validate (help_domain, -1, nullptr)) ||
      (help_id != nullptr && !g_utf8_validate (help_id, -1, nullptr)))
    {
      g_critical ("%s: the help domain and ID must be UTF-8", G_STRFUNC);
      return;
    }
  _vesk_host_ask ("help", g_variant_new ("(msms)", help_domain, help_id));
}

static void
set_up_i18n (VeskPlugIn *plug_in, const gchar *procedure_name)
{
  // Runs before each create_procedure, so texts translated while a procedure is made come from its
  // own domain. The text domain is process-wide: a later call replaces an earlier one.
  VeskPlugInClass *klass = VESK_PLUG_IN_GET_CLASS (plug_in);
  if (klass->set_i18n == nullptr)
    return;

  g_autofree gchar *domain = nullptr;
  g_autofree gchar *catalog_dir = nullptr;
  if (klass->set_i18n (plug_in, procedure_name, &domain, &catalog_dir) &&
      domain != nullptr)
    {
      bindtextdomain (domain, catalog_dir != nullptr ? catalog_dir : LOCALEDIR);
      // Translations come out as UTF-8 whatever the locale's encoding is.
      bind_textdomain_codeset (domain, "UTF-8");
      textdomain (domain);
    }
}

/**
 * vesk_main:
 * Returns: the exit code of the plug-in process.
 */
gint
vesk_main (GType   plug_in_type,
           gint    argc,
           gchar **argv)
{
  g_return_val_if_fail (g_type_is_a (plug_in_type, VESK_TYPE_PLUG_IN), 1);
  g_return_val_if_fail (argc >= 1, 1);
  g_return_val_if_fail (argv != NULL, 1);
  g_return_val_if_fail (argv[0] != NULL, 1);

  g_autofree gchar *program = g_path_get_basename (argv[0]);
  /* A socket on Unix, a pipe on Windows. */
  vesk_wire::Native channel = vesk_wire::NO_HANDLE;
  if (argc != 3 || !g_str_equal (argv[1], "-vesk") || !vesk_wire::channel_parse (argv[2], &channel))
    {
      /* The runner finds a plug-in started by its path by that path; one
       * started by its name was found on PATH and is named as it was. */
      g_autofree gchar *typed = g_strdup (strpbrk (argv[0], "/" G_DIR_SEPARATOR_S) != nullptr
                                            ? argv[0]
                                            : program);
      bool              plain = typed[0] != '-' && typed[0] != '\0';
      for (const gchar *c = typed; *c != '\0'; c++)
        plain = plain && (g_ascii_isalnum (*c) || strchr ("/._-+,:@%=" G_DIR_SEPARATOR_S, *c) != nullptr);
      if (!plain)
        {
          gchar *quoted = g_shell_quote (typed);
          g_free (typed);
          typed = quoted;
        }
      g_printerr ("%s is a plug-in for VESK and is started by the host; "
                  "try: vesk-plug-in-runner %s\n",
                  program, typed);
      return 1;
    }

  setlocale (LC_ALL, "");
  g_set_prgname (program);
  executable_path = g_canonicalize_filename (argv[0], nullptr);
  _vesk_host_connect (channel);

  auto *plug_in = static_cast<VeskPlugIn *> (g_object_new (plug_in_type, nullptr));
  the_plug_in = plug_in;
  VeskPlugInClass *klass = VESK_PLUG_IN_GET_CLASS (plug_in);
  PlugInPriv      *priv = priv_of (plug_in);

  GList          *names = klass->query_procedures != nullptr
                          ? klass->query_procedures (plug_in)
                          : nullptr;
  GVariantBuilder descriptions;
  g_variant_builder_init (&descriptions, G_VARIANT_TYPE ("a" VESK_WIRE_PROC_TYPE));
  for (GList *item = names; item != nullptr; item = item->next)
    {
      auto *name = static_cast<const gchar *> (item->data);
      if (name == nullptr || priv->procedures.count (name) != 0)
        continue;
      set_up_i18n (plug_in, name);
      VeskProcedure *procedure = klass->create_procedure != nullptr
                                 ? klass->create_procedure (plug_in, name)
                                 : nullptr;
      if (procedure == nullptr)
        continue;
      if (procedure->priv->name != name)
        {
          g_warning ("the plug-in made a procedure \"%s\" when asked for \"%s\"",
                     procedure->priv->name.c_str (), name);
          g_object_unref (procedure);
          continue;
        }
      priv->procedures.emplace (name, procedure);
      g_variant_builder_add_value (&descriptions, _vesk_procedure_describe (procedure));
    }
  g_list_free_full (names, g_free);
  g_autoptr (GError) error = nullptr;
  if (!_vesk_host_try_send ("procedures", g_variant_builder_end (&descriptions), &error))
    _vesk_host_fault ("the procedures cannot be described to the host: %s", error->message);

  g_autofree gchar *message = nullptr;
  g_autoptr (GVariant) payload = nullptr;
  _vesk_host_wait (&message, &payload);
  /* A run on an image follows: GEGL starts slowly, so it starts now, while
   * the host is still reading the image, in the host's settings, before the
   * plug-in's own GEGL work.  The plug-in's own gegl_init() is then quick. */
  while (g_str_equal (message, "prepare"))
    {
      _vesk_gegl_start (payload);
      g_clear_pointer (&message, g_free);
      g_clear_pointer (&payload, g_variant_unref);
      _vesk_host_wait (&message, &payload);
    }
  if (g_str_equal (message, "run"))
    run_procedure (&priv->procedures, payload);
  else if (!g_str_equal (message, "quit"))
    _vesk_host_fault ("the host sent \"%s\" out of turn", message);

  _vesk_pdb_clear ();
  if (idle_report_id != 0)
    g_source_remove (idle_report_id);
  idle_report_id = 0;
  _vesk_host_disconnect ();
  clear_procedures (priv->temp_procedures);
  clear_procedures (priv->procedures);
  g_object_unref (plug_in);
  g_clear_pointer (&executable_path, g_free);
  return 0;
}
