/*
 * Registers three enumerations with the GObject type system: procedure kinds, call statuses and
 * run modes, each value with its C name and a short nick. Each function registers its type on the
 * first call and returns the same GType afterwards. The functions share no state and can be called
 * in any order and from several threads.
 */
#include "vesk-private.h"

GType
vesk_pdb_proc_type_get_type (void)
{
  static gsize            type = 0;
  // Static because GObject keeps a pointer to this table rather than a copy; the entry of nulls
  // marks its end.
  static const GEnumValue values[] = {
    { VESK_PDB_PROC_TYPE_INTERNAL, "VESK_PDB_PROC_TYPE_INTERNAL", "internal" },
    { VESK_PDB_PROC_TYPE_PLUGIN, "VESK_PDB_PROC_TYPE_PLUGIN", "plugin" },
    { VESK_PDB_PROC_TYPE_PERSISTENT, "VESK_PDB_PROC_TYPE_PERSISTENT", "persistent" },
    { VESK_PDB_PROC_TYPE_TEMPORARY, "VESK_PDB_PROC_TYPE_TEMPORARY", "temporary" },
    { 0, nullptr, nullptr },
  };
  // One thread registers while others wait; once type is nonzero the block is skipped.
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, g_enum_register_static ("VeskPDBProcType", values));
  return type;
}

GType
vesk_pdb_status_type_get_type (void)
{
  static gsize            type = 0;
  static const GEnumValue values[] = {
    { VESK_PDB_EXECUTION_ERROR, "VESK_PDB_EXECUTION_ERROR", "execution-error" },
    { VESK_PDB_CALLING_ERROR, "VESK_PDB_CALLING_ERROR", "calling-error" },
    { VESK_PDB_PASS_THROUGH, "VESK_PDB_PASS_THROUGH", "pass-through" },
    { VESK_PDB_SUCCESS, "VESK_PDB_SUCCESS", "success" },
    { VESK_PDB_CANCEL, "VESK_PDB_CANCEL", "cancel" },
    { 0, nullptr, nullptr },
  };
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, g_enum_register_static ("VeskPDBStatusType", values));
  return type;
}

GType
vesk_run_mode_get_type (void)
{
  static gsize            type = 0;
  static const GEnumValue values[] = {
    { VESK_RUN_INTERACTIVE, "VESK_RUN_INTERACTIVE", "interactive" },
    { VESK_RUN_NONINTERACTIVE, "VESK_RUN_NONINTERACTIVE", "noninteractive" },
    { VESK_RUN_WITH_LAST_VALS, "VESK_RUN_WITH_LAST_VALS", "with-last-vals" },
    { 0, nullptr, nullptr },
  };
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, g_enum_register_static ("VeskRunMode", values));
  return type;
}
