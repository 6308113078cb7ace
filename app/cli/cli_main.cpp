// kelvarro-cli: the tools of the window for scripts, on the same libraries,
// bound from the same program folder.
#include "arguments.h"
#include "forms.h"
#include "messages.h"
#include "reporter.h"

#include "core/display_name.h"
#include "core/library_binder.h"
#include "core/program_folder.h"

#include <QCoreApplication>
#include <QFile>

#include <unistd.h>
#include <cstdio>

using namespace kelvarro;
using namespace kelvarro::cli;

// Decodes the arguments and parses them. It then prints help or the version, reports a usage
// error, or binds the libraries and runs the chosen form, whose return value becomes the exit
// code.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const Language language = languageOfProcess();

    QStringList arguments;
    // Collects the arguments whose bytes do not round-trip through the file-name codec; the set is
    // handed to the forms in FormContext.
    QSet<QString> undecodable;
    for (int i = 1; i < argc; ++i) {
        const QByteArray raw(argv[i]);
        const QString decoded = QFile::decodeName(raw);
        // A name that does not survive decoding would reach the libraries as
        // another name.
        if (QFile::encodeName(decoded) != raw) {
            undecodable.insert(decoded);
        }
        arguments << decoded;
    }
    const ParseResult parsed = parseArguments(arguments, language);
    switch (parsed.action) {
        case ParseResult::Action::Help:
            // Help goes to standard output with exit code 0.
            std::fputs(message(language, Msg::Usage).toUtf8().constData(), stdout);
            return 0;
        case ParseResult::Action::Version:
            std::printf("kelvarro-cli %s\n", KELVARRO_VERSION);
            return 0;
        case ParseResult::Action::UsageError: {
            // The third argument is false here, while the Reporter for a run passes whether
            // standard error is a terminal.
            const Reporter reporter(language, stderr, false);
            return usageError(reporter, parsed.error);
        }
        case ParseResult::Action::Run:
            break;
    }

    Reporter reporter(language, stderr, ::isatty(STDERR_FILENO) == 1);
    // Libraries are bound from the folder of the running program.
    LibraryBinder binder(ProgramFolder::ofRunningProgram().path());
    FormContext context{parsed.invocation, reporter, binder, undecodable};
    try {
        switch (parsed.invocation.form) {
            case Form::Convert:
                return runConvert(context);
            case Form::Audio:
                return runAudio(context);
            case Form::Zip:
                return runZip(context);
            case Form::List:
                return runList(context);
            case Form::Unpack:
                return runUnpack(context);
            case Form::Lock:
                return runLock(context);
            case Form::Unlock:
                return runUnlock(context);
            case Form::Tags:
                return runTags(context);
            case Form::Info:
                return runInfo(context);
        }
    } catch (const BindError& error) {
        // A library of the program folder is missing or lacks a function.
        reporter.clearProgress();
        // The text names the library file, followed by the missing function when there is one.
        const QString what =
            error.file() +
            (error.function().isEmpty() ? QString() : QStringLiteral(" ") + error.function());
        // Each input gets the error; a line with no inputs, such as info, reports it under the
        // program name.
        for (const QString& input : parsed.invocation.inputs) {
            reporter.error(input, reporter.text(Msg::LibraryMissing, {displayName(what)}));
        }
        if (parsed.invocation.inputs.isEmpty()) {
            reporter.error(QStringLiteral("kelvarro-cli"),
                           reporter.text(Msg::LibraryMissing, {displayName(what)}));
        }
        return 2;
    }
    // Reached only if the form matches no case of the switch.
    return 2;
}
