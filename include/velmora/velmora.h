/* Velmora's C interface: the conversion service object and its four operations.
 *
 * Every operation returns 0 when the call itself succeeded and stores its result text (""
 * for success, otherwise a message in the caller's language) in *result. A call that fails
 * returns the error number instead; the calling thread's error record then holds number,
 * source and description (velmora_get_error). Strings are UTF-8. Everything the library
 * hands out is freed with the function named at its declaration. A service object is used
 * by one thread at a time.
 */
#ifndef VELMORA_VELMORA_H
#define VELMORA_VELMORA_H

#include <stdint.h>

#include "velmora/export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct velmora_process velmora_process;

/* One element of a document chunk array: a byte array. */
typedef struct velmora_chunk {
  uint8_t* data; /* NULL when size is 0 */
  int32_t size;
} velmora_chunk;

/* A document chunk array: count elements, 1024 bytes each but the last. */
typedef struct velmora_chunk_array {
  velmora_chunk* elements;
  int32_t count;
} velmora_chunk_array;

/* The thread's error record; the texts stay valid until the thread's next call into the
 * library. */
typedef struct velmora_error_info {
  int32_t number; /* 0: no error pending */
  const char* description;
  int32_t help_context;
  const char* help_file;
  const char* source;
} velmora_error_info;

/* Creates a service object in *out (released with velmora_process_release). */
VELMORA_API int32_t velmora_process_create(velmora_process** out);
VELMORA_API void velmora_process_release(velmora_process* process);

/* Converts report name: *result "" when converted now or before. Fails (non-zero) when
 * the connection description cannot be made into a context. */
VELMORA_API int32_t velmora_process_all(velmora_process* process, const char* dsn, const char* name,
                                        char** result);

/* Deletes the staging file rpt_file. */
VELMORA_API int32_t velmora_delete_doc(velmora_process* process, const char* rpt_file,
                                       char** result);

/* Reads the document of report name. In/out: *rpt_type (NULL or a string from this
 * library, replaced when the operation sets it), *size, and *doc (empty or an array from
 * this library, replaced when the operation sets it). */
VELMORA_API int32_t velmora_eis_binary_read(velmora_process* process, const char* dsn,
                                            const char* name, char** rpt_type, int32_t* size,
                                            velmora_chunk_array* doc, char** result);

/* Records the page made from the staged file rpt_file for report name. */
VELMORA_API int32_t velmora_eis_upd_img_and_path(velmora_process* process, const char* dsn,
                                                 const char* name, const char* rpt_file,
                                                 char** result);

/* What one run of velmora_convert did: reports converted by it, found converted by
 * another converter, failed, and skipped (claimed by another converter, or found converted
 * when they were to be converted as unconverted ones). A report claimed by another
 * converter is looked at again after the others, and skipped once its claim has been held
 * for longer than a conversion may take (OfficeTimeout); one whose claim was lost with the
 * store's session while it was converted is skipped with nothing of it kept. */
typedef struct velmora_convert_summary {
  int32_t converted, already_converted, failed, skipped;
} velmora_convert_summary;

/* Converts the reports names[0..count-1], or every unconverted report when names is NULL,
 * with up to jobs reports in offices at once (0: the installation's OfficeInstances; more
 * than the 64 offices a pool may have count as 64). Returns 0 when the run could be made
 * (each report's failure is counted, not returned), otherwise an error number with the
 * thread's error record set (7 when the system has no thread for the run's workers; no
 * report is then converted). A description that no report could be converted with is
 * refused before anything starts: a key given twice (457), no "Language", or no whole
 * connection string (5); the record's description names the key. A process made by fork()
 * after a call may call it again: the child starts offices and connections of its own. */
VELMORA_API int32_t velmora_convert(const char* dsn, const char* const* names, int32_t count,
                                    int32_t jobs, velmora_convert_summary* summary);

/* What became of one report of a run of velmora_convert_each (the outcome passed to its
 * callback). */
enum {
  VELMORA_REPORT_CONVERTED = 0,         /* converted by this run */
  VELMORA_REPORT_ALREADY_CONVERTED = 1, /* found converted by another converter */
  VELMORA_REPORT_FAILED = 2,            /* message says why */
  VELMORA_REPORT_SKIPPED = 3            /* message says why ("" when found converted) */
};

