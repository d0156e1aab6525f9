/* The host's procedure database, as far as a plug-in can see it: a lookup
 * by name, answered by the host, whose answers are kept for the life of
 * the process. */
#include "vesk-private.h"
#include "veskwire.h"

#include <map>
#include <string>

struct _VeskPDB
{
  GObject parent_instance;
};

typedef GObjectClass VeskPDBClass;

G_DEFINE_TYPE (VeskPDB, vesk_pdb, G_TYPE_OBJECT)

namespace {

VeskPDB                                *the_pdb = nullptr;
std::map<std::string, VeskProcedure *> *known = nullptr; /* one reference each */

} // namespace

static void
vesk_pdb_class_init (VeskPDBClass *)
{
}

static void
vesk_pdb_init (VeskPDB *)
{
}

/**
 * vesk_get_pdb:
 * Returns: (transfer none)
 */
VeskPDB *
vesk_get_pdb (void)
{
  if (the_pdb == nullptr)
    {
      the_pdb = static_cast<VeskPDB *> (g_object_new (VESK_TYPE_PDB, nullptr));
      known = new std::map<std::string, VeskProcedure *>;
    }
  return the_pdb;
}

/**
 * vesk_pdb_lookup_procedure:
 * Returns: (transfer none) (nullable)
 */
VeskProcedure *
vesk_pdb_lookup_procedure (VeskPDB     *pdb,
                           const gchar *procedure_name)
{
  g_return_val_if_fail (VESK_IS_PDB (pdb), NULL);
  g_return_val_if_fail (procedure_name != NULL, NULL);

  auto found = known->find (procedure_name);
  if (found != known->end ())
    return found->second;
  if (!_vesk_host_connected () || !g_utf8_validate (procedure_name, -1, nullptr))
    return nullptr;

  g_autoptr (GVariant) reply = _vesk_host_call ("lookup",
                                                g_variant_new_string (procedure_name),
                                                "m" VESK_WIRE_PROC_TYPE);
  g_autoptr (GVariant) description = g_variant_get_maybe (reply);
  if (description == nullptr)
    return nullptr;

  VeskProcedure *procedure = _vesk_procedure_new_remote (description);
  known->emplace (procedure_name, procedure);
  return procedure;
}

void
_vesk_pdb_clear (void)
{
  if (known != nullptr)
    {
      for (auto &entry : *known)
        g_object_unref (entry.second);
      delete known;
      known = nullptr;
    }
  g_clear_object (&the_pdb);
}
