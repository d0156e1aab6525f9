/* The help extension plug-in: a persistent extension that registers the
 * host's help domains and then serves one help request per call of its
 * temporary procedure, running the requested browser procedure with the
 * URI of the page. */
#include "config.h"

#include <string.h>

#include <gio/gio.h>
#include <libvesk/vesk.h>

#include "help-config.h"
#include "help-intl.h"
#include "help-locales.h"
#include "veskhelpdomain.h"
#include "veskhelpprogress.h"

// The name the host starts the extension by. The second procedure exists only between its
// registration and removal in help_extension_run(), so help_make_procedure() does not know it.
#define PLUG_IN_PROC      "extension-vesk-help"
#define PLUG_IN_TEMP_PROC "extension-vesk-help-temp"

// Stands in for a help ID that is NULL. An empty string is not replaced and goes into the lookup
// as it is.
#define HELP_DEFAULT_HELP_ID "vesk-main"

#define HELP_AUTHORS "Mira Okonkwo, Tomas Lindqvist & Aiko Brandt"
#define HELP_DATE    "1999-2008"

// Adds no state of its own: what the extension remembers between calls is in help_main_loop and in
// the queued HelpRequest records.
typedef struct
{
  VeskPlugIn parent_instance;
} Help;

typedef struct
{
  VeskPlugInClass parent_class;
} HelpClass;

// One queued call. help_request_run() fills in all four strings before queueing, so
// help_deliver_page() can use them without NULL checks. The record owns them until
// help_request_free().
typedef struct
{
  gchar *procedure;
  gchar *domain;
  gchar *locales;
  gchar *help_id;
} HelpRequest;

static GType           help_get_type (void);
static GList          *help_list_procedures (VeskPlugIn *plug_in);
static VeskProcedure  *help_make_procedure (VeskPlugIn  *plug_in,
                                            const gchar *name);
static gboolean        help_choose_text_domain (VeskPlugIn  *plug_in,
                                                const gchar *procedure_name,
                                                gchar      **gettext_domain,
                                                gchar      **catalog_dir);
static VeskValueArray *help_extension_run (VeskProcedure       *procedure,
                                           VeskProcedureConfig *config,
                                           gpointer             run_data);
static VeskValueArray *help_request_run (VeskProcedure       *procedure,
                                         VeskProcedureConfig *config,
                                         gpointer             run_data);
static gboolean        help_register_domains (gchar **names,
                                              gchar **uris);
static gboolean        help_deliver_page (gpointer data);
static void            help_request_free (gpointer data);
static void            help_progress_on_start (const gchar *message,
                                               gboolean     cancelable,
                                               gpointer     user_data);
static void            help_progress_on_end (gpointer user_data);
static void            help_progress_on_set_value (gdouble  fraction,
                                                   gpointer user_data);

/* The host's progress display. */
static const VeskHelpProgressVTable help_progress_vtable = {
  help_progress_on_start,
  help_progress_on_end,
  help_progress_on_set_value,
  NULL, NULL, NULL, NULL
};

/* Exists only while the extension serves. */
static GMainLoop *help_main_loop = NULL;

static void
help_class_init (gpointer klass,
                 gpointer class_data)
{
  VeskPlugInClass *plug_in_class = VESK_PLUG_IN_CLASS (klass);

  plug_in_class->query_procedures = help_list_procedures;
  plug_in_class->create_procedure = help_make_procedure;
  plug_in_class->set_i18n = help_choose_text_domain;
}

// Registers the type at the first call and returns the stored id afterwards. g_once_init_enter()
// takes 0 as "not yet done", which is why type_id starts at 0.
static GType
help_get_type (void)
{
  static gsize type_id = 0;

  if (g_once_init_enter (&type_id))
    {
      GType type = g_type_register_static_simple (VESK_TYPE_PLUG_IN,
                                                  g_intern_static_string ("Help"),
                                                  sizeof (HelpClass),
                                                  help_class_init,
                                                  sizeof (Help),
                                                  NULL,
                                                  (GTypeFlags) 0);
      g_once_init_leave (&type_id, type);
    }

  return type_id;
}

