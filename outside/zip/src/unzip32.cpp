#include "unzip32.h"

#include "commandline.h"
#include "extractor.h"
#include "outputtext.h"

using namespace kelvarro::zip;

extern "C" int32_t UnZip(void* /*owner*/, const char* commandLine, char* output,
                         uint32_t outputSize) {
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
    try {
        const ExtractOutcome outcome = extractArchive(command);
        writeOutputText(outcome.message, output, outputSize);
        return outcome.code;
    } catch (const std::exception& e) {
        // Nothing may escape into a C caller: out of memory and the like end here.
        writeOutputText(std::string("unpacking failed: ") + e.what(), output, outputSize);
        return UnzipWriteFailed;
    }
}
