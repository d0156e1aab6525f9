#include "session-private.h"

#include "interrupt.h"
#include "output.h"

#include <gio/gio.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>


Session::Session (const RunnerOptions &options) : options_ (options)
{
}

Session::~Session ()
{
  if (pid_ > 0 && !reaped_)
    {
      kill (pid_, SIGKILL);
      waitpid (pid_, nullptr, 0);
    }
  if (fd_ >= 0)
    close (fd_);
  g_clear_error (&malformed_);
}

std::string
Session::name_of_plug_in () const
{
  gchar *base = g_path_get_basename (options_.plug_in.c_str ());
  std::string name (base);
  g_free (base);
  return name;
}

Session::Got
Session::receive (gchar **name, GVariant **payload, bool watch_input, bool counting)
{
  for (;;)
    {
      if (malformed_ != nullptr)
        return Got::kMalformed;
      auto status = reader_.next (name, payload, &malformed_);
      if (status == vesk_wire::Reader::Status::kMessage)
        return Got::kMessage;
      if (status == vesk_wire::Reader::Status::kMalformed)
        return Got::kMalformed;
      if (ended_)
        return Got::kEnd;

      struct pollfd fds[2] = { { fd_, POLLIN, 0 }, { -1, POLLIN, 0 } };
      nfds_t count = 1;
      if (watch_input && requests_.fd () >= 0)
        {
          fds[1].fd = requests_.fd ();
          count = 2;
        }
      int wait_ms = -1;
      if (counting && options_.timeout > 0)
        {
          gint64 deadline = last_activity_ + static_cast<gint64> (options_.timeout * G_USEC_PER_SEC);
          gint64 left = deadline - g_get_monotonic_time ();
          if (left <= 0)
            return Got::kTimeout;
          wait_ms = static_cast<int> (MIN (left / 1000 + 1, G_MAXINT));
        }
      int ready = poll (fds, count, wait_ms);
      if (ready < 0)
        {
          if (errno == EINTR)
            continue;
          g_printerr ("vesk-plug-in-runner: poll: %s\n", g_strerror (errno));
          ended_ = true;
          continue;
        }
      if (ready == 0)
        continue; /* the deadline check above decides */
      if (count == 2 && fds[1].revents != 0)
        {
          last_activity_ = g_get_monotonic_time ();
          return Got::kInput;
        }
      if (fds[0].revents != 0)
        {
          guint8 buffer[65536];
          ssize_t n = recv (fd_, buffer, sizeof buffer, MSG_DONTWAIT);
          if (n > 0)
            {
              reader_.feed (buffer, static_cast<size_t> (n));
              last_activity_ = g_get_monotonic_time ();
            }
          else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            ended_ = true;
        }
    }
}

bool
Session::send (const char *name, GVariant *payload)
{
  if (ended_)
    {
      g_variant_unref (g_variant_ref_sink (payload));
      return false;
    }
  GError *error = nullptr;
  if (!vesk_wire::send_message (fd_, name, payload, &error))
    {
      /* The plug-in has gone; the next receive reports that. */
      g_error_free (error);
      ended_ = true;
      return false;
    }
  return true;
}

void
Session::reply (GVariant *value)
{
  send ("reply", g_variant_new_variant (value));
}

/* After the last exchange: the plug-in should end on its own. */
int
Session::finish (int status, bool after_quit)
{
  for (;;)
    {
      gchar *name = nullptr;
      GVariant *payload = nullptr;
      Got got = receive (&name, &payload, false, true);
      if (got == Got::kEnd)
        break;
      if (got == Got::kTimeout)
        return fault ("it did not end within %g s after %s", options_.timeout,
                      after_quit ? "it was asked to quit" : "its procedure returned");
      if (got == Got::kMalformed)
        return fault ("it sent a malformed message: %s", malformed_->message);
      if (got == Got::kInput)
        continue;
      bool ok = !g_str_equal (name, "result") && serve (name, payload);
      std::string what = name;
      g_free (name);
      g_variant_unref (payload);
      if (!ok)
        return fault ("it sent \"%s\" out of turn", what.c_str ());
    }

  gint64 deadline = g_get_monotonic_time () +
    static_cast<gint64> ((options_.timeout > 0 ? options_.timeout : 30.0) * G_USEC_PER_SEC);
  if (!reap (deadline))
    {
      g_printerr ("vesk-plug-in-runner: %s: it closed the connection but did not end\n",
                  name_of_plug_in ().c_str ());
      return kRunnerPlugInFault;
    }
  if (!WIFEXITED (wait_status_) || WEXITSTATUS (wait_status_) != 0)
    {
      if (WIFSIGNALED (wait_status_))
        g_printerr ("vesk-plug-in-runner: %s: it was killed by signal %s\n",
                    name_of_plug_in ().c_str (), signal_name (WTERMSIG (wait_status_)).c_str ());
      else
        g_printerr ("vesk-plug-in-runner: %s: it exited with status %d\n",
                    name_of_plug_in ().c_str (), WEXITSTATUS (wait_status_));
      return kRunnerPlugInFault;
    }
  return status;
}

