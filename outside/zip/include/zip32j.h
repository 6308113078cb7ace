/* zip32j.h -- the ZIP32J stand-in: packs listed files into a ZIP archive.
 *
 * Loaded by absolute path with dlopen(); resolve "Zip" (and optionally
 * "ZipSetProgressCallback", "ZipSetStopCallback" and "ZipSetPassword") with
 * dlsym(). One request at a time per process.
 */
#ifndef KELVARRO_ZIP32J_H
#define KELVARRO_ZIP32J_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ZIP32J_BUILDING)
#define ZIP32J_EXPORT __attribute__((visibility("default")))
#else
#define ZIP32J_EXPORT
#endif

/*
 * Zip(owner, commandLine, output, outputSize)
 *
 *   owner        the caller's window (opaque, may be null; never used).
 *   commandLine  NUL-terminated UTF-8:  -r  -9 "archive.zip" "basedir/" @listfile
 *                Options: -r recurse into listed folders, -0 .. -9 compression
 *                level (default 6). Then the archive path and the base folder,
 *                each quoted when it holds spaces; then "@" and the list file's
 *                path, which runs to the end of the line without quotes. Names
 *                may instead follow the base folder directly on the line.
 *                The line has no escapes and is read strictly: a control
 *                character, a quote that does not open or close a whole
 *                operand, an option after an operand, names beside "@list" or
 *                a missing operand make it malformed (1).
 *                The list file holds one name per line (LF or CR LF, UTF-8),
 *                relative to the base folder, spaces kept as they are; a line
 *                with a control character makes the list unreadable (2).
 *   output       buffer for a one-line reason on failure (NUL-terminated, cut
 *                to outputSize, control characters written as \xNN); may be
 *                null. On success it holds a note of what was left out (see
 *                below), or is left empty.
 *   outputSize   size of output in bytes; 0 means no text is written.
 *
 * Names are stored as UTF-8 (with the UTF-8 flag) relative to the base
 * folder, with modification times and Unix modes (made on Unix, so a '\' in
 * a file name stays part of the name when UnZip reads it back); ZIP64 is used where sizes
 * need it. Entries are deflated on all cores. A listed name that is a
 * symbolic link is followed (it was chosen); a symbolic link met while
 * recursing into a folder is left out and named in the output note, so
 * nothing outside the listed folders enters the archive (dangling links and
 * link loops included), and files met while recursing are opened without
 * following links. The archive is written to an unnamed file in its folder,
 * synced and given its name only when complete, so an existing archive of
 * that name is replaced, and a failure or an interruption of the process
 * leaves it as it was (or leaves none).
 *
 * Returns 0 when the archive was written;
 *   1  the command line is malformed (no archive, no list, unknown option),
 *   2  the list file cannot be read or names nothing,
 *   3  a listed name is absolute, contains "..", or is not valid UTF-8,
 *   4  a listed file is missing, unreadable or not a regular file or folder,
 *   5  the archive could not be written (disk full, no permission, ...),
 *   6  the stop callback (ZipSetStopCallback) asked to stop; no archive was
 *      written and an existing one stays as it was.
 */
ZIP32J_EXPORT int32_t Zip(void* owner, const char* commandLine, char* output, uint32_t outputSize);

/*
 * Progress report for Zip: callback(userData, permille) with permille rising
 * from 0 to 1000 while the archive is written. It is called on the thread that
 * called Zip, from inside Zip, so a GUI running Zip on a worker thread must
 * pass the value to its own thread (e.g. a queued signal). Pass a null
 * callback to stop reports. The setting stays for later calls.
 */
typedef void (*ZipProgressCallback)(void* userData, uint32_t permille);

ZIP32J_EXPORT void ZipSetProgressCallback(ZipProgressCallback callback, void* userData);

/*
 * Stop check for Zip, an addition beside the original interface:
 * callback(userData) is called on Zip's thread before the archive is begun
 * and between the pieces written; a non-zero answer ends the call with 6 and
 * no archive. Pass a null callback to never stop. The setting stays for
 * later calls.
 */
typedef int (*ZipStopCallback)(void* userData);

ZIP32J_EXPORT void ZipSetStopCallback(ZipStopCallback callback, void* userData);

/*
 * ZipSetPassword(password) -- an addition beside the original interface: with
 * a password (NUL-terminated UTF-8, its bytes taken as the password) every
 * file entry of later Zip calls is encrypted with WinZip AES-256 (marked AE-2:
 * a random salt per entry, PBKDF2-HMAC-SHA1 keys, an HMAC-SHA1 tag), as 7-Zip
 * and WinZip read it; the CRC stays in the headers, as libzip's readers need
 * it. Folder entries and names are not encrypted. Null or ""
 * clears it: entries are written in the clear. The library keeps its own copy
 * (in memory left out of core dumps), wipes it when it is replaced or
 * cleared, and never writes it to any output. When no memory can be had for
 * the copy, later Zip calls fail (5) rather than write the files in the
 * clear. Process-wide, like the callbacks.
 */
ZIP32J_EXPORT void ZipSetPassword(const char* password);

#ifdef __cplusplus
}
#endif

#endif /* KELVARRO_ZIP32J_H */
