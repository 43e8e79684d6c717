// `gallery.cgi --make-thumbnails`: makes, from a shell, every thumbnail,
// 2x thumbnail and preview (with PreviewSize=N) that the pages would show
// and that is missing or older than its picture, ahead of the visitors:
// for a site without Thumbnails=make, whose list shows only thumbnails
// made ahead, and for one with it, whose first visitors then wait for
// none. The settings are read as a request reads them, the folders walked
// as the list reaches them (gallery/album_walk.h), and the pictures made
// by the picture program the thumbnail action runs, started once in its
// batch mode (`gallery-pictures --many`, gallery/picture_batch.h) rather
// than once a picture.
#ifndef GALLERY_GALLERY_MAKE_THUMBNAILS_H_
#define GALLERY_GALLERY_MAKE_THUMBNAILS_H_

#include <string>

namespace gallery {

// True when the program was started from a shell (StartedFromShell, as for
// `--check`) with "--make-thumbnails" its only argument.
bool IsMakeThumbnailsCommand(int argc, const char* const* argv);

// Makes them for the gallery whose executable is `executable_path` (its
// settings file and the picture program lie beside it) and reports to the
// descriptor `out`: a line for each picture that could not be read or made
// ("PATH: cannot be read: REASON"), each store folder that could not be
// written ("PATH/thumbnails: cannot be written: REASON"), each thumbnails
// folder whose index of dates taken could not be written
// ("PATH/thumbnails: dates taken not recorded: REASON") and each album
// that could not be listed, then a last line starting with the program's
// name and " --make-thumbnails: " with the counts; every control byte of a
// line (a name's) shown as \xNN, as `--check` shows it. With `progress` (the
// caller's output is a terminal) one more line is rewritten in place as
// the pictures are made: how many of how many, the rate, the time left.
//
// Returns 0 when every picture that was to be made was made and kept, and
// its date taken recorded; 1 when some could not be; 2 when none could be
// tried: the settings file cannot be read, PicFilePath is not a folder, or
// the picture program is missing (a build without libvips).
int RunMakeThumbnails(const std::string& executable_path, int out, bool progress);

}  // namespace gallery

#endif  // GALLERY_GALLERY_MAKE_THUMBNAILS_H_
