/* The request input on Windows.  A regular file is read as lines are
 * wanted; a pipe or the console cannot be waited on together with the
 * plug-in, so a thread reads it and sets an event while what it read waits
 * for fill ().  The thread stops reading while a request line's worth is
 * waiting, so that a fast writer cannot make it grow. */
#include "requests.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

// The source and its thread each hold a shared_ptr to this, and whichever lets go last runs the
// destructor. The event and the descriptor are set before the thread starts and read without the
// lock; ended, abandoned, pending and error change only under the mutex.
struct RequestSource::Reader
{
  GMutex      mutex;
  GCond       drained;
  HANDLE      event = nullptr; /* manual reset: set while pending or ended */
  int         fd = -1;
  bool        own_fd = false;
  bool        ended = false;
  bool        abandoned = false; /* the source is gone */
  std::string pending;
  std::string error;

  Reader ()
  {
    g_mutex_init (&mutex);
    g_cond_init (&drained);
    event = CreateEventW (nullptr, TRUE, FALSE, nullptr);
  }

  ~Reader ()
  {
    if (own_fd && fd >= 0)
      close (fd);
    CloseHandle (event);
    g_cond_clear (&drained);
    g_mutex_clear (&mutex);
  }
};

namespace {

// Takes over a heap-allocated shared_ptr and deletes it after copying; the local copy keeps the
// state alive until the thread returns.
gpointer
read_input (gpointer data)
{
  auto                                  *shared = static_cast<std::shared_ptr<RequestSource::Reader> *> (data);
  std::shared_ptr<RequestSource::Reader> reader = *shared;
  delete shared;
  char chunk[4096];
  for (;;)
    {
      // Read without the lock, as this can block for as long as the writer is silent and fill ()
      // would block with it. errno is saved before the calls below can change it.
      int n = read (reader->fd, chunk, sizeof chunk);
      int saved = errno;
      g_mutex_lock (&reader->mutex);
      if (n > 0)
        reader->pending.append (chunk, static_cast<std::size_t> (n));
      else
        {
          reader->ended = true;
          if (n < 0)
            reader->error = g_strerror (saved);
        }
      // Set at the end of the input as well, so that the runner wakes to learn of it.
      SetEvent (reader->event);
      // The size is tested after a whole chunk was added, so pending can reach 1048575 + 4096 =
      // 1052671 bytes. The loop tests again after each wake-up, since a condition may wake without
      // a signal.
      while (!reader->ended && !reader->abandoned && reader->pending.size () >= REQUEST_LINE_MAX)
        g_cond_wait (&reader->drained, &reader->mutex);
      bool stop = reader->ended || reader->abandoned;
      g_mutex_unlock (&reader->mutex);
      if (stop)
        return nullptr;
    }
}

} // namespace

bool
RequestSource::open_input (const std::string &path, GError **error)
{
  bool        standard_input = path == "-";
  const char *shown = standard_input ? "standard input" : path.c_str ();
  int         fd = 0;
  if (!standard_input)
    {
      // Binary mode, as for standard input below, keeps the C runtime from translating line ends
      // or taking Ctrl-Z for the end; RequestLines removes the carriage returns.
      fd = ::g_open (path.c_str (), O_RDONLY | O_BINARY, 0);
      if (fd < 0)
        {
          int saved = errno;
          g_set_error (error, G_IO_ERROR, g_io_error_from_errno (saved),
                       "cannot open the requests %s: %s", shown, g_strerror (saved));
          return false;
        }
    }
  else
    _setmode (fd, _O_BINARY);

  struct _stat64 info;
  const char    *refused = nullptr;
  if (_fstat64 (fd, &info) != 0)
    refused = g_strerror (errno);
  else if ((info.st_mode & _S_IFMT) == _S_IFDIR)
    refused = "it is a directory";
  else if ((info.st_mode & _S_IFMT) == _S_IFCHR && !isatty (fd))
    refused = "it is a device, not a file";
  if (refused != nullptr)
    {
      g_set_error (error, G_IO_ERROR, G_IO_ERROR_NOT_REGULAR_FILE,
                   "cannot read the requests %s: %s", shown, refused);
      if (!standard_input)
        close (fd);
      return false;
    }

  // The members are set only once every check has passed, so a refused input leaves the source as
  // it was.
  fd_ = fd;
  own_fd_ = !standard_input;
  path_ = shown;
  interactive_ = (info.st_mode & _S_IFMT) != _S_IFREG;
  if (interactive_)
    {
      reader_ = std::make_shared<Reader> ();
      reader_->fd = fd_;
      reader_->own_fd = own_fd_;
      own_fd_ = false; /* the reader closes it when both are done */
      // The thread gets a shared_ptr of its own, because close_input () may reset reader_ before
      // the thread has run at all. It is never joined, since it may sit in read () without end.
      GThread *thread = g_thread_new ("requests", read_input,
                                      new std::shared_ptr<Reader> (reader_));
      g_thread_unref (thread);
    }
  return true;
}

// The handle belongs to the Reader: it must not be closed by the caller, nor used after
// close_input ().
void *
RequestSource::input_event () const
{
  return reader_ ? reader_->event : nullptr;
}

void
RequestSource::close_input ()
{
  if (reader_)
    {
      /* A thread still in read () keeps the descriptor until it returns. */
      g_mutex_lock (&reader_->mutex);
      reader_->abandoned = true;
      g_cond_signal (&reader_->drained);
      g_mutex_unlock (&reader_->mutex);
      // Let go only after unlocking, as this may be the last reference and destroy the mutex.
      reader_.reset ();
    }
  if (own_fd_ && fd_ >= 0)
    close (fd_);
  fd_ = -1;
  own_fd_ = false;
}

bool
RequestSource::fill ()
{
  if (fd_ < 0)
    return false;
  if (reader_)
    {
      g_mutex_lock (&reader_->mutex);
      std::string taken;
      taken.swap (reader_->pending);
      bool        ended = reader_->ended;
      std::string failure = reader_->error;
      // Reset under the lock the thread sets it under, so bytes that arrive later set it again.
      // After the end it stays set.
      if (!ended)
        ResetEvent (reader_->event);
      g_cond_signal (&reader_->drained);
      g_mutex_unlock (&reader_->mutex);
      if (!taken.empty ())
        lines_.feed (taken.data (), taken.size ());
      if (!ended)
        return true;
      if (!failure.empty ())
        {
          g_autofree gchar *message = g_strdup_printf ("cannot read the requests %s: %s",
                                                       path_.c_str (), failure.c_str ());
          read_error_ = message;
        }
      // This drops reader_, which is why ended and the error text were copied above. The bytes
      // were fed first because RequestLines ignores what comes after end ().
      close_input ();
      lines_.end ();
      // Bytes that came together with the end still count as a successful read; the next call
      // finds fd_ at -1 and returns false.
      return !taken.empty ();
    }
  char chunk[4096];
  // A regular file gives one chunk per call: 10000 bytes take three calls that return true (4096,
  // 4096, 1808) and a fourth that returns false.
  int  n = read (fd_, chunk, sizeof chunk);
  if (n > 0)
    {
      lines_.feed (chunk, static_cast<std::size_t> (n));
      return true;
    }
  // A failed read ends the input too, but next_line () reports the message once the buffered lines
  // are used up.
  if (n < 0)
    {
      g_autofree gchar *message = g_strdup_printf ("cannot read the requests %s: %s",
                                                   path_.c_str (), g_strerror (errno));
      read_error_ = message;
    }
  close_input ();
  lines_.end ();
  return false;
}
