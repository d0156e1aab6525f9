/* The runner's side of one plug-in run, shared by the modules that serve
 * the plug-in's calls. */
#pragma once

#include "connection.h"
#include "events.h"
#include "images.h"
#include "plugoutput.h"
#include "procinfo.h"
#include "requests.h"
#include "session.h"
#include "sessionbus.h"
#include "veskwire.h"

#include <glib.h>
#ifndef G_OS_WIN32
#include <sys/types.h>
#endif

#include <map>
#include <optional>
#include <string>
#include <vector>

/* Status numbers of procedures. */
constexpr int STATUS_CALLING_ERROR = 1;
constexpr int STATUS_SUCCESS = 3;

/* The descriptor of the connection in the plug-in; the drawables follow. */
constexpr int CHILD_CHANNEL = 3;

#ifdef G_OS_WIN32
/* What the exit code of a process that did not exit by itself means, in
 * the words of a POSIX signal where there is one ("SEGV" for an access
 * violation), else the code in hex; nothing for an exit code a program
 * gives itself. */
std::optional<std::string> exception_name (unsigned long exit_code, bool terminated);
#else
/* "SEGV" for SIGSEGV; the number for a signal without a name. */
std::string signal_name (int signal_number);
#endif

/* The exit status a phase ends the run with; none: go on. */
using Outcome = std::optional<int>;

class Session
{
public:
  explicit Session (const RunnerOptions &options);
  ~Session ();
  Session (const Session &) = delete;
  Session &operator= (const Session &) = delete;

  int run ();

  /* Ends the plug-in's session bus, once the plug-in has ended. */
  void end_bus () { bus_.stop (); }

  /* After run(): the image, and the status its procedure returned (-1:
   * none). */
  Image &image () { return image_; }

  int procedure_status () const { return result_status_; }

private:
  enum class Got
  {
    MESSAGE,
    END,
    INPUT,
    TIMEOUT,
    STALLED,
    MALFORMED
  };

  /* What one wait saw. */
  enum class Woke
  {
    NOTHING, /* the time ran out */
    MOVED,   /* the connection or the process: look again */
    INPUT,   /* request input came */
    FAILED   /* the wait itself failed (said why) */
  };

  /* The phases of a run, in order. */
  Outcome open_inputs ();
  Outcome start ();
  Outcome read_procedures ();
  int     describe ();
  Outcome start_procedure ();
  Outcome serve_run ();
  int     conclude ();

  /* process-unix.cc, process-win32.cc: the plug-in's process. */
  bool spawn (GError **error);
  /* Waits for it to end until deadline (0: ends it now); prints its exit
   * line; false when it had to be ended. */
  bool reap (gint64 deadline);
  /* Ends it, if it still is ours, without an exit line. */
  void end_unreported ();
  void close_process ();
  /* Once reaped: what ended it when it did not exit by itself (a signal's
   * name), or nothing; and its exit status. */
  std::optional<std::string> crash () const;
  int                        exit_status () const;
  /* The values that name a drawable's memory and its shadow in the
   * plug-in, for the run message; false with error when they cannot be
   * given. */
  bool memory_for_plug_in (std::size_t index, Drawable &drawable, int *pixels, int *shadow,
                           GError **error);

  /* sessionwait-unix.cc, sessionwait-win32.cc: waits up to wait_ms (-1:
   * no limit) for the connection, the process's end and (watch_input)
   * the request input, and moves what the connection can move. */
  Woke wait_once (int wait_ms, bool watch_input);

  Got         receive (gchar **name, GVariant **payload, bool watch_input, bool counting);
  int         fault_for (Got got, const char *waiting);
  bool        send (const char *name, GVariant *payload, GError **error = nullptr);
  void        reply (GVariant *value);
  bool        take_result (GVariant *payload);
  int         fault (const char *format, ...) G_GNUC_PRINTF (2, 3);
  int         ended_early (const std::string &procedure, bool before_listing = false);
  int         finish (int status, bool after_quit);
  void        print_exit ();
  std::string listing_command () const;
  GVariant   *main_arguments (const ProcInfo &info) const;
  GVariant   *run_message (const std::string &procedure, GVariant *arguments, bool with_image);
  GVariant   *request_arguments (const Request &request) const;
  void        send_next_request ();
  std::string name_of_plug_in () const;

  /* hostcalls.cc: the plug-in's calls of the host, by message name. */
  struct HostCall
  {
    const char *name;
    bool (Session::*serve) (GVariant *payload);
  };

  static const HostCall HOST_CALLS[];
  bool                  serve (const gchar *name, GVariant *payload);
  int                   refused (const gchar *name, const char *when);
  bool                  serve_temp_add (GVariant *payload);
  bool                  serve_temp_remove (GVariant *payload);
  bool                  serve_persistent_ready (GVariant *payload);
  bool                  serve_lookup (GVariant *payload);
  bool                  serve_call (GVariant *payload);
  bool                  serve_help (GVariant *payload);
  bool                  serve_progress_init (GVariant *payload);
  bool                  serve_progress_update (GVariant *payload);
  bool                  serve_progress_end (GVariant *payload);
  bool                  serve_merge_shadow (GVariant *payload);
  bool                  serve_update (GVariant *payload);
  bool                  serve_flush (GVariant *payload);
  bool                  serve_idle (GVariant *payload);

  const RunnerOptions &options_;
  /* Outlives the plug-in's process: the members go after ~Session (). */
  SessionBus        bus_;
  Events            events_;
  Image             image_;
  RequestSource     requests_;
  Connection        connection_;
  PlugInOutput      output_;
  vesk_wire::Reader reader_{ vesk_wire::Direction::TO_HOST };
#ifdef G_OS_WIN32
  void         *process_ = nullptr; /* its handle; signalled once it has ended */
  unsigned long exit_code_ = 0;
  bool          terminated_ = false; /* ended by the runner */
#else
  pid_t pid_ = -1;
  /* Readable once the plug-in's process has ended (-1: no such descriptor
   * on this system): a child it left behind may hold the connection open. */
  int pid_fd_ = -1;
  int wait_status_ = 0;
#endif
  bool    process_ended_ = false;
  bool    reaped_ = false;
  gint64  last_activity_ = 0;
  GError *malformed_ = nullptr;

  std::map<std::string, ProcInfo> procedures_;
  std::vector<ProcInfo>           listed_; /* in the plug-in's order */
  std::map<std::string, ProcInfo> temporary_;
  /* The memory that keeping each takes, and the sum. */
  static constexpr gsize       MAX_TEMPORARY_BYTES = 64 * 1024 * 1024;
  std::map<std::string, gsize> temporary_sizes_;
  gsize                        temporary_bytes_ = 0;
  std::string                  refusal_; /* why serve() refused a call */
  bool                         persistent_ready_ = false;
  std::optional<std::string>   outstanding_;
  bool                         awaiting_idle_ = false; /* the last request's queued work is not done yet */
  bool                         quit_sent_ = false;
  int                          request_failures_ = 0;
  int                          result_status_ = -1; /* what the procedure returned */
};
