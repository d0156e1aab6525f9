/* The run's image: its drawables live in shared memory that the plug-in
 * maps, as "R'G'B'A u8" rows without padding; each has a shadow of the
 * same size, and merging the shadow writes it back through the selection
 * and may record an undo step. */
#pragma once

#include "imageio/imageio.h"
#include "veskwireplatform.h"

#include <glib.h>

#include <memory>
#include <string>
#include <vector>

/* What the undo steps of one drawable keep of its pixels: a plug-in may
 * merge with undo as often as it likes. */
constexpr gsize UNDO_BYTES_LIMIT = gsize (256) << 20;

struct Rect
{
  int x = 0, y = 0, width = 0, height = 0;
};

/* An image file read into a drawable. */
class Drawable
{
public:
  explicit Drawable (int id);
  ~Drawable ();
  Drawable (const Drawable &) = delete;
  Drawable &operator= (const Drawable &) = delete;

  /* The shared memory, empty until allocate() gives it its size; on Unix
   * the descriptors exist first so that the plug-in can be started early
   * with them. */
  bool create (GError **error);
  bool allocate (int width, int height, GError **error);
  /* The values of the pixels and the shadow in the plug-in's process, for
   * the run message: on Unix the descriptor numbers the spawn gave them;
   * on Windows handles duplicated into process for this message. */
  bool handles_for_plug_in (GPid process, int pixels_number, int shadow_number,
                            gint32 *pixels, gint32 *shadow, GError **error);

  int id () const { return id_; }

  int width () const { return width_; }

  int height () const { return height_; }

  /* What the spawn hands to the plug-in; -1 on Windows. */
  int fd () const { return static_cast<int> (pixels_block_.spawn_handle ()); }

  int shadow_fd () const { return static_cast<int> (shadow_block_.spawn_handle ()); }

  guint8 *pixels () { return pixels_; }

  gsize byte_size () const;

  /* Copies the shadow into the pixels inside area; with undo, the pixels
   * that were there are kept as one step.  The steps of a drawable keep
   * at most UNDO_BYTES_LIMIT of pixels: beyond that the oldest give theirs
   * up (a step larger than the limit keeps none) but still count.  False
   * when area is empty. */
  bool merge_shadow (const Rect &area, bool undo);

  int undo_steps () const { return static_cast<int> (undo_.size ()); }

  /* The bytes of pixels that the undo steps keep. */
  gsize undo_bytes () const { return undo_bytes_; }

  /* What the file it was read from said about its colours and alpha. */
  ColourTag &colour_tag () { return tag_; }

  bool had_alpha () const { return had_alpha_; }

  void set_had_alpha (bool had_alpha) { had_alpha_ = had_alpha; }

private:
  struct UndoStep
  {
    Rect                      area;
    std::unique_ptr<guint8[]> before; /* area.width * area.height * 4 bytes, or none */
  };

  int                    id_, width_ = 0, height_ = 0;
  vesk_wire::SharedBlock pixels_block_, shadow_block_;
  guint8                *pixels_ = nullptr;
  guint8                *shadow_ = nullptr;
  std::vector<UndoStep>  undo_;
  gsize                  undo_bytes_ = 0;
  std::size_t            oldest_kept_ = 0; /* the first step that still has pixels */
  ColourTag              tag_;
  bool                   had_alpha_ = false;
};

class Image
{
public:
  Image () = default;
  ~Image ();
  Image (const Image &) = delete;
  Image &operator= (const Image &) = delete;

  /* Makes one empty drawable per file, then reads each file into its
   * drawable, in order. */
  bool prepare (std::size_t count, GError **error);
  bool load (const std::vector<std::string> &files, GError **error);
  /* Saves the first drawable; *note as for output_save(). */
  bool save (const std::string &file, std::string *note, GError **error);

  void set_selection (const Rect &selection)
  {
    selection_ = selection;
    has_selection_ = true;
  }

  bool has_selection () const { return has_selection_; }

  const Rect &selection () const { return selection_; }

  /* The part of the drawable that the selection covers. */
  Rect selected_area (const Drawable &drawable) const;

  Drawable *find (int id);

  std::vector<std::unique_ptr<Drawable>> &drawables () { return drawables_; }

  int undo_steps () const;

  bool empty () const { return drawables_.empty (); }

private:
  std::vector<std::unique_ptr<Drawable>> drawables_;
  Rect                                   selection_;
  bool                                   has_selection_ = false;
};

/* "X,Y,W,H" with non-negative sizes. */
bool parse_selection (const char *text, Rect *rect);
