/* unzip32.h -- the UNZIP32 stand-in: unpacks a ZIP archive (or LZH, 7z, RAR,
 * CAB, ISO, tar and cpio archives) into a folder.
 *
 * Loaded by absolute path with dlopen(); resolve "UnZip" (and optionally
 * "UnZipSetProgressCallback", "UnZipSetStopCallback", "UnZipList" and
 * "UnZipSetPassword") with dlsym().
 * One request at a time per process; the call blocks until it is done.
 */
#ifndef KELVARRO_UNZIP32_H
#define KELVARRO_UNZIP32_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(UNZIP32_BUILDING)
#define UNZIP32_EXPORT __attribute__((visibility("default")))
#else
#define UNZIP32_EXPORT
#endif

/*
 * UnZip(owner, commandLine, output, outputSize)
 *
 *   owner        the caller's window (opaque, may be null; never used).
 *   commandLine  NUL-terminated UTF-8:  -x -o -q "archive" "destdir/" *.*
 *                Options: -x unpack (the only mode), -o replace existing files,
 *                -q quiet (no effect). Then the archive path and the destination
 *                folder, each quoted when it holds spaces, then optional name
 *                patterns ("*.*" and "*" alone mean every entry; others are
 *                matched with shell wildcards against the entry name). Paths
 *                use '/'. The line is parsed here, never by a shell, and has no
 *                escapes, so it is read strictly: a line with a control
 *                character, a quote that does not open or close a whole
 *                operand, an option after an operand, a missing operand or
 *                "*.*" beside other patterns is refused (1). The destination
 *                must be an absolute path without "." or ".." steps.
 *   output       buffer for a one-line reason on failure (NUL-terminated,
 *                cut to outputSize, control characters of names written as
 *                \xNN); may be null. On success it is empty, or names the
 *                entries a later entry of the same name replaced.
 *   outputSize   size of output in bytes; 0 means no text is written.
 *
 * Every entry is written under the destination folder, which is created with
 * any missing parents and must not itself be a symbolic link (6); each file
 * goes to a temporary name in its folder, has its CRC checked and is renamed
 * into place with the entry's modification time and, for entries made on
 * Unix, the permission bits stored with it (never setuid, setgid or sticky;
 * less the umask), else 0666 less the umask; the owner always keeps read and
 * write. Folders get 0777 less the umask, always rwx for the owner.
 * Entries that name one file ("a/b.txt", "a//b.txt", "./a/b.txt") are
 * written in archive order, so the last one stays (with -o; without it the
 * second is an existing file) and the output names the ones replaced.
 * Entry names flagged UTF-8 are UTF-8; otherwise an Info-ZIP Unicode Path
 * field (0x7075) with a matching CRC names the entry; otherwise names that
 * are valid UTF-8 are taken as they are, then names that read as CP932
 * (Shift-JIS), and any other name is read as CP437, the format's default.
 * '/' separates folders, and so does '\' in names not made on Unix. An
 * entry with the MS-DOS directory attribute and no data is a folder, with or
 * without a trailing slash. Local headers may differ from the central
 * directory as streamed and ZIP64 archives make them (data descriptors, zero
 * sizes, ZIP64 fields in one header only): the central directory is taken.

 * Before anything is written the whole archive is checked; these make the
 * call fail with nothing written: entries whose headers or data share bytes
 * with each other or with the central directory (2), more than 200000
 * entries, a path below the destination over 4095 bytes (PATH_MAX - 1, which
 * bounds nesting to 2048 folders), a name part over 255 bytes, an
 * absolute entry name, a ".." component, a symbolic-link entry, an entry
 * encrypted in a way the library cannot open (PKWARE strong encryption), an
 * unsupported compression method (3), selected encrypted entries without a
 * password set (8) or with one that does not open them (9), a total declared
 * size above the free space of the destination (4). As entries cannot overlap and none
 * is inflated past its declared size, the output is bounded by what the
 * archive declares.
 * While writing, an entry that inflates beyond its declared size, a CRC
 * mismatch or a read/write error stops the call; files already renamed into
 * place stay, the failed one leaves no partial file.
 *
 * Encrypted entries: ZipCrypto and WinZip AES (AE-1 and AE-2, 128, 192 and
 * 256 bits) open with the password set by UnZipSetPassword. Before anything
 * is written every selected encrypted entry is opened with it, which checks
 * the password against the entry's header (two bytes for AES, one for
 * ZipCrypto). A wrong ZipCrypto password passes that check 1 time in 256;
 * its data then fails the CRC (or does not inflate), as a wrong AES password
 * that passes fails the authentication tag: that too ends the call with 9,
 * the entry leaving no file, the files before it staying in place.
 *
 * Other archives: an archive that is not a ZIP by its content (its name plays
 * no part) is read through libarchive when it is an LZH (lh0-lh7, header
 * levels 0-3), 7z, RAR (4 and 5), CAB, ISO 9660 (Joliet and Rock Ridge
 * names), tar or cpio archive, the last two also inside gzip, bzip2, xz,
 * lzma, lzip, zstd, lz4 or compress (.Z) data. Only decompressors built into
 * libarchive are used, never an outside program. The same entry, name, path
 * and free-space limits apply (3, 4), in one reading: each entry is checked
 * as it comes and each file written to a temporary in its folder; files take
 * their final names only once the whole archive has passed, so an archive
 * refused or found damaged at any point leaves nothing under a final name
 * (no temporary, and not the folders the call made). LZH, 7z, ISO, CAB and
 * uncompressed tar and cpio, whose headers read without decompressing, are
 * first checked whole and their declared total weighed against the free
 * space before anything is written; for the others the running total is
 * weighed as entries come. Beyond what the process may hold open, files
 * wait under hidden names that a kill can leave behind.
 * Names stored as Unicode (7z, Joliet, pax, RAR and CAB when flagged) are
 * taken as such; names stored as bytes are read as ZIP names are (valid
 * UTF-8, else CP932, else CP437); an LZH archive's names are read in the
 * first of UTF-8, CP932 and CP437 in which all of them read. Refused (3):
 * symbolic links, device nodes, FIFOs and sockets, encrypted entries (and 7z
 * archives with encrypted headers), which libarchive cannot decrypt, with the
 * output "encryption not supported: <name>" (the name escaped), a hard
 * link to anything but an earlier file entry of the archive, and archives
 * declaring more than 1 GiB and more than 1032 times their own size (what
 * deflate could reach: a compression bomb); a hard link is written as a copy
 * of its file. A gzip stream's CRC-32 and length are checked before any
 * file takes its final name (libarchive does not), xz, bzip2, 7z, LZH and RAR check
 * their own data (for RAR's stored data, which libarchive leaves unchecked,
 * the library checks the CRC-32 itself); tar, cpio, ISO and CAB data carry
 * no checksum libarchive checks. An entry whose data runs past its declared size, or a damaged
 * header or data (5 for data, 2 for headers), fails the call, leaving
 * nothing of it under a final name. Files keep their stored
 * permission bits as above; folders and listed times are as for a ZIP.
 *
 * Returns 0 when every selected entry was written and verified;
 *   1  the command line is malformed (no archive, unknown option, ...),
 *   2  the archive cannot be opened or is not a valid ZIP archive,
 *   3  an entry is refused (unsafe name, symbolic link, method, too many
 *      entries, path too long), or is encrypted in a way the library cannot
 *      open: the output then reads "encryption not supported: <name>",
 *   4  not enough free space for the declared sizes,
 *   5  an entry's data is corrupt (CRC, size, truncated stream),
 *   6  a file or folder could not be created or written (including an
 *      existing file when -o is not given: such a file is never replaced,
 *      even one that appears while the entry is being written),
 *   7  stopped by the stop callback (see UnZipSetStopCallback). The files
 *      written before the stop stay in place, the one in progress leaves no
 *      file, the rest are not written. The output then reads
 *      "stopped: <n> of <m> files unpacked" (n and m in decimal, m the
 *      files selected; folders are not counted). For other archives the
 *      rest is still read, unwritten, to count the files selected; the
 *      files finished before the stop then take their final names, unless
 *      that reading finds damage, which fails the call as above.
 *   8  selected entries are encrypted and no password is set (see
 *      UnZipSetPassword); output "password required". Nothing is written.
 *   9  the password set does not open them; output "wrong password".
 *      Nothing is written when the header check finds it; when the data
 *      finds it (see above) the output reads "wrong password: ..." and the
 *      entry has no file.
 */
