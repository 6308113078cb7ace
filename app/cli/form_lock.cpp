#include "forms.h"
#include "outputs.h"
#include "password.h"

#include "core/display_name.h"
#include "libs/lock_library.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <cstring>

namespace kelvarro::cli {

namespace {

// The longest password the lock library takes, in bytes.
constexpr qsizetype kMaxPasswordBytes = 100;

// The lock library's result codes as one-line reasons.
QString lockReason(int32_t code) {
    static const char* const reasons[] = {
        "done",
        "the output path holds no folder",
        "the output folder does not exist",
        "the output exists",
        "no source",
        "no output",
        "empty password",
        "password longer than 100 bytes",
        "out of memory",
        "the unlock stub is missing or broken",
        "the source file is empty",
        "the output could not be written",
        "the source cannot be read or is not a regular file",
        "no such file",
        "source and output are the same file",
        "the source is 4 GiB or larger",
        "stopped",
        "no locked file named",
        "no such file",
        "the locked file cannot be read or is not a regular file",
        "not a locked file",
        "the locked file is damaged or cut short",
        "wrong password",
        "the locked file records a password cost out of range",
        "the restored name does not fit",
        "bad flags",
    };
    if (code >= 0 && static_cast<size_t>(code) < std::size(reasons)) {
        return QString::fromLatin1(reasons[code]) + QStringLiteral(" (") + QString::number(code) +
               QLatin1Char(')');
    }
    return QStringLiteral("code ") + QString::number(code);
}

// Reads the password before anything is done; empty after printing the usage
// error.
QByteArray passwordOf(const FormContext& context) {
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

// Wipes the password when the form ends, however it ends.
class PasswordWipe {
public:
    explicit PasswordWipe(QByteArray& password) : m_password(password) {}
    ~PasswordWipe() {
        if (!m_password.isEmpty()) {
            volatile char* bytes = m_password.data();
            for (qsizetype i = 0; i < m_password.size(); ++i) {
                bytes[i] = 0;
            }
        }
    }

private:
    QByteArray& m_password;
};

}  // namespace

int runLock(FormContext& context) {
    const Invocation& invocation = context.invocation;
    Reporter& reporter = context.reporter;
    QByteArray password = passwordOf(context);
    PasswordWipe wipe(password);
    if (password.isEmpty()) {
        return 1;
    }
    const QString input = invocation.inputs.first();
    const QString target = QDir::cleanPath(invocation.output);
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
    StagingFolder staging(folder);
    if (problem.isEmpty() && !staging.isValid()) {
        problem = reporter.text(Msg::StagingFailed, {staging.errorString()});
    }
    if (!problem.isEmpty()) {
        reporter.error(input, problem);
        return 2;
    }
    reporter.progress(displayName(input));
    const QString staged = staging.pathFor(QStringLiteral("locked"));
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
    const QString folder = intoFolder ? output : QFileInfo(output).absolutePath();
    if (!outputFolderExists(reporter, folder)) {
        return 1;
    }
    using UnlockFunction =
        int32_t(void*, const char*, const char*, const char*, uint32_t, char*, uint32_t);
    UnlockFunction* unlock = nullptr;
    try {
        unlock = context.binder.library(QStringLiteral("libZant.so"))
                     .resolve<UnlockFunction>("ZantUnlock");
    } catch (const BindError&) {
        reporter.error(input, reporter.text(Msg::UnlockUnavailable));
        return 2;
    }
    QString problem = inputFileProblem(context, input);
    OutputClaims claims(reporter, invocation.force);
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
    const QString staged = QString::fromUtf8(restored);
    QString target = output;
    if (intoFolder) {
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
