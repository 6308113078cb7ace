/*
 * Exposes the archiver to C callers. Zip parses a command line, adds names from an optional list
 * file, collects the entries and writes the archive, using the callbacks and password stored
 * beforehand by the three setter functions. The setters only store into module-level globals,
 * which runZip reads on each call, so they take effect for the next Zip. Zip turns any exception
 * from the work into ZipWriteFailed and copies the outcome's message into the caller's buffer
 * before returning its code.
 */
#include "zip32j.h"

#include <vector>

#include "archive_writer.h"
#include "command_line.h"
#include "common/export_guard.h"
#include "file_collector.h"
#include "list_file.h"
#include "output_text.h"
#include "secret_text.h"

using namespace zip32;

namespace {

// Module-wide, as the library serves one request at a time.
ZipProgressCallback g_progressCallback = nullptr;
void* g_progressUserData = nullptr;
ZipStopCallback g_stopCallback = nullptr;
void* g_stopUserData = nullptr;
// Empty means no encryption: runZip then passes a null password to writeArchive.
SecretText g_password;
// A password was set but could not be kept: writing the files in the clear
// instead would pass for what the caller asked.
bool g_passwordLost = false;

// The note a successful call leaves in its output text.
std::string skippedLinksNote(const std::vector<std::string>& links) {
    // For example, seven links give "...: 7 (l1, l2, l3, l4, l5, ...)" and two give "...: 2 (l1,
    // l2)". It is only called with at least one link.
    constexpr size_t kNamed = 5;
    std::string note = "symbolic links left out (not followed): " + std::to_string(links.size());
    for (size_t i = 0; i < links.size() && i < kNamed; ++i)
        note += (i == 0 ? " (" : ", ") + links[i];
    note += links.size() > kNamed ? ", ...)" : ")";
    return note;
}

CollectOutcome runZip(const char* commandLine) {
    if (!commandLine)
        return {ZipBadCommand, "no command line"};
    // Checked before anything is parsed, so no archive is written without the password the caller
    // set.
    if (g_passwordLost)
        return {ZipWriteFailed, "no memory to keep the password; no archive was written"};
    ZipCommand command;
    if (std::string error = parseZipCommandLine(commandLine, command); !error.empty())
        return {ZipBadCommand, error};
    // Names from the list file follow those on the command line.
    std::vector<std::string> names = command.names;
    if (!command.listFilePath.empty()) {
        std::vector<std::string> listed;
        std::string error;
        if (!readListFile(command.listFilePath, listed, error))
            return {ZipBadList, error};
        names.insert(names.end(), listed.begin(), listed.end());
    }
    std::vector<ArchiveEntry> entries;
    CollectNotes notes;
    if (CollectOutcome outcome =
            collectEntries(command.baseDir, names, command.recurse, entries, notes);
        outcome.code != ZipOk)
        return outcome;

    ProgressFunction progress;
    if (ZipProgressCallback callback = g_progressCallback) {
        void* userData = g_progressUserData;
        // The fraction from 0 to 1 becomes per-mille, rounded. For example, 0.4567 gives 456.7 +
        // 0.5, truncated to 457. A 0 is reported before writing starts.
        progress = [callback, userData](double fraction) {
            callback(userData, static_cast<uint32_t>(fraction * 1000.0 + 0.5));
        };
        callback(userData, 0);
    }
    StopFunction stopRequested;
    if (ZipStopCallback callback = g_stopCallback) {
        void* userData = g_stopUserData;
        stopRequested = [callback, userData] { return callback(userData) != 0; };
        // Asked once before writing; writeArchive gets the same function to ask again as it works.
        if (stopRequested())
            return {ZipStopped, "stopped; no archive was written"};
    }
    CollectOutcome outcome =
        writeArchive(command.archivePath, entries, command.level, progress, stopRequested,
                     g_password.empty() ? nullptr : g_password.c_str());
    // Only a successful outcome's message becomes the note; failures keep their own message.
    if (outcome.code == ZipOk && !notes.skippedLinks.empty())
        outcome.message = skippedLinksNote(notes.skippedLinks);
    return outcome;
}

}  // namespace

extern "C" int32_t Zip(void* /*owner*/, const char* commandLine, char* output,
                       uint32_t outputSize) {
    // The buffer is set to empty text first and overwritten with the outcome's message at the end.
    writeOutputText({}, output, outputSize);
    // Nothing may escape into a C caller: out of memory and the like end here.
    const CollectOutcome outcome =
        common::guarded([&] { return runZip(commandLine); },
                        [](const common::CaughtException& caught) {
                            CollectOutcome failed{ZipWriteFailed, {}};
                            try {
                                // Building this message can itself throw; the failure then goes
                                // back with an empty message and only its code.
                                failed.message = std::string("archiving failed: ") + caught.what;
                            } catch (...) {
                                // No room for the message; the code says enough.
                            }
                            return failed;
                        });
    writeOutputText(outcome.message, output, outputSize);
    return outcome.code;
}

extern "C" void ZipSetStopCallback(ZipStopCallback callback, void* userData) {
    g_stopCallback = callback;
    g_stopUserData = userData;
}

extern "C" void ZipSetProgressCallback(ZipProgressCallback callback, void* userData) {
    g_progressCallback = callback;
    g_progressUserData = userData;
}

extern "C" void ZipSetPassword(const char* password) {
    // A failed set raises g_passwordLost, which makes every later Zip refuse until a set succeeds.
    g_passwordLost = !g_password.set(password);
}
