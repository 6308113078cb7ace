/* zant.h -- interface of the file lock library libZant.so
 *
 * libZant.so turns one file and a password into a locked file: a copy of the
 * unlock program sfxstub, a 512-byte lock header and the enciphered file.
 * Running the locked file asks for the password and restores the file, under
 * its own name, into the current folder; ZantUnlock restores it from the
 * library without running it.
 *
 * The library is loaded by absolute path (dlopen) and its calls resolved with
 * dlsym; this header gives the signatures. All strings are UTF-8, paths use
 * '/'. One request at a time: Zant and ZantUnlock are not reentrant.
 */
#ifndef ZANT_H
#define ZANT_H

#include <stdint.h>

#if defined(ZANT_BUILDING)
#define ZANT_EXPORT __attribute__((visibility("default")))
#else
#define ZANT_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Lock result codes returned by Zant. */
#define ZANT_OK 0               /* the locked file was written */
#define ZANT_OUTPUT_NO_FOLDER 1 /* the output path holds no '/' */
#define ZANT_OUTPUT_FOLDER_MISSING                                           \
    2                             /* the output path's folder does not exist \
                                   (an output path "/name" counts as such) */
#define ZANT_DECLINED 3           /* the output exists and replacing it was declined */
#define ZANT_SOURCE_EMPTY_ARG 4   /* the source path is NULL or empty */
#define ZANT_OUTPUT_EMPTY_ARG 5   /* the output path is NULL or empty */
#define ZANT_PASSWORD_EMPTY 6     /* the password is NULL or empty */
#define ZANT_PASSWORD_TOO_LONG 7  /* the password is longer than 100 bytes */
#define ZANT_NO_MEMORY 8          /* no memory for the contents or the password hash */
#define ZANT_STUB_MISSING 9       /* the embedded sfxstub image is missing or broken */
#define ZANT_SOURCE_EMPTY_FILE 10 /* the source file is empty */
#define ZANT_OUTPUT_FAILED                         \
    11 /* the output cannot be written, or no file \
          exists at the output path afterwards */
#define ZANT_SOURCE_UNREADABLE                                                 \
    12                           /* the source cannot be opened or read, or is \
                                    not a regular file (a folder, a device) */
#define ZANT_SOURCE_MISSING 13   /* nothing exists at the source path */
#define ZANT_SAME_FILE 14        /* source and output name the same file */
#define ZANT_SOURCE_TOO_LARGE 15 /* the source is 4 GiB or larger */
#define ZANT_STOPPED                                                        \
    16 /* the run was stopped (the progress window's 中止 button, Esc, or \
          the stop callback); no file was written and an earlier file at    \
          `output` stays as it was */

/* Zant -- lock the file `source` with `password` into `output`.
 *
 *   owner     the QWidget* that owns the overwrite question and the progress
 *             window ("ファイルを暗号化中・・・", 0/100 .. 100/100), or NULL.
 *             Without a QApplication in the process no window is shown and
 *             an existing output counts as declined (3): nothing is ever
 *             overwritten unasked. May be called from a thread other than
 *             the GUI thread; the windows are then shown on the GUI thread,
 *             whose event loop must keep running until Zant returns. Called
 *             on the GUI thread, Zant processes pending events between its
 *             ten cipher steps, so the caller must keep its own controls
 *             from starting a second request meanwhile.
 *   source    path of the file to lock.
 *   output    path of the locked file to write; replaced only after the user
 *             agreed in the overwrite question ("<output>\nこのファイルは既に
 *             存在します。上書きしますか？", OK / Cancel).
 *   password  1 to 100 bytes. It is hashed with Argon2id and never stored;
 *             the library wipes its copies after use.
 *
 * The caller keeps ownership of the strings. The locked file is written to an
 * unnamed file in `output`'s folder and given its name only when complete,
 * with mode 0755 less the umask: a failure, or an interruption of the
 * process, leaves any earlier file as it was and no partial file behind.
 *
 * Returns ZANT_OK (0) or one of the codes above. Argument checks run in the
 * order 4, 5, 6 (NULL tests) then 4, 5, 6 (empty tests), 7, 13, 14, 15, 1, 2,
 * 3; nothing is written before they pass. 8, 9, 10, 11 and 12 come from the
 * lock run; when no file exists at `output` after a failed run the result
 * is 11 whatever the run's own code.
 *
 * The password hash costs about half a second and 256 MiB; the cost is
 * recorded in each locked file and the stub refuses a file recorded below it.
 */
ZANT_EXPORT int32_t Zant(void* owner, const char* source, const char* output, const char* password);

/* The signature for dlsym. */
typedef int32_t (*ZantFunction)(void* owner, const char* source, const char* output,
                                const char* password);

/* ZantSetStopCallback -- an addition beside the original interface.
 *
 * callback(userData) is asked on Zant's thread between the steps of a lock
 * run (before and after the password hash, between 256 KiB pieces); a
 * non-zero answer ends the run with ZANT_STOPPED, as the progress window's
 * 中止 button does. Pass NULL to never stop. The setting stays for later
 * calls. */
