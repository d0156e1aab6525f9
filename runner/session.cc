/* One run, phase by phase: open the inputs, start the plug-in, read its
 * procedures, then describe them or start one, serve the run and conclude
 * it.  Each phase returns the exit status when the run ends there. */
#include "session-private.h"

#include "arguments.h"
#include "geglconfig.h"
#include "locate.h"

#include "interrupt.h"
#include "output.h"
#include "veskwirerun.h"

#include <gio/gio.h>

#include <cstring>
#include <set>

Session::Session (const RunnerOptions &options) : options_ (options)
{
}

Session::~Session ()
{
  end_unreported ();
  close_process ();
  /* The plug-in's last words reach standard error before the runner ends. */
  output_.finish (g_get_monotonic_time () + G_USEC_PER_SEC);
  g_clear_error (&malformed_);
}

std::string
Session::name_of_plug_in () const
{
  g_autofree gchar *base = g_path_get_basename (options_.plug_in.c_str ());
  return base;
}

/* The next message of the plug-in, while replies go out as the plug-in
 * takes them.  counting: the plug-in must speak within the timeout.
 * Whatever is waited for, a plug-in that lets its replies pile up must
 * read some within the timeout. */
Session::Got
Session::receive (gchar **name, GVariant **payload, bool watch_input, bool counting)
{
  const gint64 limit = static_cast<gint64> (options_.timeout * G_USEC_PER_SEC);
  for (;;)
    {
      if (malformed_ != nullptr)
        return Got::MALFORMED;
      auto status = reader_.next (name, payload, &malformed_);
      if (status == vesk_wire::Reader::Status::MESSAGE)
        return Got::MESSAGE;
      if (status == vesk_wire::Reader::Status::MALFORMED)
        return Got::MALFORMED;
      if (connection_.ended ())
        return Got::END;

      /* Past the deadline the plug-in still gets one look: a runner that
       * was not scheduled for a while must not blame it. */
      int  wait_ms = -1;
      bool expired = false;
      if (limit > 0 && (counting || connection_.stalled ()))
        {
          gint64 since = connection_.stalled () ? connection_.last_drained () : last_activity_;
          gint64 left = since + limit - g_get_monotonic_time ();
          expired = left <= 0;
          wait_ms = expired ? 0 : static_cast<int> (MIN (left / 1000 + 1, G_MAXINT));
        }
      if (process_ended_)
        wait_ms = 0;
      switch (wait_once (wait_ms, watch_input))
        {
        case Woke::FAILED:
          return Got::END;
        case Woke::NOTHING:
          if (process_ended_)
            return Got::END;
          if (expired)
            return connection_.stalled () ? Got::STALLED : Got::TIMEOUT;
          break;
        case Woke::INPUT:
          last_activity_ = g_get_monotonic_time ();
          return Got::INPUT;
        case Woke::MOVED:
          break;
        }
    }
}

/* The fault of a plug-in that did not send what was waited for. */
int
Session::fault_for (Got got, const char *waiting)
{
  if (got == Got::MALFORMED)
    return fault ("it sent a malformed message: %s", malformed_->message);
  if (got == Got::STALLED)
    return fault ("it did not read its replies within %g s; allow longer with "
                  "--timeout=SECONDS (0: no limit)",
                  options_.timeout);
  return fault ("it did not %s within %g s; allow longer with "
                "--timeout=SECONDS (0: no limit)",
                waiting, options_.timeout);
}

/* The fault of a call that serve() did not take. */
int
Session::refused (const gchar *name, const char *when)
{
  if (!refusal_.empty ())
    return fault ("%s", refusal_.c_str ());
  return fault ("it sent \"%s\" %s", name, when);
}

