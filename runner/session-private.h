/* The runner's side of one plug-in run, shared by the modules that serve
 * the plug-in's calls. */
#pragma once

#include "events.h"
#include "images.h"
#include "procinfo.h"
#include "requests.h"
#include "session.h"
#include "veskwire.h"

#include <glib.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>

/* Status numbers of procedures. */
constexpr int kStatusCallingError = 1;
constexpr int kStatusSuccess = 3;

/* The descriptor of the connection in the plug-in; the drawables follow. */
constexpr int kChildChannel = 3;

/* "SEGV" for SIGSEGV; the number for a signal without a name. */
std::string signal_name (int signal_number);

class Session
{
public:
  explicit Session (const RunnerOptions &options);
  ~Session ();

  int run ();
  /* After run(): the image, and the status its procedure returned (-1:
   * none). */
  Image &image () { return image_; }
  int procedure_status () const { return procedure_status_; }

private:
  enum class Got { kMessage, kEnd, kInput, kTimeout, kMalformed };

  bool spawn (GError **error);
  Got receive (gchar **name, GVariant **payload, bool watch_input, bool counting);
  bool send (const char *name, GVariant *payload);
  void reply (GVariant *value);
  bool serve (const gchar *name, GVariant *payload);
  int fault (const char *format, ...) G_GNUC_PRINTF (2, 3);
  int ended_early (const std::string &procedure, bool before_listing = false);
  int finish (int status, bool after_quit);
  bool reap (gint64 deadline);
  void print_exit ();
  bool check_arguments (const ProcInfo &info);
  GVariant *run_message (const std::string &procedure, GVariant *arguments, bool with_image);
  void send_next_request ();
  std::string name_of_plug_in () const;

  const RunnerOptions &options_;
  Events events_;
  Image image_;
  RequestSource requests_;
  vesk_wire::Reader reader_{ vesk_wire::Direction::kToHost };
  pid_t pid_ = -1;
  int fd_ = -1;
  bool ended_ = false;          /* the plug-in's end of the connection is closed */
  bool reaped_ = false;
  int wait_status_ = 0;
  gint64 last_activity_ = 0;
  GError *malformed_ = nullptr;

  std::map<std::string, ProcInfo> procedures_;
  std::map<std::string, ProcInfo> temporary_;
  bool persistent_ready_ = false;
  std::optional<std::string> outstanding_;
  bool awaiting_idle_ = false; /* the last request's queued work is not done yet */
  bool quit_sent_ = false;
  int request_failures_ = 0;
  int procedure_status_ = -1;
};

