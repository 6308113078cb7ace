/*
 * Exposes the unpacker to C callers. UnZip parses a command line and extracts; UnZipList passes
 * each entry to a callback. The setters store callbacks and a password in module state, which
 * callerHooks reads at the start of each extraction. Every entry point runs inside
 * common::guarded, so an exception becomes a return code and a message in the caller's buffer
 * instead of crossing into C.
 */
#include "unzip32.h"

#include "archive_listing.h"
#include "command_line.h"
#include "extractor.h"
#include "output_text.h"
#include "secret_text.h"

#include "common/export_guard.h"

using namespace zip32;

namespace {

// Module-wide, as the library serves one request at a time.
UnZipProgressCallback g_progressCallback = nullptr;
void* g_progressUserData = nullptr;
UnZipStopCallback g_stopCallback = nullptr;
void* g_stopUserData = nullptr;
SecretText g_password;

// Captures the current callback and user data by value, so the hooks use what was set when
// extraction began. A callback that is null leaves its hook unset here.
ExtractHooks callerHooks() {
    ExtractHooks hooks;
    if (UnZipProgressCallback callback = g_progressCallback) {
        void* userData = g_progressUserData;
        hooks.progress = [callback, userData](uint32_t permille) { callback(userData, permille); };
    }
    if (UnZipStopCallback callback = g_stopCallback) {
        void* userData = g_stopUserData;
        hooks.shouldStop = [callback, userData] { return callback(userData) != 0; };
    }
    // set clears the password on null or "", so no password is passed on as null rather than as an
    // empty string.
    hooks.password = g_password.empty() ? nullptr : g_password.c_str();
    return hooks;
}

}  // namespace

extern "C" int32_t UnZip(void* /*owner*/, const char* commandLine, char* output,
                         uint32_t outputSize) {
    // Nothing may escape into a C caller: out of memory and the like end here.
    return common::guarded(
        [&]() -> int32_t {
            // Clears the buffer first, so no text from an earlier call remains if nothing else
            // gets written.
            writeOutputText({}, output, outputSize);
            if (!commandLine) {
                writeOutputText("no command line", output, outputSize);
                return UnzipBadCommand;
            }
            UnzipCommand command;
            if (std::string error = parseUnzipCommandLine(commandLine, command); !error.empty()) {
                writeOutputText(error, output, outputSize);
                return UnzipBadCommand;
            }
            const ExtractOutcome outcome = extractArchive(command, callerHooks());
            writeOutputText(outcome.message, output, outputSize);
            return outcome.code;
        },
        [&](const common::CaughtException& caught) -> int32_t {
            // Building the message can itself throw; the fallback then writes only an empty
            // message.
            try {
                writeOutputText(std::string("unpacking failed: ") + caught.what, output,
                                outputSize);
            } catch (...) {
                writeOutputText({}, output, outputSize);
            }
            // An exception during extraction is reported as UnzipWriteFailed, while UnZipList
            // reports its own as UnzipBadArchive.
            return UnzipWriteFailed;
        });
}

extern "C" void UnZipSetProgressCallback(UnZipProgressCallback callback, void* userData) {
    g_progressCallback = callback;
    g_progressUserData = userData;
}

extern "C" void UnZipSetStopCallback(UnZipStopCallback callback, void* userData) {
    g_stopCallback = callback;
    g_stopUserData = userData;
}

extern "C" int32_t UnZipList(const char* archive, UnZipListCallback callback, void* userData,
                             char* reason, uint32_t reasonSize) {
    return common::guarded(
        [&]() -> int32_t {
            writeOutputText({}, reason, reasonSize);
            if (!archive || !callback) {
                writeOutputText("no archive or no callback", reason, reasonSize);
                return UnzipBadCommand;
            }
            // Each entry is passed on as it is listed, with folders given as 1 and files as 0.
            const ExtractOutcome outcome = listArchive(archive, [&](const ListedEntry& entry) {
                callback(userData, entry.name.c_str(), entry.size, entry.dosDateTime,
                         entry.isFolder ? 1 : 0);
            });
            writeOutputText(outcome.message, reason, reasonSize);
            return outcome.code;
        },
        [&](const common::CaughtException& caught) -> int32_t {
            try {
                writeOutputText(std::string("listing failed: ") + caught.what, reason, reasonSize);
            } catch (...) {
                writeOutputText({}, reason, reasonSize);
            }
            return UnzipBadArchive;
        });
}

extern "C" void UnZipSetPassword(const char* password) {
    // Without memory for a copy no password is kept: encrypted entries then
    // ask for one instead of opening with a stale one.
    g_password.set(password);
}