bool
Session::send (const char *name, GVariant *payload, GError **error)
{
  g_autoptr (GError) local = nullptr;
  if (connection_.queue (name, payload, &local))
    return true;
  /* A plug-in that has gone shows when it is next read from. */
  if (local != nullptr)
    {
      if (error != nullptr)
        g_propagate_error (error, static_cast<GError *> (g_steal_pointer (&local)));
      else
        g_printerr ("vesk-plug-in-runner: %s\n", local->message);
    }
  return false;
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
      g_autofree gchar *name = nullptr;
      g_autoptr (GVariant) payload = nullptr;
      Got got = receive (&name, &payload, false, true);
      if (got == Got::END)
        break;
      if (got == Got::INPUT)
        continue;
      if (got == Got::TIMEOUT)
        return fault ("it did not end within %g s after %s", options_.timeout,
                      after_quit ? "it was asked to quit" : "its procedure returned");
      if (got != Got::MESSAGE)
        return fault_for (got, "end");
      if (g_str_equal (name, "result") || !serve (name, payload))
        return refused (name, "out of turn");
    }

  gint64 deadline = g_get_monotonic_time () +
                    static_cast<gint64> ((options_.timeout > 0 ? options_.timeout : 30.0) * G_USEC_PER_SEC);
  if (!reap (deadline))
    {
      g_printerr ("vesk-plug-in-runner: %s: it closed the connection but did not end\n",
                  name_of_plug_in ().c_str ());
      return RUNNER_PLUG_IN_FAULT;
    }
  std::optional<std::string> crashed = crash ();
  if (crashed || exit_status () != 0)
    {
      if (crashed)
        g_printerr ("vesk-plug-in-runner: %s: it was killed by signal %s\n",
                    name_of_plug_in ().c_str (), crashed->c_str ());
      else
        g_printerr ("vesk-plug-in-runner: %s: it exited with status %d\n",
                    name_of_plug_in ().c_str (), exit_status ());
      return RUNNER_PLUG_IN_FAULT;
    }
  return status;
}

/* The command that lists the plug-in's procedures, as the user can type
 * it: the plug-in as it was given, by name or by path, quoted for the
 * shell when it needs to be. */
std::string
Session::listing_command () const
{
  const std::string &given = options_.given.empty () ? options_.plug_in : options_.given;
  /* A name with a leading dash is a name, not a path: it follows "--". */
  if (!given.empty () && given[0] == '-')
    {
      g_autofree gchar *quoted = g_shell_quote (given.c_str ());
      return std::string ("vesk-plug-in-runner -- ") + quoted;
    }
  return "vesk-plug-in-runner " + shell_word (given);
}

/* The command line's arguments for the procedure, as a floating a{sv};
 * nullptr after saying what is wrong with them. */
GVariant *
Session::main_arguments (const ProcInfo &info) const
{
  std::vector<GivenArgument> given;
  for (auto &[argument, value] : options_.arguments)
    given.push_back ({ argument, value, false });
  for (auto &[argument, value] : options_.array_arguments)
    given.push_back ({ argument, value, true });
  std::vector<std::string> problems;
  GVariant                *arguments = arguments_from_text (info, given, ArgumentSource::COMMAND_LINE,
                                                            listing_command (), &problems);
  for (const std::string &problem : problems)
    g_printerr ("vesk-plug-in-runner: %s\n", problem.c_str ());
  return arguments;
}

GVariant *
Session::run_message (const std::string &procedure, GVariant *arguments, bool with_image)
{
  vesk_wire::Run run;
  run.procedure = procedure;
  run.run_mode = options_.run_mode;
  run.arguments = g_variant_ref_sink (arguments);
  if (with_image && !image_.empty ())
    {
      run.image_id = 1;
      std::size_t index = 0;
      for (auto &drawable : image_.drawables ())
        {
          int pixels = -1, shadow = -1;
          g_autoptr (GError) error = nullptr;
          if (!memory_for_plug_in (index++, *drawable, &pixels, &shadow, &error))
            g_printerr ("vesk-plug-in-runner: %s\n", error->message);
          run.drawables.push_back ({ drawable->id (), drawable->width (), drawable->height (),
                                     pixels, shadow });
        }
      run.has_selection = image_.has_selection ();
      const Rect &area = image_.selection ();
      run.selection = { area.x, area.y, area.width, area.height };
    }
  return vesk_wire::run_message_new (run);
}

/* The arguments of a request as a floating a{sv}; NULL after saying why
 * the request cannot be made. */
GVariant *
Session::request_arguments (const Request &request) const
{
  auto found = temporary_.find (request.procedure);
  if (found == temporary_.end ())
    {
      g_printerr ("vesk-plug-in-runner: requests: line %d: the plug-in has installed "
                  "no procedure \"%s\"\n",
                  request.line, escape_value (request.procedure).c_str ());
      return nullptr;
    }
  std::vector<GivenArgument> given;
  for (auto &[argument, value] : request.arguments)
    given.push_back ({ argument, value, false });
  std::vector<std::string> problems;
  GVariant                *arguments = arguments_from_text (found->second, given, ArgumentSource::REQUEST,
                                                            "", &problems);
  for (const std::string &problem : problems)
    g_printerr ("vesk-plug-in-runner: requests: line %d: %s\n", request.line, problem.c_str ());
  return arguments;
}

/* Sends the next well-formed request, if any is ready; sends the request
 * to quit once all are done. */
