/* What the modules of the plug-in library share among themselves. */
#pragma once

#include "libvesk/vesk.h"

#include <cstdint>

#include <string>
#include <vector>

struct VeskProcedurePriv
{
  VeskPlugIn      *plug_in = nullptr; /* not owned: the plug-in owns its procedures */
  std::string      name;
  VeskPDBProcType  kind = VESK_PDB_PROC_TYPE_PLUGIN;
  VeskRunFunc      run_func = nullptr;
  VeskRunImageFunc image_run_func = nullptr;
  gpointer         run_data = nullptr;
  GDestroyNotify   run_data_destroy = nullptr;

  gchar                   *menu_label = nullptr;
  std::vector<std::string> menu_paths;
  gchar                   *image_types = nullptr;
  gint                     sensitivity = 0;
  gchar                   *icon_name = nullptr;
  gchar                   *authors = nullptr;
  gchar                   *copyright = nullptr;
  gchar                   *date = nullptr;
  gchar                   *blurb = nullptr;
  gchar                   *help = nullptr;
  gchar                   *help_id = nullptr;

  std::vector<GParamSpec *> arguments; /* one reference each */
  GType                     config_type = G_TYPE_INVALID;
  bool                      remote = false; /* a procedure of the host, found in its database */
};

typedef GObjectClass VeskProcedureClass;

struct _VeskProcedure
{
  GObject            parent_instance;
  VeskProcedurePriv *priv;
};

struct _VeskValueArray
{
  gint    ref_count;
  GArray *values; /* of GValue */
};

/* veskprocedure.cc */
GVariant       *_vesk_procedure_describe (VeskProcedure *procedure);
VeskProcedure  *_vesk_procedure_new_remote (GVariant *description);
GObject        *_vesk_procedure_create_config (VeskProcedure *procedure);
gboolean        _vesk_procedure_config_load (VeskProcedure *procedure,
                                             GObject       *config,
                                             GVariant      *arguments,
                                             GError       **error);
GParamSpec     *_vesk_procedure_find_argument (VeskProcedure *procedure,
                                               const gchar   *name);
VeskValueArray *_vesk_procedure_invoke (VeskProcedure *procedure,
                                        VeskRunMode    run_mode,
                                        VeskImage     *image,
                                        VeskDrawable **drawables,
                                        GObject       *config);

namespace vesk_wire {
struct Argument;
enum class ArgumentKind;
} // namespace vesk_wire

/* veskargument.cc: an argument's GLib description and the one that
 * travels; the pspec made is floating. */
vesk_wire::Argument _vesk_argument_from_pspec (GParamSpec *pspec);
GParamSpec         *_vesk_pspec_from_argument (const vesk_wire::Argument &argument,
                                               GParamFlags                flags);
/* Sets a configuration's value from a run's value, which fits already. */
void _vesk_argument_set_value (GValue                 *slot,
                               vesk_wire::ArgumentKind kind,
                               GVariant               *value);

/* veskvaluearray.cc */
VeskValueArray *_vesk_value_array_new_status (VeskPDBStatusType status,
                                              const gchar      *message);
const gchar    *_vesk_value_array_get_message (const VeskValueArray *array);

/* veskhost.cc: the connection to the host. */
/* channel: a descriptor or handle value (vesk_wire::Native). */
void     _vesk_host_connect (std::intptr_t channel);
gboolean _vesk_host_connected (void);
void     _vesk_host_disconnect (void);
/* The payload is consumed by every send and call.  A message too large
 * for a frame is not sent: the try_ forms give ERROR_TOO_LARGE of
 * VESK_WIRE_ERROR for it, the others end the plug-in as a fault. */
gboolean  _vesk_host_try_send (const gchar *name,
                               GVariant    *payload,
                               GError     **error);
void      _vesk_host_send (const gchar *name, GVariant *payload);
GVariant *_vesk_host_try_call (const gchar *name,
                               GVariant    *payload,
                               const gchar *reply_type,
                               GError     **error);
GVariant *_vesk_host_call (const gchar *name,
                           GVariant    *payload,
                           const gchar *reply_type);
/* A call whose answer is a boolean; FALSE without a host, and FALSE with a
 * warning for a message too large to send. */
gboolean _vesk_host_ask (const gchar *name,
                         GVariant    *payload);
void     _vesk_host_wait (gchar **name, GVariant **payload);
typedef void (*VeskHostHandler) (const gchar *name, GVariant *payload);
void            _vesk_host_dispatch_from_main_loop (VeskHostHandler handler);
G_NORETURN void _vesk_host_fault (const gchar *format, ...) G_GNUC_PRINTF (1, 2);

/* veskdrawable.cc */
VeskImage *_vesk_image_new (gint id);

namespace vesk_wire {
struct Run;
}

/* One drawable per drawable of the run, which is checked already; ended
 * by NULL. */
VeskDrawable **_vesk_drawables_from_run (const vesk_wire::Run &run);
void           _vesk_drawables_free (VeskDrawable **drawables);

/* veskpdb.cc */
void _vesk_pdb_clear (void);

/* veskplugin.cc: exported for the UI library. */
G_BEGIN_DECLS
void _vesk_plug_in_request_help (const gchar *help_domain,
                                 const gchar *help_id);
G_END_DECLS
