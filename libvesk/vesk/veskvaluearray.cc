/*
 * Holds the result of a procedure as a counted list of GValues, with the status first and, when
 * there is one, a message second. _vesk_value_array_new_status sets up that order, and the status
 * and message getters rely on it. A new array starts with one reference, owned by the caller, and
 * the last unref frees the values along with it.
 */
#include "vesk-private.h"

// The boxed copy is a ref, so a copied array is the same object and a change to its values shows
// in both.
G_DEFINE_BOXED_TYPE (VeskValueArray, vesk_value_array,
                     vesk_value_array_ref, vesk_value_array_unref)

VeskValueArray *
_vesk_value_array_new_status (VeskPDBStatusType status,
                              const gchar      *message)
{
  auto *array = g_new0 (VeskValueArray, 1);
  array->ref_count = 1;
  array->values = g_array_new (FALSE, TRUE, sizeof (GValue));
  // Unsets each GValue when the array is freed, which releases the message string.
  g_array_set_clear_func (array->values,
                          reinterpret_cast<GDestroyNotify> (g_value_unset));

  GValue status_value = G_VALUE_INIT;
  g_value_init (&status_value, VESK_TYPE_PDB_STATUS_TYPE);
  g_value_set_enum (&status_value, status);
  // The GValue is copied byte by byte and its contents now belong to the array, so the local one
  // must not be unset.
  g_array_append_val (array->values, status_value);

  if (message != nullptr)
    {
      GValue message_value = G_VALUE_INIT;
      g_value_init (&message_value, G_TYPE_STRING);
      g_value_set_string (&message_value, message);
      g_array_append_val (array->values, message_value);
    }
  return array;
}

/**
 * vesk_value_array_ref:
 * Returns: (transfer full) the same array.
 */
VeskValueArray *
vesk_value_array_ref (VeskValueArray *array)
{
  g_return_val_if_fail (array != NULL, NULL);

  g_atomic_int_inc (&array->ref_count);
  return array;
}

void
vesk_value_array_unref (VeskValueArray *array)
{
  g_return_if_fail (array != NULL);

  if (g_atomic_int_dec_and_test (&array->ref_count))
    {
      g_array_unref (array->values);
      g_free (array);
    }
}

guint
vesk_value_array_length (const VeskValueArray *array)
{
  g_return_val_if_fail (array != NULL, 0);

  return array->values->len;
}

/**
 * vesk_value_array_index:
 * Returns: (transfer none) the value at index.
 */
GValue *
vesk_value_array_index (const VeskValueArray *array,
                        guint                 index)
{
  g_return_val_if_fail (array != NULL, NULL);
  g_return_val_if_fail (index < array->values->len, NULL);

  // Points into the array's own storage, so it must not be used after the last unref.
  return &g_array_index (array->values, GValue, index);
}

VeskPDBStatusType
vesk_value_array_get_status (const VeskValueArray *array)
{
  g_return_val_if_fail (array != NULL, VESK_PDB_EXECUTION_ERROR);

  return static_cast<VeskPDBStatusType> (
    g_value_get_enum (&g_array_index (array->values, GValue, 0)));
}

const gchar *
_vesk_value_array_get_message (const VeskValueArray *array)
{
  if (array->values->len < 2)
    return nullptr;
  const GValue *value = &g_array_index (array->values, GValue, 1);
  // A second value of another type counts as no message.
  return G_VALUE_HOLDS_STRING (value) ? g_value_get_string (value) : nullptr;
}