static GList *
help_list_procedures (VeskPlugIn *plug_in)
{
  return g_list_append (NULL, g_strdup (PLUG_IN_PROC));
}

static VeskProcedure *
help_make_procedure (VeskPlugIn  *plug_in,
                     const gchar *name)
{
  // Returns NULL for a name other than the one help_list_procedures() reports, before anything is
  // created.
  if (strcmp (name, PLUG_IN_PROC) != 0)
    return NULL;

  VeskProcedure *procedure = vesk_procedure_new (plug_in, PLUG_IN_PROC,
                                                 VESK_PDB_PROC_TYPE_PERSISTENT,
                                                 help_extension_run,
                                                 NULL, NULL);

  vesk_procedure_set_attribution (procedure, HELP_AUTHORS, HELP_AUTHORS,
                                  HELP_DATE);

  // The two arrays are parallel: the name at index i belongs to the URI at index i. Their lengths
  // are compared later, in help_register_domains().
  vesk_procedure_add_string_array_argument (procedure, "domain-names",
                                            "Domain Names", "Domain names",
                                            G_PARAM_READWRITE);
  vesk_procedure_add_string_array_argument (procedure, "domain-uris",
                                            "Domain URIs", "Domain URIs",
                                            G_PARAM_READWRITE);

  return procedure;
}

// Fills in the text domain with a new string and leaves catalog_dir untouched.
static gboolean
help_choose_text_domain (VeskPlugIn  *plug_in,
                         const gchar *procedure_name,
                         gchar      **gettext_domain,
                         gchar      **catalog_dir)
{
  *gettext_domain = g_strdup (GETTEXT_PACKAGE_STD_PLUG_INS);

  return TRUE;
}

// Registers the domains, offers the temporary procedure and then stays in the main loop, so it
// returns success only after serving has ended. Mismatched domain arrays make it return a calling
// error before a loop or a temporary procedure exists.
static VeskValueArray *
help_extension_run (VeskProcedure       *procedure,
                    VeskProcedureConfig *config,
                    gpointer             run_data)
{
  gchar **names = NULL;
  gchar **uris = NULL;

  g_object_get (config,
                "domain-names", &names,
                "domain-uris", &uris,
                nullptr);

  // The result is kept in a variable so that both arrays, which g_object_get() returned as copies,
  // are freed on the failure path too.
  gboolean registered = help_register_domains (names, uris);

  g_strfreev (names);
  g_strfreev (uris);

  if (!registered)
    return vesk_procedure_new_return_values (procedure,
                                             VESK_PDB_CALLING_ERROR, NULL);

  VeskPlugIn *plug_in = vesk_procedure_get_plug_in (procedure);

  // Must exist before requests can arrive, because help_deliver_page() drops a request when it
  // finds no running loop.
  help_main_loop = g_main_loop_new (NULL, FALSE);

  VeskProcedure *temp = vesk_procedure_new (plug_in, PLUG_IN_TEMP_PROC,
                                            VESK_PDB_PROC_TYPE_TEMPORARY,
                                            help_request_run, NULL, NULL);

  vesk_procedure_set_attribution (temp, HELP_AUTHORS, HELP_AUTHORS, HELP_DATE);

  // All four arguments default to NULL, which lets help_request_run() tell a missing value from an
  // empty one: it fills in a missing domain or help ID and refuses a missing browser or language
  // list.
  vesk_procedure_add_string_argument (temp, "help-proc",
                                      "The procedure of the browser to use",
                                      "The procedure of the browser to use",
                                      NULL, G_PARAM_READWRITE);
  vesk_procedure_add_string_argument (temp, "help-domain",
                                      "Help domain to use",
                                      "Help domain to use",
                                      NULL, G_PARAM_READWRITE);
  vesk_procedure_add_string_argument (temp, "help-locales",
                                      "Language to use",
                                      "Language to use",
                                      NULL, G_PARAM_READWRITE);
  vesk_procedure_add_string_argument (temp, "help-id",
                                      "Help ID to open",
                                      "Help ID to open",
                                      NULL, G_PARAM_READWRITE);

  vesk_plug_in_add_temp_procedure (plug_in, temp);
  g_object_unref (temp);

  // Comes after the temporary procedure has been added, so that a host told the extension is ready
  // can call that procedure straight away.
  vesk_procedure_persistent_ready (procedure);
  vesk_plug_in_persistent_enable (plug_in);

  // Blocks here while the idle callbacks deliver pages, until help_deliver_page() quits the loop
  // over an unreadable manual.
  g_main_loop_run (help_main_loop);

  // Also sets the pointer to NULL, which help_deliver_page() tests first, so a request dispatched
  // later never touches a freed loop.
  g_clear_pointer (&help_main_loop, g_main_loop_unref);

  vesk_plug_in_remove_temp_procedure (plug_in, PLUG_IN_TEMP_PROC);

  return vesk_procedure_new_return_values (procedure, VESK_PDB_SUCCESS, NULL);
}