UNZIP32_EXPORT int32_t UnZip(void* owner, const char* commandLine, char* output,
                             uint32_t outputSize);

/*
 * Progress report for UnZip: callback(userData, permille) with permille
 * rising from 0 to 1000 (by the declared sizes written; for compressed tar
 * and cpio and for RAR, by the share of the archive read) while the entries
 * are written. Called on the thread that called UnZip, from inside UnZip, so a
 * GUI running UnZip on a worker thread must pass the value to its own thread.
 * A null callback stops reports. The setting stays for later calls.
 */
typedef void (*UnZipProgressCallback)(void* userData, uint32_t permille);

UNZIP32_EXPORT void UnZipSetProgressCallback(UnZipProgressCallback callback, void* userData);

/*
 * Stop check for UnZip: callback(userData) returns non-zero to stop. UnZip
 * asks before each entry and between the chunks (1 MiB) of a long one, on the
 * thread that called it; a stop ends the call with 7 as described above. A
 * null callback never stops. The setting stays for later calls.
 */
typedef int32_t (*UnZipStopCallback)(void* userData);

UNZIP32_EXPORT void UnZipSetStopCallback(UnZipStopCallback callback, void* userData);

/*
 * UnZipList(archive, callback, userData, reason, reasonSize) -- an addition
 * beside the original interface: the archive's entries as UnZip would
 * unpack them, without writing anything.
 *
 *   archive     NUL-terminated UTF-8 path of the archive.
 *   callback    called once per entry, in archive order, on the calling
 *               thread, only after the whole archive passed the checks:
 *                 name         NUL-terminated UTF-8, decoded as UnZip decodes
 *                              names (see above), '/' between folders; valid
 *                              only during the call
 *                 size         the declared uncompressed size
 *                 dosDateTime  the stored MS-DOS date (high 16 bits) and time
 *                              (low 16 bits), local time as the archiver wrote it
 *                 isFolder     1 for a folder entry (a trailing '/', or the
 *                              directory attribute without data), else 0
 *   userData    passed to callback.
 *   reason      buffer for a one-line reason on failure, as UnZip's output.
 *   reasonSize  its size in bytes; 0 means no text is written.
 *
 * The archive is read as UnZip reads it: the same strict central-directory
 * reading (one directory, no overlapping entries, every local header
 * present) and the same entry limit. Entries UnZip would refuse one by one
 * (an unsafe name, a symbolic link, an encrypted entry) are listed as
 * stored, so a caller can show what stands in the way; an encrypted ZIP
 * lists without a password, as its central directory is not encrypted, while
 * a 7z archive with encrypted headers cannot be read (2), with "encryption
 * not supported: " and its name. Other archives are
 * listed through libarchive, their names decoded as UnZip decodes them, the
 * time converted to local MS-DOS time (1980 for earlier ones); a hard link
 * is listed with the size of the copy UnZip writes. Returns 0 when listed; 1 for a null
 * archive or callback; 2 the archive cannot be opened or is not a valid ZIP
 * archive; 3 too many entries or an undecodable name.
 */
typedef void (*UnZipListCallback)(void* userData, const char* name, uint64_t size,
                                  uint32_t dosDateTime, int32_t isFolder);

UNZIP32_EXPORT int32_t UnZipList(const char* archive, UnZipListCallback callback, void* userData,
                                 char* reason, uint32_t reasonSize);

/*
 * UnZipSetPassword(password) -- an addition beside the original interface:
 * the password for the encrypted entries of later UnZip and UnZipList calls,
 * until replaced. NUL-terminated UTF-8, its bytes taken as the password; null
 * or "" clears it. The library keeps its own copy (in memory left out of core
 * dumps), wipes it when it is replaced or cleared, and never writes it to
 * any output. Process-wide, like the callbacks.
 */
UNZIP32_EXPORT void UnZipSetPassword(const char* password);

#ifdef __cplusplus
}
#endif

#endif /* KELVARRO_UNZIP32_H */
