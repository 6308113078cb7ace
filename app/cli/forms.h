#pragma once

#include "arguments.h"
#include "reporter.h"

#include "core/library_binder.h"

#include <QHash>
#include <QSet>
#include <QString>

namespace kelvarro::cli {

// What every form gets: the checked line, the result lines and the program
// folder's libraries.
struct FormContext {
    const Invocation& invocation;
    Reporter& reporter;
    LibraryBinder& binder;
    // Inputs whose bytes are not UTF-8: no library could be handed them.
    const QSet<QString>& undecodableNames;
};

// Each returns the exit status: 0, 1 (a usage problem found before anything
// was done, already printed) or 2.
int runConvert(FormContext& context);
int runAudio(FormContext& context);
int runZip(FormContext& context);
int runList(FormContext& context);
int runUnpack(FormContext& context);
int runLock(FormContext& context);
int runUnlock(FormContext& context);
int runTags(FormContext& context);
int runInfo(FormContext& context);

// Prints "kelvarro-cli: <text>" and the hint; returns 1.
int usageError(const Reporter& reporter, const QString& text);

// Why an input file cannot be read as a regular file (escaped reason), or empty.
QString inputFileProblem(const FormContext& context, const QString& path);

// The output folder of -o DIR, or of an output file; empty after printing a
// usage error when it does not exist.
bool outputFolderExists(const Reporter& reporter, const QString& folder);

}  // namespace kelvarro::cli

namespace kelvarro::cli {

// The outputs of one run: a second input with the same output is refused (the
// earlier one keeps it), as is an existing file unless --force is given.
class OutputClaims {
public:
    OutputClaims(const Reporter& reporter, bool force) : m_reporter(reporter), m_force(force) {}
    // An escaped reason, or empty when input may write target.
    QString claim(const QString& input, const QString& target);

private:
    const Reporter& m_reporter;
    bool m_force;
    QHash<QString, QString> m_claimed;
};

// Publishes staged as target, reporting the input's result line. True on success.
bool publishReported(Reporter& reporter, const QString& input, const QString& staged,
                     const QString& target, bool force);

}  // namespace kelvarro::cli
