/* The floor of a list request: the least any CGI program that shows a
 * sorted folder of pictures must do. It reads the folder once, keeps the
 * names ending in .jpg or .gif (any letter case), sorts them ignoring case
 * and writes a header block and a small page naming the first twenty.
 * Written the plain way a C programmer would, with no tricks:
 * opendir/readdir, one growing buffer of names, qsort with strcasecmp,
 * stdio.
 *
 *   floor [-t] FOLDER
 *
 * With -t the list is newest first, as the gallery's Order=newest has it:
 * one fstatat per picture for its modification time (kept in the 8 bytes
 * before its name), equal times in name order. That is the least a list
 * in time order costs, since a folder read gives no times.
 *
 * Started by a web server as a CGI program, it takes the folder from the
 * variable FLOOR_FOLDER instead, and -t from FLOOR_ORDER=newest. */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

static const char* names;

static int CompareNames(const void* a, const void* b) {
  return strcasecmp(names + *(const size_t*)a, names + *(const size_t*)b);
}

static long long TimeOf(size_t offset) {
  long long time;
  memcpy(&time, names + offset - sizeof time, sizeof time);
  return time;
}

static int CompareNewest(const void* a, const void* b) {
  const long long time_a = TimeOf(*(const size_t*)a);
  const long long time_b = TimeOf(*(const size_t*)b);
  if (time_a != time_b) return time_a > time_b ? -1 : 1;
  return CompareNames(a, b);
}

static int IsPicture(const char* name, size_t length) {
  return length >= 4 && (strcasecmp(name + length - 4, ".jpg") == 0 ||
                         strcasecmp(name + length - 4, ".gif") == 0);
}

int main(int argc, char** argv) {
  int newest = argc == 3 && strcmp(argv[1], "-t") == 0;
  const char* path = argc == 2 ? argv[1] : newest ? argv[2] : NULL;
  if (argc == 1) {
    const char* order = getenv("FLOOR_ORDER");
    path = getenv("FLOOR_FOLDER");
    newest = order != NULL && strcmp(order, "newest") == 0;
  }
  if (path == NULL) return 2;
  DIR* folder = opendir(path);
  if (folder == NULL) return 1;
  const size_t time_size = newest ? sizeof(long long) : 0;
  char* text = NULL;
  size_t text_size = 0, text_capacity = 0;
  size_t* offsets = NULL;
  size_t count = 0, capacity = 0;
  struct dirent* entry;
  while ((entry = readdir(folder)) != NULL) {
    const size_t length = strlen(entry->d_name);
    if (!IsPicture(entry->d_name, length)) continue;
    long long time = 0;
    if (newest) {
      struct stat info;
      if (fstatat(dirfd(folder), entry->d_name, &info, 0) != 0) continue;
      time = (long long)info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec;
    }
    if (text_size + time_size + length + 1 > text_capacity) {
      text_capacity = text_capacity ? 2 * text_capacity : 65536;
      text = realloc(text, text_capacity);
    }
    if (count == capacity) {
      capacity = capacity ? 2 * capacity : 4096;
      offsets = realloc(offsets, capacity * sizeof *offsets);
    }
    if (text == NULL || offsets == NULL) return 1;
    memcpy(text + text_size, &time, time_size);
    text_size += time_size;
    memcpy(text + text_size, entry->d_name, length + 1);
    offsets[count++] = text_size;
    text_size += length + 1;
  }
  closedir(folder);
  names = text;
  qsort(offsets, count, sizeof *offsets, newest ? CompareNewest : CompareNames);

  printf("Status: 200 OK\r\nContent-Type: text/html\r\n\r\n"
         "<html><body><p>%zu pictures</p><ul>\n", count);
  for (size_t i = 0; i < count && i < 20; ++i) {
    printf("<li>%s</li>\n", names + offsets[i]);
  }
  printf("</ul></body></html>\n");
  return 0;
}
