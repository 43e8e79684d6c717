// `gallery-pictures --many PICTURE_FOLDER`: the picture program's batch
// mode, which `gallery.cgi --make-thumbnails` starts once for a whole site.
#ifndef GALLERY_PICTURES_MANY_PICTURES_H_
#define GALLERY_PICTURES_MANY_PICTURES_H_

#include <string>

namespace gallery {

// True when `argv` asks for the batch mode: "--many" and a picture folder.
bool IsManyPicturesCommand(int argc, const char* const* argv);

// Reads every job (gallery/picture_batch.h) from standard input to its
// end, then makes each as the single mode makes its one picture (fitted by
// FitPicture, kept through gallery/picture_store.h) and writes its result
// line to standard output as soon as it is done. The jobs are shared out
// among as many worker processes as the machine has processors, each
// decoding one picture at a time with libvips' own threads turned off,
// since whole pictures side by side use the processors better than one
// picture's rows do. Processes, not threads: libvips keeps one error text
// for the whole process, so that two pictures failing at once in two
// threads would get each other's reasons (or none); and a decoder that
// crashes on a hostile file ends one worker, whose other jobs are left
// without a line, not the batch. The dates taken of the thumbnails a
// worker makes are recorded a folder at a time, in one write of the
// folder's index, with a "dates-not-recorded" line when that fails
// (gallery/picture_batch.h). All jobs are read before any result is written, so the caller may
// write them all and only then read, without either side waiting on a
// full pipe. Returns kMade once every job has its line, whatever the
// lines say; kMadeUsage for input that is no jobs and kNoPictureLibrary
// when libvips cannot start (one line on standard error, no result line);
// another status when a worker ended otherwise.
int RunManyPictures(const char* program, const std::string& picture_folder);

}  // namespace gallery

#endif  // GALLERY_PICTURES_MANY_PICTURES_H_