bool
Session::check_arguments (const ProcInfo &info)
{
  auto known = [&] (const std::string &argument, const char *kind) {
    if (info.has_argument (argument, kind))
      return true;
    g_printerr ("vesk-plug-in-runner: procedure %s has no %s argument \"%s\"; "
                "run \"vesk-plug-in-runner %s\" to list its arguments\n",
                info.name.c_str (), kind, argument.c_str (), name_of_plug_in ().c_str ());
    return false;
  };

  bool ok = true;
  std::set<std::string> seen;
  for (auto &[argument, value] : options_.arguments)
    {
      if (!known (argument, "string"))
        ok = false;
      else if (seen.count (argument) != 0)
        {
          g_printerr ("vesk-plug-in-runner: the argument \"%s\" is given twice\n",
                      argument.c_str ());
          ok = false;
        }
      seen.insert (argument);
    }
  /* An array argument given again gets one more item. */
  for (auto &[argument, value] : options_.array_arguments)
    if (!known (argument, "string-array"))
      ok = false;
  return ok;
}

GVariant *
Session::run_message (const std::string &procedure, GVariant *arguments, bool with_image)
{
  GVariantBuilder drawables;
  g_variant_builder_init (&drawables, G_VARIANT_TYPE ("a(iiiii)"));
  int next_fd = kChildChannel + 1;
  bool selection = false;
  Rect area;
  if (with_image)
    {
      for (auto &drawable : image_.drawables ())
        {
          g_variant_builder_add (&drawables, "(iiiii)", drawable->id (), drawable->width (),
                                 drawable->height (), next_fd, next_fd + 1);
          next_fd += 2;
        }
      selection = image_.has_selection ();
      area = image_.selection ();
    }
  return g_variant_new ("(si@a{sv}i(biiii)@a(iiiii))", procedure.c_str (),
                        options_.run_mode, arguments,
                        with_image && !image_.empty () ? 1 : 0,
                        selection, area.x, area.y, area.width, area.height,
                        g_variant_builder_end (&drawables));
}

/* Sends the next well-formed request, if any is ready; sends the request
 * to quit once all are done. */
void
Session::send_next_request ()
{
  while (!outstanding_ && !awaiting_idle_ && !quit_sent_)
    {
      std::string text;
      int line = 0;
      if (!requests_.next_line (&text, &line))
        {
          if (requests_.finished ())
            {
              send ("quit", g_variant_new ("()"));
              quit_sent_ = true;
              return;
            }
          if (requests_.interactive ())
            return; /* wait for more input */
          requests_.fill ();
          continue;
        }

      Request request;
      bool blank = false;
      GError *error = nullptr;
      if (!parse_request_line (text, line, &request, &blank, &error))
        {
          g_printerr ("vesk-plug-in-runner: requests: %s\n", error->message);
          g_error_free (error);
          request_failures_++;
          continue;
        }
      if (blank)
        continue;

      auto found = temporary_.find (request.procedure);
      if (found == temporary_.end ())
        {
          g_printerr ("vesk-plug-in-runner: requests: line %d: the plug-in has installed "
                      "no procedure \"%s\"\n", line, request.procedure.c_str ());
          request_failures_++;
          continue;
        }
      GVariantBuilder arguments;
      g_variant_builder_init (&arguments, G_VARIANT_TYPE_VARDICT);
      bool ok = true;
      for (auto &[argument, value] : request.arguments)
        {
          if (!found->second.has_argument (argument, "string"))
            {
              g_printerr ("vesk-plug-in-runner: requests: line %d: procedure %s has no "
                          "string argument \"%s\"\n", line, request.procedure.c_str (),
                          argument.c_str ());
              ok = false;
              break;
            }
          g_variant_builder_add (&arguments, "{sv}", argument.c_str (),
                                 g_variant_new_string (value.c_str ()));
        }
      if (!ok)
        {
          g_variant_builder_clear (&arguments);
          request_failures_++;
          continue;
        }
      if (send ("run", run_message (request.procedure, g_variant_builder_end (&arguments),
                                    false)))
        outstanding_ = request.procedure;
      else
        return;
    }
}