void
Session::send_next_request ()
{
  while (!outstanding_ && !awaiting_idle_ && !quit_sent_)
    {
      std::string text;
      int         line = 0;
      g_autoptr (GError) unread = nullptr;
      if (!requests_.next_line (&text, &line, &unread))
        {
          if (unread != nullptr)
            {
              g_printerr ("vesk-plug-in-runner: requests: %s\n", unread->message);
              request_failures_++;
              continue;
            }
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
      bool    blank = false;
      g_autoptr (GError) error = nullptr;
      if (!parse_request_line (text, line, &request, &blank, &error))
        {
          g_printerr ("vesk-plug-in-runner: requests: %s\n", error->message);
          request_failures_++;
          continue;
        }
      if (blank)
        continue;

      GVariant *arguments = request_arguments (request);
      if (arguments == nullptr)
        {
          request_failures_++;
          continue;
        }
      GVariant *run = run_message (request.procedure, arguments, false);
      if (send ("run", run, &error))
        outstanding_ = request.procedure;
      else if (error != nullptr)
        {
          g_printerr ("vesk-plug-in-runner: requests: line %d: %s\n", line, error->message);
          request_failures_++;
        }
      else
        return;
    }
}

/* The requests and the images' shared memory, before the plug-in starts. */
Outcome
Session::open_inputs ()
{
  g_autoptr (GError) error = nullptr;
  if (options_.requests && !requests_.open (*options_.requests, &error))
    {
      g_printerr ("vesk-plug-in-runner: %s\n", error->message);
      return RUNNER_USAGE;
    }
  bool with_image = options_.procedure && !options_.images.empty ();
  if (with_image && !image_.prepare (options_.images.size (), &error))
    {
      g_printerr ("vesk-plug-in-runner: %s\n", error->message);
      return RUNNER_USAGE;
    }
  return std::nullopt;
}

/* The plug-in starts, and the images are read while it does. */
Outcome
Session::start ()
{
  g_autoptr (GError) error = nullptr;
  if (!spawn (&error))
    {
      g_printerr ("vesk-plug-in-runner: cannot start %s: %s\n", options_.plug_in.c_str (),
                  error->message);
      return RUNNER_USAGE;
    }
  if (!options_.procedure || options_.images.empty ())
    return std::nullopt;

  /* The plug-in starts (and its GEGL with it, in the settings a host
   * chooses for this machine) while ours reads the images. */
  send ("prepare", gegl_settings_to_variant (gegl_settings_for_this_machine ()));
  if (!image_.load (options_.images, &error))
    {
      /* The plug-in had the descriptors before they were sealed. */
      if (g_error_matches (error, VESK_WIRE_ERROR, vesk_wire::ERROR_TAMPERED))
        return fault ("%s", error->message);
      g_printerr ("vesk-plug-in-runner: %s\n", error->message);
      /* The plug-in was only started ahead. */
      end_unreported ();
      return RUNNER_USAGE;
    }
  if (options_.selection)
    image_.set_selection (*options_.selection);
  return std::nullopt;
}

/* First the plug-in tells what it offers; it may call the host before. */
Outcome
Session::read_procedures ()
{
  for (;;)
    {
      g_autofree gchar *name = nullptr;
      g_autoptr (GVariant) payload = nullptr;
      Got got = receive (&name, &payload, false, true);
      if (got == Got::END)
        return ended_early ("", true);
      if (got == Got::INPUT)
        continue;
      if (got != Got::MESSAGE)
        return fault_for (got, "list its procedures");
      if (!g_str_equal (name, "procedures"))
        {
          if (!serve (name, payload))
            return refused (name, "before it listed its procedures");
          continue;
        }

      GVariantIter iter;
      g_variant_iter_init (&iter, payload);
      for (GVariant *child; (child = g_variant_iter_next_value (&iter)) != nullptr;)
        {
          ProcInfo info;
          g_autoptr (GError) error = nullptr;
          bool sound = proc_info_from_variant (child, &info, &error);
          g_variant_unref (child);
          if (!sound)
            return fault ("it described its procedures wrongly: %s", error->message);
          if (procedures_.count (info.name) == 0)
            {
              procedures_.emplace (info.name, info);
              listed_.push_back (info);
            }
        }
      return std::nullopt;
    }
}

int
Session::describe ()
{
  fprintf (stdout, "plug-in %s\n", escape_value (options_.plug_in).c_str ());
  for (const ProcInfo &info : listed_)
    describe_procedure (info, stdout);
  fflush (stdout);
  send ("quit", g_variant_new ("()"));
  return finish (RUNNER_SUCCESS, true);
}

Outcome
Session::start_procedure ()
{
  const std::string &procedure = *options_.procedure;
  auto               found = procedures_.find (procedure);
  GVariant          *arguments = found != procedures_.end () ? main_arguments (found->second)
                                                             : nullptr;
  bool               usable = arguments != nullptr;
  if (found == procedures_.end ())
    g_printerr ("vesk-plug-in-runner: %s has no procedure \"%s\"; "
                "run \"%s\" to list them\n",
                name_of_plug_in ().c_str (), escape_value (procedure).c_str (),
                listing_command ().c_str ());

  g_autoptr (GError) error = nullptr;
  if (usable && !send ("run", run_message (procedure, arguments, true), &error) &&
      error != nullptr)
    {
      g_printerr ("vesk-plug-in-runner: the arguments are too large: %s\n", error->message);
      usable = false;
    }
  if (usable)
    return std::nullopt;
  send ("quit", g_variant_new ("()"));
  int status = finish (RUNNER_USAGE, true);
  return status == RUNNER_SUCCESS ? RUNNER_USAGE : status;
}

/* A result: of the request outstanding, or of the procedure, which ends
 * the run.  False for a result nobody waits for. */
bool
Session::take_result (GVariant *payload)
{
  const gchar *returned, *message;
  gint         status;
  g_variant_get (payload, "(&sim&s)", &returned, &status, &message);
  std::string line = "run " + escape_value (returned) + " status=" + std::to_string (status);
  if (message != nullptr)
    line += " error=" + escape_value (message);
  if (outstanding_ && *outstanding_ == returned)
    {
      events_.line (line);
      outstanding_.reset ();
      awaiting_idle_ = true;
      return true;
    }
  if (returned == *options_.procedure && result_status_ < 0)
    {
      events_.line (line);
      result_status_ = status;
      return true;
    }
  return false;
}

/* Until the procedure returns: its calls, and the requests of a
 * persistent one. */
Outcome
Session::serve_run ()
{
  while (result_status_ < 0)
    {
      if (persistent_ready_)
        send_next_request ();

      bool waiting_for_input = persistent_ready_ && !outstanding_ && !awaiting_idle_ &&
                               !quit_sent_ &&
                               requests_.interactive () && requests_.reading ();
      g_autofree gchar *name = nullptr;
      g_autoptr (GVariant) payload = nullptr;
      Got got = receive (&name, &payload, waiting_for_input, !waiting_for_input);
      if (got == Got::INPUT)
        {
          requests_.fill ();
          continue;
        }
      if (got == Got::END)
        {
          if (quit_sent_)
            return std::nullopt;
          return ended_early (outstanding_ ? *outstanding_ : *options_.procedure);
        }
      if (got != Got::MESSAGE)
        return fault_for (got, "answer");

      bool ok = g_str_equal (name, "result") ? take_result (payload) : serve (name, payload);
      if (!ok)
        return refused (name, "out of turn");
    }
  return std::nullopt;
}

/* The procedure has returned, or the plug-in ended after it was asked to
 * quit: report and wait for the plug-in to end; run_plug_in () saves. */
int
Session::conclude ()
{
  if (result_status_ >= 0 && !image_.empty ())
    events_.line ("undo-steps " + std::to_string (image_.undo_steps ()));
  /* A persistent procedure may end its loop itself once the last request
   * is answered; only a request unanswered or still unread is left over. */
  if (!quit_sent_ && options_.requests && (outstanding_ || requests_.requests_left ()))
    g_printerr ("vesk-plug-in-runner: %s: it ended its procedure before all requests "
                "were served\n",
                name_of_plug_in ().c_str ());

  int status = result_status_ < 0 || result_status_ == STATUS_SUCCESS
               ? RUNNER_SUCCESS
               : RUNNER_PROCEDURE_FAILED;
  if (request_failures_ > 0)
    status = RUNNER_USAGE;
  return finish (status, quit_sent_);
}

int
Session::run ()
{
  if (Outcome end = open_inputs ())
    return *end;
  if (Outcome end = start ())
    return *end;
  if (Outcome end = read_procedures ())
    return *end;
  if (!options_.procedure)
    return describe ();
  if (Outcome end = start_procedure ())
    return *end;
  if (Outcome end = serve_run ())
    return *end;
  return conclude ();
}

int
run_plug_in (const RunnerOptions &options)
{
  Session session (options);
  int     status = session.run ();
  session.end_bus ();
  if (options.output && options.procedure)
    status = output_after_run (*options.output, session.image (), status,
                               session.procedure_status ());
  return status;
}
