/*
 * Implements the lock and unlock forms on the lock library, each on a single input. Each form
 * reads the password first, checks the output folder, the input and the target, and makes a
 * staging folder in the output's folder. The library then writes into that folder, and the result
 * is published to the target. Library result codes become readable reasons through lockReason.
 * Unlock resolves its function on its own and restores the file under the name stored in it, which
 * decides the target when -o is an existing folder. A bad password or output folder returns 1; a
 * failure with the file returns 2.
 */
#include "forms.h"
#include "outputs.h"
#include "password.h"

#include "core/display_name.h"
#include "libs/lock_library.h"

#include <QDir>
#include <QFileInfo>

#include <zant.h>

#include <cstdio>
#include <cstring>

namespace kelvarro::cli {

namespace {

// The longest password the lock library takes, in bytes.
constexpr qsizetype kMaxPasswordBytes = 100;

// The lock library's result codes as one-line reasons.
QString lockReason(int32_t code) {
    // Known codes read "reason (code N)"; unknown codes show only "code N".
    const char* reason = nullptr;
    switch (code) {
        case ZANT_OUTPUT_NO_FOLDER:
            reason = "the output path holds no folder";
            break;
        case ZANT_OUTPUT_FOLDER_MISSING:
            reason = "the output folder does not exist";
            break;
        case ZANT_DECLINED:
            reason = "the output exists";
            break;
        case ZANT_PASSWORD_EMPTY:
            reason = "empty password";
            break;
        case ZANT_PASSWORD_TOO_LONG:
            reason = "password longer than 100 bytes";
            break;
        case ZANT_NO_MEMORY:
            reason = "out of memory";
            break;
        case ZANT_STUB_MISSING:
            reason = "the unlock program inside the library is missing";
            break;
        case ZANT_SOURCE_EMPTY_FILE:
            reason = "the file is empty";
            break;
        case ZANT_OUTPUT_FAILED:
            reason = "the output could not be written";
            break;
        case ZANT_SOURCE_UNREADABLE:
            reason = "cannot read the file";
            break;
        case ZANT_SOURCE_MISSING:
            reason = "no such file";
            break;
        case ZANT_SAME_FILE:
            reason = "input and output are the same file";
            break;
        case ZANT_SOURCE_TOO_LARGE:
            reason = "the file is 4 GiB or larger";
            break;
        case ZANT_STOPPED:
            reason = "stopped";
            break;
        case ZANT_LOCKED_MISSING:
            reason = "no such file";
            break;
        case ZANT_LOCKED_UNREADABLE:
            reason = "cannot read the locked file";
            break;
        case ZANT_NOT_LOCKED:
            reason = "not a locked file";
            break;
        case ZANT_DAMAGED:
            reason = "the locked file is damaged or cut short";
            break;
        case ZANT_WRONG_PASSWORD:
            reason = "wrong password";
            break;
        case ZANT_COST_OUT_OF_RANGE:
            reason = "the locked file records a password cost out of range";
            break;
        default:
            break;
    }
    const QString number = QStringLiteral("code ") + QString::number(code);
    return reason ? QString::fromLatin1(reason) + QStringLiteral(" (") + number + QLatin1Char(')')
                  : number;
}

// Reads the password before anything is done; empty after printing the usage
// error.
QByteArray passwordOf(const FormContext& context) {
    // A read problem, an empty password, or one longer than kMaxPasswordBytes prints a usage error
    // and returns empty, which callers turn into exit code 1.
    const Reporter& reporter = context.reporter;
    QString reason;
    QByteArray password = readPassword(context.invocation.passwordFile, stdin, reason);
    if (!reason.isEmpty()) {
        usageError(reporter, reporter.text(Msg::PasswordUnreadable,
                                           {displayName(context.invocation.passwordFile) +
                                            QStringLiteral(": ") + reason}));
        return {};
    }
    if (password.isEmpty() || password.size() > kMaxPasswordBytes) {
        usageError(reporter, reporter.text(Msg::PasswordEmpty));
        return {};
    }
    return password;
}

}  // namespace

int runLock(FormContext& context) {
    const Invocation& invocation = context.invocation;
    Reporter& reporter = context.reporter;
    QByteArray password = passwordOf(context);
    // Set up right after the read, so it is in place for every return below, including the empty
    // case.
    PasswordWipe wipe(password);
    if (password.isEmpty()) {
        return 1;
    }
    const QString input = invocation.inputs.first();
    const QString target = QDir::cleanPath(invocation.output);
    // The folder holding the target file; it is checked and used for staging.
    const QString folder = QFileInfo(target).absolutePath();
    if (!outputFolderExists(reporter, folder)) {
        return 1;
    }
    ZantLibrary library(context.binder);
    library.bindAll();
    QString problem = inputFileProblem(context, input);
    OutputClaims claims(reporter, invocation.force);
    if (problem.isEmpty()) {
        problem = claims.claim(input, target);
    }
    // Staged in the target's own folder.
    StagingFolder staging(folder);
    if (problem.isEmpty() && !staging.isValid()) {
        problem = reporter.text(Msg::StagingFailed, {staging.errorString()});
    }
    if (!problem.isEmpty()) {
        reporter.error(input, problem);
        return 2;
    }
    // The input's name stays on the progress line during the library call.
    reporter.progress(displayName(input));
    // Staged under a fixed name, since each run has exactly one input.
    const QString staged = staging.pathFor(QStringLiteral("locked"));
    // A nonzero result is one of the library's codes, turned into a reason by lockReason.
    const int32_t result = library.Zant(nullptr, input.toUtf8().constData(),
                                        staged.toUtf8().constData(), password.constData());
    reporter.clearProgress();
    if (result != 0) {
        reporter.error(input, reporter.text(Msg::LockFailed, {lockReason(result)}));
        return 2;
    }
    publishReported(reporter, input, staged, target, invocation.force);
    return reporter.exitCode();
}

int runUnlock(FormContext& context) {
    const Invocation& invocation = context.invocation;
    Reporter& reporter = context.reporter;
    QByteArray password = passwordOf(context);
    PasswordWipe wipe(password);
    if (password.isEmpty()) {
        return 1;
    }
    const QString input = invocation.inputs.first();
    const QString output = QDir::cleanPath(invocation.output);
    // An existing folder receives the file under the name stored in it.
    const bool intoFolder = QFileInfo(output).isDir();
    // Otherwise -o names the file itself, and its parent folder must exist.
    const QString folder = intoFolder ? output : QFileInfo(output).absolutePath();
    if (!outputFolderExists(reporter, folder)) {
        return 1;
    }
    // Bound here rather than with the lock: a library without it still locks.
    ZantUnlockFunction unlock = nullptr;
    try {
        // A failed resolve throws BindError, caught here to report UnlockUnavailable for this
        // input.
        unlock = reinterpret_cast<ZantUnlockFunction>(
            context.binder.library(QStringLiteral("libZant.so")).resolveSymbol("ZantUnlock"));
    } catch (const BindError&) {
        reporter.error(input, reporter.text(Msg::UnlockUnavailable));
        return 2;
    }
    QString problem = inputFileProblem(context, input);
    OutputClaims claims(reporter, invocation.force);
    // When -o is a folder, the target name is unknown until the file is restored, so the claim
    // waits until after the call.
    if (problem.isEmpty() && !intoFolder) {
        problem = claims.claim(input, output);
    }
    StagingFolder staging(folder);
    if (problem.isEmpty() && !staging.isValid()) {
        problem = reporter.text(Msg::StagingFailed, {staging.errorString()});
    }
    if (!problem.isEmpty()) {
        reporter.error(input, problem);
        return 2;
    }
    reporter.progress(displayName(input));
    // Receives the restored file's path, up to 4096 bytes.
    char restored[4096] = {};
    // Restored into the private folder under its stored name, so the name
    // is known before anything carries it in the output folder.
    const int32_t result =
        unlock(nullptr, input.toUtf8().constData(), staging.path().toUtf8().constData(),
               password.constData(), 0, restored, sizeof restored);
    reporter.clearProgress();
    if (result != 0) {
        reporter.error(input, reporter.text(Msg::UnlockFailed, {lockReason(result)}));
        return 2;
    }
    // The path written by the library is the staged file.
    const QString staged = QString::fromUtf8(restored);
    QString target = output;
    if (intoFolder) {
        // For example, -o out with the stored name report.txt gives out/report.txt.
        target = output + QLatin1Char('/') + QFileInfo(staged).fileName();
        if (const QString taken = claims.claim(input, target); !taken.isEmpty()) {
            reporter.error(input, taken);
            return 2;
        }
    }
    publishReported(reporter, input, staged, target, invocation.force);
    return reporter.exitCode();
}

}  // namespace kelvarro::cli