int
Session::run ()
{
  GError *error = nullptr;

  if (options_.requests && !requests_.open (*options_.requests, &error))
    {
      g_printerr ("vesk-plug-in-runner: %s\n", error->message);
      g_error_free (error);
      return kRunnerUsage;
    }
  bool with_image = options_.procedure && !options_.images.empty ();
  if (with_image && !image_.prepare (options_.images.size (), &error))
    {
      g_printerr ("vesk-plug-in-runner: %s\n", error->message);
      g_error_free (error);
      return kRunnerUsage;
    }
  if (!spawn (&error))
    {
      g_printerr ("vesk-plug-in-runner: cannot start %s: %s\n", options_.plug_in.c_str (),
                  error->message);
      g_error_free (error);
      return kRunnerUsage;
    }
  interrupt_watch_child (pid_);
  if (with_image)
    {
      /* GEGL starts slowly; the plug-in starts its copy while ours reads
       * the images. */
      send ("prepare", g_variant_new ("()"));
      if (!image_.load (options_.images, &error))
        {
          g_printerr ("vesk-plug-in-runner: %s\n", error->message);
          g_error_free (error);
          /* The plug-in was only started ahead; it is ended unreported. */
          kill (pid_, SIGKILL);
          while (waitpid (pid_, nullptr, 0) < 0 && errno == EINTR)
            ;
          reaped_ = true;
          return kRunnerUsage;
        }
      if (options_.selection)
        image_.set_selection (*options_.selection);
    }

  /* First the plug-in tells what it offers. */
  std::vector<ProcInfo> listed;
  for (bool have_list = false; !have_list;)
    {
      gchar *name = nullptr;
      GVariant *payload = nullptr;
      switch (receive (&name, &payload, false, true))
        {
        case Got::kEnd:
          return ended_early ("", true);
        case Got::kTimeout:
          return fault ("it did not list its procedures within %g s; allow longer with "
                        "--timeout=SECONDS (0: no limit)", options_.timeout);
        case Got::kMalformed:
          return fault ("it sent a malformed message: %s", malformed_->message);
        case Got::kInput:
          continue;
        case Got::kMessage:
          break;
        }
      if (g_str_equal (name, "procedures"))
        {
          GVariantIter iter;
          g_variant_iter_init (&iter, payload);
          for (GVariant *child; (child = g_variant_iter_next_value (&iter)) != nullptr;)
            {
              ProcInfo info = proc_info_from_variant (child);
              g_variant_unref (child);
              if (procedures_.count (info.name) == 0)
                {
                  procedures_.emplace (info.name, info);
                  listed.push_back (info);
                }
            }
          have_list = true;
        }
      bool ok = have_list || serve (name, payload);
      std::string what = name;
      g_free (name);
      g_variant_unref (payload);
      if (!ok)
        return fault ("it sent \"%s\" before it listed its procedures", what.c_str ());
    }

  if (!options_.procedure)
    {
      fprintf (stdout, "plug-in %s\n", options_.plug_in.c_str ());
      for (const ProcInfo &info : listed)
        describe_procedure (info, stdout);
      fflush (stdout);
      send ("quit", g_variant_new ("()"));
      return finish (kRunnerSuccess, true);
    }

  const std::string &procedure = *options_.procedure;
  auto found = procedures_.find (procedure);
  if (found == procedures_.end () || !check_arguments (found->second))
    {
      if (found == procedures_.end ())
        g_printerr ("vesk-plug-in-runner: %s has no procedure \"%s\"; "
                    "run \"vesk-plug-in-runner %s\" to list them\n",
                    name_of_plug_in ().c_str (), procedure.c_str (),
                    name_of_plug_in ().c_str ());
      send ("quit", g_variant_new ("()"));
      int status = finish (kRunnerUsage, true);
      return status == kRunnerSuccess ? kRunnerUsage : status;
    }

  GVariantBuilder arguments;
  g_variant_builder_init (&arguments, G_VARIANT_TYPE_VARDICT);
  for (auto &[argument, value] : options_.arguments)
    g_variant_builder_add (&arguments, "{sv}", argument.c_str (),
                           g_variant_new_string (value.c_str ()));
  std::map<std::string, std::vector<const char *>> arrays;
  std::vector<std::string> order;
  for (auto &[argument, value] : options_.array_arguments)
    {
      if (arrays.count (argument) == 0)
        order.push_back (argument);
      arrays[argument].push_back (value.c_str ());
    }
  for (const std::string &argument : order)
    g_variant_builder_add (&arguments, "{sv}", argument.c_str (),
                           g_variant_new_strv (arrays[argument].data (),
                                               static_cast<gssize> (arrays[argument].size ())));
  send ("run", run_message (procedure, g_variant_builder_end (&arguments), true));

  int result_status = -1;
  for (;;)
    {
      if (persistent_ready_)
        send_next_request ();

      bool waiting_for_input = persistent_ready_ && !outstanding_ && !awaiting_idle_ &&
                               !quit_sent_ &&
                               requests_.interactive () && requests_.fd () >= 0;
      gchar *name = nullptr;
      GVariant *payload = nullptr;
      Got got = receive (&name, &payload, waiting_for_input, !waiting_for_input);
      if (got == Got::kInput)
        {
          requests_.fill ();
          continue;
        }
      if (got == Got::kEnd)
        {
          if (quit_sent_)
            break;
          return ended_early (outstanding_ ? *outstanding_ : procedure);
        }
      if (got == Got::kTimeout)
        return fault ("it did not answer within %g s; allow longer with "
                      "--timeout=SECONDS (0: no limit)", options_.timeout);
      if (got == Got::kMalformed)
        return fault ("it sent a malformed message: %s", malformed_->message);

      bool ok = true;
      bool done = false;
      if (g_str_equal (name, "result"))
        {
          const gchar *returned, *message;
          gint status;
          g_variant_get (payload, "(&sim&s)", &returned, &status, &message);
          std::string line = std::string ("run ") + returned + " status=" + std::to_string (status);
          if (message != nullptr)
            line += std::string (" error=") + message;
          if (outstanding_ && *outstanding_ == returned)
            {
              events_.line (line);
              outstanding_.reset ();
              awaiting_idle_ = true;
            }
          else if (returned == procedure && result_status < 0)
            {
              events_.line (line);
              result_status = status;
              done = true;
            }
          else
            ok = false;
        }
      else
        ok = serve (name, payload);
      std::string what = name;
      g_free (name);
      g_variant_unref (payload);
      if (!ok)
        return fault ("it sent \"%s\" out of turn", what.c_str ());
      if (done)
        break;
    }

  if (result_status >= 0 && !image_.empty ())
    events_.line ("undo-steps " + std::to_string (image_.undo_steps ()));
  if (!quit_sent_ && options_.requests && (outstanding_ || !requests_.finished ()))
    g_printerr ("vesk-plug-in-runner: %s: it ended its procedure before all requests "
                "were served\n", name_of_plug_in ().c_str ());

  int status = result_status < 0 || result_status == kStatusSuccess
                 ? kRunnerSuccess : kRunnerProcedureFailed;
  if (request_failures_ > 0)
    status = kRunnerUsage;
  procedure_status_ = result_status;
  return finish (status, quit_sent_);
}

int
run_plug_in (const RunnerOptions &options)
{
  Session session (options);
  int status = session.run ();
  if (options.output && options.procedure)
    status = output_after_run (*options.output, session.image (), status,
                               session.procedure_status ());
  return status;
}
