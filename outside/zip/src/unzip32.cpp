#include "unzip32.h"

#include "command_line.h"
#include "extractor.h"
#include "output_text.h"

#include "common/export_guard.h"

using namespace zip32;

extern "C" int32_t UnZip(void* /*owner*/, const char* commandLine, char* output,
                         uint32_t outputSize) {
    // Nothing may escape into a C caller: out of memory and the like end here.
    return common::guarded(
        [&]() -> int32_t {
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
            const ExtractOutcome outcome = extractArchive(command);
            writeOutputText(outcome.message, output, outputSize);
            return outcome.code;
        },
        [&](const common::CaughtException& caught) -> int32_t {
            try {
                writeOutputText(std::string("unpacking failed: ") + caught.what, output,
                                outputSize);
            } catch (...) {
                writeOutputText({}, output, outputSize);
            }
            return UnzipWriteFailed;
        });
}