/* Told of one report of a run as it ends: its name, its outcome (VELMORA_REPORT_*) and its
 * message: a failure's message in the language of the connection description, the reason it
 * was skipped, or for a converted report a warning (the page it had before could not be
 * removed); "" otherwise. The strings are valid during the call only. user is the pointer
 * given to velmora_convert_each. */
typedef void (*velmora_report_callback)(void* user, const char* name, int32_t outcome,
                                        const char* message);

/* velmora_convert, telling callback (when not NULL) of each report once as it ends. The
 * callback is called from the library's threads (not the calling thread), one call at a
 * time, and every call has returned when velmora_convert_each returns; it needs no lock of
 * its own for what only it touches. While a call lasts, the worker that made it waits:
 * keep it short, and do not call velmora_convert or velmora_convert_each from it. It must
 * return normally (no longjmp, no C++ exception). */
VELMORA_API int32_t velmora_convert_each(const char* dsn, const char* const* names, int32_t count,
                                         int32_t jobs, velmora_report_callback callback,
                                         void* user, velmora_convert_summary* summary);

/* What velmora_watch tells its host: a report's end (converted, found converted by another
 * converter, failed, skipped: its name and message), a report whose claim another converter
 * has held for longer than a conversion may take (its name; the message names what holds
 * the store's claims), the store that cannot be read (its error as the message) and that
 * answers again, and the first look at the store that answered. */
#define VELMORA_WATCH_CONVERTED 1
#define VELMORA_WATCH_ALREADY_CONVERTED 2
#define VELMORA_WATCH_FAILED 3
#define VELMORA_WATCH_SKIPPED 4
#define VELMORA_WATCH_HELD 5
#define VELMORA_WATCH_STORE_FAILING 6
#define VELMORA_WATCH_STORE_ANSWERS 7
#define VELMORA_WATCH_WATCHING 8

typedef struct velmora_watch_event {
  int32_t kind;        /* VELMORA_WATCH_* */
  const char* name;    /* the report, "" for the store's events */
  const char* message; /* "" when there is none; valid during the call only */
} velmora_watch_event;

/* Asked often while velmora_watch runs (every 50 ms at least while it waits, and before each
 * report is taken): nonzero asks it to stop. */
typedef int32_t (*velmora_watch_stop_fn)(void* user);
/* Called for each event, from the watch's threads but one call at a time. */
typedef void (*velmora_watch_event_fn)(const velmora_watch_event* event, void* user);

/* Watches the store of dsn as the command velmora watch does, until stop(user) answers
 * nonzero: every unconverted report is converted, then each one as it is uploaded, up to
 * jobs at once (as velmora_convert), the store looked at every interval seconds (0.05 to
 * 3600). A failed report is tried again when its document changes, or after a wait that
 * doubles from 30 s up to an hour for a failure of its document (30 s for one of the
 * installation or the store), a schedule kept in the store (the table velmora_failures) for
 * every watcher; a report held by another converter is left alone until it lets it go; a
 * store that cannot be read is waited for. on_event may be NULL; summary,
 * when not NULL, gets what every round did together. Returns 0 once stopped, otherwise an
 * error number with the thread's error record set (5 for a NULL dsn or stop, or an interval
 * out of range). */
VELMORA_API int32_t velmora_watch(const char* dsn, int32_t jobs, double interval,
                                  velmora_watch_stop_fn stop, velmora_watch_event_fn on_event,
                                  void* user, velmora_convert_summary* summary);

/* The calling thread's error record; returns its number. */
VELMORA_API int32_t velmora_get_error(velmora_error_info* info);
/* Clears the calling thread's error record. */
VELMORA_API void velmora_clear_error(void);

/* The library's version, "MAJOR.MINOR.PATCH"; a static string, never freed. */
VELMORA_API const char* velmora_version(void);

/* Frees a string handed out by the library. */
VELMORA_API void velmora_free(char* text);
/* Frees the elements of a chunk array and empties it. */
VELMORA_API void velmora_chunk_array_free(velmora_chunk_array* doc);

#ifdef __cplusplus
}
#endif

#endif /* VELMORA_VELMORA_H */
