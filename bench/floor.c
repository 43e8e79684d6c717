/* The floor of a list request: the least any CGI program that shows a
 * sorted folder of pictures must do. It reads the folder once, keeps the
 * names ending in .jpg or .gif (any letter case), sorts them ignoring case
 * and writes a header block and a small page naming the first twenty.
 * Written the plain way a C programmer would, with no tricks:
 * opendir/readdir, one growing buffer of names, qsort with strcasecmp,
 * stdio.
 *
 *   floor FOLDER
 *
 * Started by a web server as a CGI program, it takes the folder from the
 * variable FLOOR_FOLDER instead. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

static const char* names;

static int CompareNames(const void* a, const void* b) {
  return strcasecmp(names + *(const size_t*)a, names + *(const size_t*)b);
}

static int IsPicture(const char* name, size_t length) {
  return length >= 4 && (strcasecmp(name + length - 4, ".jpg") == 0 ||
                         strcasecmp(name + length - 4, ".gif") == 0);
}

int main(int argc, char** argv) {
  const char* path = argc == 2 ? argv[1] : getenv("FLOOR_FOLDER");
  if (path == NULL) return 2;
  DIR* folder = opendir(path);
  if (folder == NULL) return 1;
  char* text = NULL;
  size_t text_size = 0, text_capacity = 0;
  size_t* offsets = NULL;
  size_t count = 0, capacity = 0;
  struct dirent* entry;
  while ((entry = readdir(folder)) != NULL) {
    const size_t length = strlen(entry->d_name);
    if (!IsPicture(entry->d_name, length)) continue;
    if (text_size + length + 1 > text_capacity) {
      text_capacity = text_capacity ? 2 * text_capacity : 65536;
      text = realloc(text, text_capacity);
    }
    if (count == capacity) {
      capacity = capacity ? 2 * capacity : 4096;
      offsets = realloc(offsets, capacity * sizeof *offsets);
    }
    if (text == NULL || offsets == NULL) return 1;
    memcpy(text + text_size, entry->d_name, length + 1);
    offsets[count++] = text_size;
    text_size += length + 1;
  }
  closedir(folder);
  names = text;
  qsort(offsets, count, sizeof *offsets, CompareNames);

  printf("Status: 200 OK\r\nContent-Type: text/html\r\n\r\n"
         "<html><body><p>%zu pictures</p><ul>\n", count);
  for (size_t i = 0; i < count && i < 20; ++i) {
    printf("<li>%s</li>\n", names + offsets[i]);
  }
  printf("</ul></body></html>\n");
  return 0;
}
