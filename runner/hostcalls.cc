/* The host procedures and services the runner offers a plug-in: its
 * temporary procedures, the browser, help, progress and drawables. */
#include "session-private.h"

#include <gio/gio.h>

/* One request of the plug-in; false when it makes no sense. */
bool
Session::serve (const gchar *name, GVariant *payload)
{
  if (g_str_equal (name, "temp-add"))
    {
      ProcInfo info = proc_info_from_variant (payload);
      temporary_[info.name] = info;
      reply (g_variant_new_boolean (TRUE));
    }
  else if (g_str_equal (name, "temp-remove"))
    {
      temporary_.erase (g_variant_get_string (payload, nullptr));
      reply (g_variant_new_boolean (TRUE));
    }
  else if (g_str_equal (name, "persistent-ready"))
    {
      const gchar *procedure = g_variant_get_string (payload, nullptr);
      bool ours = options_.procedure && *options_.procedure == procedure;
      if (ours)
        persistent_ready_ = true;
      reply (g_variant_new_boolean (ours));
    }
  else if (g_str_equal (name, "lookup"))
    {
      const gchar *procedure = g_variant_get_string (payload, nullptr);
      GVariant *description = nullptr;
      for (const std::string &browser : options_.browsers)
        if (browser == procedure)
          {
            ProcInfo info;
            info.name = browser;
            info.kind = 0;
            info.blurb = "Opens an address in the web browser";
            info.arguments.push_back ({ "url", "string", std::string ("URL"),
                                        std::string ("The address to open"), std::nullopt });
            description = proc_info_to_variant (info);
            break;
          }
      reply (g_variant_new_maybe (G_VARIANT_TYPE (VESK_WIRE_PROC_TYPE), description));
    }
  else if (g_str_equal (name, "call"))
    {
      const gchar *procedure;
      GVariant *arguments;
      g_variant_get (payload, "(&s@a{sv})", &procedure, &arguments);
      bool known = false;
      for (const std::string &browser : options_.browsers)
        known = known || browser == procedure;
      if (!known)
        {
          gchar *message = g_strdup_printf ("procedure \"%s\" not found", procedure);
          reply (g_variant_new ("(ims)", kStatusCallingError, message));
          g_free (message);
          g_variant_unref (arguments);
          return true;
        }

      std::string line = std::string ("call ") + procedure;
      const gchar *url = nullptr;
      bool well_formed = true;
      GVariantIter iter;
      g_variant_iter_init (&iter, arguments);
      const gchar *key;
      GVariant *value;
      while (g_variant_iter_next (&iter, "{&sv}", &key, &value))
        {
          if (g_str_equal (key, "url") && g_variant_is_of_type (value, G_VARIANT_TYPE_STRING))
            {
              url = g_variant_get_string (value, nullptr);
              line += std::string (" url=") + url;
            }
          else
            well_formed = false;
          g_variant_unref (value);
        }
      if (!well_formed)
        reply (g_variant_new ("(ims)", kStatusCallingError,
                              "the browser takes one string argument, \"url\""));
      else
        {
          events_.line (line);
          gint status = kStatusSuccess;
          gchar *message = nullptr;
          GError *error = nullptr;
          if (options_.open_urls && url != nullptr &&
              !g_app_info_launch_default_for_uri (url, nullptr, &error))
            {
              status = 0;
              message = g_strdup (error->message);
              g_error_free (error);
            }
          reply (g_variant_new ("(ims)", status, message));
          g_free (message);
        }
      g_variant_unref (arguments);
    }
  else if (g_str_equal (name, "help"))
    {
      const gchar *domain, *help_id;
      g_variant_get (payload, "(m&sm&s)", &domain, &help_id);
      std::string line = "call vesk-help";
      if (domain != nullptr)
        line += std::string (" help-domain=") + domain;
      if (help_id != nullptr)
        line += std::string (" help-id=") + help_id;
      events_.line (line);
      reply (g_variant_new_boolean (TRUE));
    }
  else if (g_str_equal (name, "progress-init"))
    {
      events_.progress_init (g_variant_get_string (payload, nullptr));
      reply (g_variant_new_boolean (TRUE));
    }
  else if (g_str_equal (name, "progress-update"))
    {
      events_.progress_update (g_variant_get_double (payload));
      reply (g_variant_new_boolean (TRUE));
    }
  else if (g_str_equal (name, "progress-end"))
    {
      events_.progress_end ();
      reply (g_variant_new_boolean (TRUE));
    }
  else if (g_str_equal (name, "merge-shadow"))
    {
      gint id;
      gboolean undo;
      g_variant_get (payload, "(ib)", &id, &undo);
      Drawable *drawable = image_.find (id);
      bool merged = drawable != nullptr &&
                    drawable->merge_shadow (image_.selected_area (*drawable), undo);
      reply (g_variant_new_boolean (merged));
    }
  else if (g_str_equal (name, "update"))
    {
      gint id, x, y, width, height;
      g_variant_get (payload, "(iiiii)", &id, &x, &y, &width, &height);
      bool known = image_.find (id) != nullptr;
      if (known)
        events_.line ("update drawable=" + std::to_string (id) + " x=" + std::to_string (x) +
                      " y=" + std::to_string (y) + " width=" + std::to_string (width) +
                      " height=" + std::to_string (height));
      reply (g_variant_new_boolean (known));
    }
  else if (g_str_equal (name, "idle"))
    {
      awaiting_idle_ = false;
      reply (g_variant_new_boolean (TRUE));
    }
  else if (g_str_equal (name, "flush"))
    {
      events_.line ("flush");
      reply (g_variant_new_boolean (TRUE));
    }
  else
    return false;
  return true;
}