// Compares the lengths before registering anything, so a mismatch leaves no half-done list: two
// names with one URI give FALSE and no registration. Two NULL or empty arrays count as 0 and 0 and
// succeed with nothing registered.
static gboolean
help_register_domains (gchar **names,
                       gchar **uris)
{
  // g_strv_length() does not accept NULL, so an unset array is counted as empty here.
  guint n_names = names ? g_strv_length (names) : 0;
  guint n_uris = uris ? g_strv_length (uris) : 0;

  if (n_names != n_uris)
    {
      g_printerr ("help: number of names doesn't match number of URIs.\n");
      return FALSE;
    }

  for (guint i = 0; i < n_names; i++)
    vesk_help_register_domain (names[i], uris[i]);

  return TRUE;
}

// Checks and queues the request without looking up the page. The browser procedure therefore runs
// from the main loop, after this call has returned its values to the host.
static VeskValueArray *
help_request_run (VeskProcedure       *procedure,
                  VeskProcedureConfig *config,
                  gpointer             run_data)
{
  // g_autofree releases whatever has not been handed to a HelpRequest, which covers both early
  // refusals below.
  g_autofree gchar *help_proc = NULL;
  g_autofree gchar *help_domain = NULL;
  g_autofree gchar *help_locales = NULL;
  g_autofree gchar *help_id = NULL;

  g_object_get (config,
                "help-proc", &help_proc,
                "help-domain", &help_domain,
                "help-locales", &help_locales,
                "help-id", &help_id,
                nullptr);

  if (!help_domain)
    help_domain = g_strdup (HELP_DEFAULT_DOMAIN_NAME);
  if (!help_id)
    help_id = g_strdup (HELP_DEFAULT_HELP_ID);

  /* The browser and the languages have no default: a request without
   * them is refused at once, saying what it lacks, instead of being
   * queued to find nothing. */
  if (!help_proc)
    return vesk_procedure_new_return_values (
      procedure, VESK_PDB_CALLING_ERROR,
      g_error_new (G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT,
                   _ ("No browser procedure given: \"%s\" names the procedure "
                      "that shows the page"),
                   "help-proc"));

  if (!help_locales)
    return vesk_procedure_new_return_values (
      procedure, VESK_PDB_CALLING_ERROR,
      g_error_new (G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT,
                   _ ("No languages given: \"%s\" lists the locales to look "
                      "in, separated by colons, such as \"de:fr\""),
                   "help-locales"));

  HelpRequest *request = g_slice_new0 (HelpRequest);

  // Stealing moves each string into the request and sets the local to NULL, so the automatic
  // cleanup at return does not free what the queue now owns.
  request->procedure = g_steal_pointer (&help_proc);
  request->domain = g_steal_pointer (&help_domain);
  request->locales = g_steal_pointer (&help_locales);
  request->help_id = g_steal_pointer (&help_id);

  /* Idle callbacks of one priority run in the order they were added, so
   * pages are delivered in the order of the host's calls. */
  g_idle_add_full (G_PRIORITY_DEFAULT_IDLE, help_deliver_page,
                   request, help_request_free);

  // Success means that the request was queued. An unknown domain, a missing page or a missing
  // browser shows up later and cannot change this result.
  return vesk_procedure_new_return_values (procedure, VESK_PDB_SUCCESS, NULL);
}