typedef int (*ZantStopCallback)(void* userData);
ZANT_EXPORT void ZantSetStopCallback(ZantStopCallback callback, void* userData);

/* ZantUnlock and ZantIsLocked -- additions beside the original interface:
 * a locked file is read as data and restored without running it. */

/* Result codes of ZantUnlock beside 0, 2, 3, 5, 6, 7, 8, 11, 14 and 16 above,
 * which keep their meaning (for the restored file in place of the locked
 * one). */
#define ZANT_LOCKED_EMPTY_ARG 17 /* the locked file's path is NULL or empty */
#define ZANT_LOCKED_MISSING 18   /* nothing exists at the locked file's path */
#define ZANT_LOCKED_UNREADABLE                                             \
    19                     /* the locked file cannot be opened or read, or \
                              is not a regular file (a folder, a FIFO) */
#define ZANT_NOT_LOCKED 20 /* the file is not a locked file */
#define ZANT_DAMAGED                                                        \
    21 /* the file is a locked file but its header, stored name or contents \
          are damaged or cut short */
#define ZANT_WRONG_PASSWORD 22 /* the password is not the one it was locked with */
#define ZANT_COST_OUT_OF_RANGE                                               \
    23 /* the password-hash cost recorded in the file is below what the lock \
          writes or above what a reader accepts (a tampered file) */
#define ZANT_PATH_BUFFER_SMALL                                                               \
    24                    /* restoredPath is NULL with a non-zero size, or too small for the \
                             path of the restored file */
#define ZANT_BAD_FLAGS 25 /* flags holds a bit not defined below */

/* ZantUnlock flags. */
#define ZANT_UNLOCK_REPLACE 1u /* replace an existing output without asking */

/* ZantUnlock -- restore the file locked in `locked` with `password`.
 *
 *   owner     the QWidget* that owns the overwrite question and the progress
 *             window ("ファイルを復元中・・・", with its 中止 button), or NULL;
 *             as for Zant, without a QApplication no window is shown and an
 *             existing output counts as declined (3) unless flags holds
 *             ZANT_UNLOCK_REPLACE. Thread rules as for Zant.
 *   locked    the locked file. It is only read, never run: the stub image's
 *             ELF headers give where the lock header starts.
 *   output    an existing folder: the file is restored there under the name
 *             stored in the locked file (its last path component only; a name
 *             that is empty, "." or ".." is ZANT_DAMAGED). Anything else: the
 *             path of the restored file itself, whose folder must exist (2);
 *             a path without '/' is taken in the current folder.
 *   password  1 to 100 bytes (6, 7); the library wipes its copies after use.
 *   flags     0 or ZANT_UNLOCK_REPLACE. Without it an existing file at the
 *             target is replaced only after the user agreed in the overwrite
 *             question ("<path>\nこのファイルは既に存在します。上書きしますか？",
 *             the path escaped).
 *   restoredPath, restoredPathSize
 *             a buffer that receives the target path, NUL-terminated, once it
 *             is known (for 0 and 3 always; "" when the call ends before the
 *             target is known); NULL with size 0 when the caller does not
 *             want it. A buffer too small ends the call with 24 before the
 *             password is hashed.
 *
 * The password-hash cost recorded in the file must lie within the same floor
 * and ceiling the stub accepts (23); the hash then costs what the lock cost.
 * The restored file is written unnamed in the target's folder and given its
 * name only when the whole contents authenticated, with mode 0666 less the
 * umask: a wrong password, a damaged file, a stop or a failure leaves
 * nothing behind and any earlier file at the target as it was. The stop
 * callback set with ZantSetStopCallback is asked between the steps, as for
 * Zant. The target is never the locked file itself (14).
 *
 * Returns ZANT_OK (0) or one of, in the order they are checked: 24 (NULL
 * buffer with a size), 17, 5, 6, 7, 25 (arguments), 18, 19, 20, 21, 23 (the
 * locked file), 2, 24, 14, 11 (a folder at the target) (the target), 16, 22,
 * 8 (the password), 3 (the question), then the run's 16, 21, 19, 8, 11 (or 3
 * when a file appeared at the target meanwhile). */
ZANT_EXPORT int32_t ZantUnlock(void* owner, const char* locked, const char* output,
                               const char* password, uint32_t flags, char* restoredPath,
                               uint32_t restoredPathSize);

/* The signature for dlsym. */
typedef int32_t (*ZantUnlockFunction)(void* owner, const char* locked, const char* output,
                                      const char* password, uint32_t flags, char* restoredPath,
                                      uint32_t restoredPathSize);

/* ZantIsLocked -- 1 when `path` is a regular file laid out as a locked file
 * (an ELF image followed by a lock header), else 0 (NULL, missing, a folder,
 * a FIFO, a device, any other file). Reads only the ELF header tables and
 * the 512-byte lock header, never blocks on a FIFO and hashes nothing: cheap
 * enough for every dropped file. A file it accepts may still turn out
 * damaged when restored. */
ZANT_EXPORT int32_t ZantIsLocked(const char* path);
typedef int32_t (*ZantIsLockedFunction)(const char* path);

#ifdef __cplusplus
}
#endif

#endif /* ZANT_H */