// Turns one request into a page URI and passes it to the browser procedure. Each path returns
// G_SOURCE_REMOVE, so a request is tried once, and GLib then frees it through help_request_free().
static gboolean
help_deliver_page (gpointer data)
{
  auto request = static_cast<HelpRequest *> (data);

  /* After a fatal request has quit the loop, the requests whose idle
   * callbacks were ready in the same iteration are still dispatched; they
   * are dropped, as are all later ones. */
  if (!help_main_loop || !g_main_loop_is_running (help_main_loop))
    return G_SOURCE_REMOVE;

  // A domain name that is not registered ends this request alone; the loop goes on serving.
  VeskHelpDomain *domain = vesk_help_lookup_domain (request->domain);
  if (!domain)
    return G_SOURCE_REMOVE;

  /* Reads of a manual outside the local file system show in the host's
   * progress display. */
  VeskHelpProgress *progress = NULL;

  // For a base URI starting with "file:" progress stays NULL and the mapping runs without a
  // display; one starting with "https:" gets one.
  if (!g_str_has_prefix (domain->base_uri, "file:"))
    progress = vesk_help_progress_new (&help_progress_vtable, NULL);

  // The order is the user's preference, with English as the last resort: "de:fr" becomes de, fr,
  // en.
  GList   *locales = vesk_help_parse_locales (request->locales);
  gboolean fatal = FALSE;
  gchar   *uri = vesk_help_domain_map (domain, locales, request->help_id,
                                       progress, NULL, &fatal);

  // The mapping is finished with both by now. The URI is a separate string, freed after the
  // browser call, and g_clear_pointer() skips the NULL progress of a local manual.
  g_list_free_full (locales, g_free);
  g_clear_pointer (&progress, vesk_help_progress_free);

  if (uri)
    {
      // The browser is looked up at delivery, not when the request is accepted, so a wrong
      // procedure name is noticed here and costs a message, not the service.
      VeskProcedure *browser = vesk_pdb_lookup_procedure (vesk_get_pdb (),
                                                          request->procedure);
      if (browser)
        {
          // The browser's return values are released unread: its failure neither stops the loop
          // nor reaches the host's original call.
          VeskValueArray *values = vesk_procedure_run (browser,
                                                       "url", uri,
                                                       nullptr);
          if (values)
            vesk_value_array_unref (values);
        }
      else
        {
          g_message (_ ("The help browser procedure '%s' is not available."),
                     request->procedure);
        }

      g_free (uri);
    }
  else if (fatal && help_main_loop)
    {
      /* The manual itself is unreadable: stop serving. */
      g_main_loop_quit (help_main_loop);
    }

  return G_SOURCE_REMOVE;
}

// Runs as the idle source's destroy notifier, so it frees delivered and dropped requests alike;
// help_deliver_page() must not free the request itself.
static void
help_request_free (gpointer data)
{
  auto request = static_cast<HelpRequest *> (data);

  g_free (request->procedure);
  g_free (request->domain);
  g_free (request->locales);
  g_free (request->help_id);

  // The record came from g_slice_new0(), so it has to go back to the slice allocator with the same
  // type, not to g_free().
  g_slice_free (HelpRequest, request);
}

// Passes the reader's message on to the host's display. The cancelable flag is not used, so a read
// shown this way offers no cancelling from here.
static void
help_progress_on_start (const gchar *message,
                        gboolean     cancelable,
                        gpointer     user_data)
{
  vesk_progress_init (message);
}

static void
help_progress_on_end (gpointer user_data)
{
  vesk_progress_end ();
}

// The fraction goes on unchanged. It is above 0 and at most 1, or exactly -1.0, the values the
// fuzz target accepts from the reader.
static void
help_progress_on_set_value (gdouble  fraction,
                            gpointer user_data)
{
  vesk_progress_update (fraction);
}

int
main (int    argc,
      char **argv)
{
  return vesk_main (help_get_type (), argc, argv);
}
