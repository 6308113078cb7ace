/*
 * Three archive forms built on the zip libraries: runZip packs inputs into one archive, runList
 * prints an archive's entries, and runUnpack extracts one. Each first reads the optional password
 * file through archivePassword, then checks its paths. The password is set in the library only
 * while a LibraryPassword object is alive, so it is set for just the one Zip, UnZipList or
 * UnZipWatched call. runZip writes to a randomly named hidden file beside the archive and
 * publishes it at the end. runList and runUnpack report one result line for the archive itself.
 */
#include "forms.h"
#include "outputs.h"
#include "password.h"

#include "core/display_name.h"
#include "core/zip_commands.h"
#include "libs/zip_libraries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <unzip32.h>

#include <cstdio>

namespace kelvarro::cli {

namespace {

constexpr uint32_t kReasonBytes = 1024;

QString absoluteClean(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString quotedLine(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString libraryReason(const char* text) {
    return displayName(QString::fromUtf8(text));
}

void progressPermille(Reporter& reporter, const QString& name, uint32_t permille) {
    // permille is cut to whole percent, so 537 prints as "53% name".
    reporter.progress(QStringLiteral("%1% %2").arg(permille / 10).arg(displayName(name)));
}

const QString kUnzipLibrary = QStringLiteral("libUNZIP32.so");
const QString kZipLibrary = QStringLiteral("libZIP32J.so");

// Reads --password-file, when given, before anything is done; false after
// printing the usage error. Without the option the password stays empty.
bool archivePassword(const FormContext& context, QByteArray& password) {
    const Invocation& invocation = context.invocation;
    if (invocation.passwordFile.isEmpty()) {
        return true;
    }
    const Reporter& reporter = context.reporter;
    QString reason;
    password = readPassword(invocation.passwordFile, stdin, reason);
    // A non-empty reason means reading failed, whatever password holds.
    if (!reason.isEmpty()) {
        usageError(reporter,
                   reporter.text(Msg::PasswordUnreadable, {displayName(invocation.passwordFile) +
                                                           QStringLiteral(": ") + reason}));
        return false;
    }
    // The library takes a C string: a NUL would silently cut the password.
    if (password.isEmpty() || password.contains('\0')) {
        usageError(reporter, reporter.text(Msg::ArchivePasswordEmpty));
        return false;
    }
    return true;
}

// The password handed to a library for one call: set when made, cleared when
// it goes (the library wipes its copy then). Nothing is set without one.
class LibraryPassword {
public:
    using Setter = void(const char*);

    LibraryPassword(FormContext& context, const QString& library, const char* setterName,
                    const QByteArray& password) {
        // Without a password no setter is resolved, so a library lacking the setter still works
        // for unprotected archives.
        if (password.isEmpty()) {
            return;
        }
        try {
            // A BindError from resolve is turned into the reason returned by missing().
            m_setter = context.binder.library(library).resolve<Setter>(setterName);
        } catch (const BindError&) {
            // m_setter stays null here, so the destructor clears nothing.
            m_missing = context.reporter.text(
                Msg::NoPasswordSupport,
                {library + QStringLiteral(" has no ") + QString::fromLatin1(setterName)});
            return;
        }
        m_setter(password.constData());
    }
    ~LibraryPassword() {
        if (m_setter != nullptr) {
            m_setter(nullptr);
        }
    }
    LibraryPassword(const LibraryPassword&) = delete;
    LibraryPassword& operator=(const LibraryPassword&) = delete;

    // Why the library could not take the password, or empty.
    const QString& missing() const { return m_missing; }

private:
    Setter* m_setter = nullptr;
    QString m_missing;
};

}  // namespace

int runZip(FormContext& context) {
    const Invocation& invocation = context.invocation;
    Reporter& reporter = context.reporter;
    QByteArray password;
    PasswordWipe wipe(password);
    if (!archivePassword(context, password)) {
        return 1;
    }
    const QString archive = QDir::cleanPath(invocation.output);
    const QString folder = QFileInfo(archive).absolutePath();
    if (!outputFolderExists(reporter, folder)) {
        return 1;
    }
    Zip32jLibrary library(context.binder);
    library.bindAll();

    // The inputs that can go in; the others are named and left out. Lines
    // come in the order of the inputs once the archive is done.
    QStringList problems;
    QStringList entries;
    // Each input adds exactly one entry to problems, empty when accepted, so problems[i] always
    // matches inputs[i] in finish.
    for (const QString& input : invocation.inputs) {
        QString problem;
        if (context.undecodableNames.contains(input)) {
            problem = reporter.text(Msg::NonUtf8Name);
        } else if (!QFileInfo::exists(input)) {
            problem = reporter.text(Msg::NoSuchFile);
        } else if (!isPassableListed(absoluteClean(input))) {
            problem = reporter.text(Msg::CannotPass, {displayName(input)});
        } else {
            entries << absoluteClean(input);
        }
        problems << problem;
    }
    // One line per input: its own problem comes first, then the run-wide reason, and otherwise
    // success naming the archive.
    auto finish = [&](const QString& reason) {
        for (qsizetype i = 0; i < invocation.inputs.size(); ++i) {
            const QString& input = invocation.inputs[i];
            if (!problems[i].isEmpty()) {
                reporter.error(input, problems[i]);
            } else if (!reason.isEmpty()) {
                reporter.error(input, reason);
            } else {
                reporter.ok(input, archive);
            }
        }
        return reporter.exitCode();
    };
    // Every input was refused, so each line printed is an error.
    if (entries.isEmpty()) {
        return finish({});
    }
    OutputClaims claims(reporter, invocation.force);
    // The archive is both input and target here, so only the existing-file and folder checks can
    // refuse it.
    if (const QString problem = claims.claim(archive, archive); !problem.isEmpty()) {
        return finish(problem);
    }
    // A hidden name beside the archive, made by Zip only when the archive is
    // complete: unlike a staging folder it cannot be archived itself when
    // the archive goes inside a folder being archived.
    const QString staged = folder + QStringLiteral("/.kelvarro-cli-") +
                           QString::number(QRandomGenerator::system()->generate64(), 16) +
                           QStringLiteral(".zip");
    // Declared before the list file and the password, so QFile::remove on the staged path runs on
    // every return below, after both are gone.
    struct StagedRemover {
        const QString& path;
        RemovedOnSignal onSignal{path, RemovedOnSignal::Kind::File};
        ~StagedRemover() { QFile::remove(path); }
    } remover{staged};
    // The list file is private to this run, never beside the program.
    QTemporaryFile list(QDir::tempPath() + QStringLiteral("/kelvarro-cli-XXXXXX.lst"));
    const QString baseFolder = archiveBaseFolder(entries);
    if (!list.open()) {
        return finish(reporter.text(Msg::ListFileFailed, {list.errorString()}));
    }
    // These three paths go into the Zip command, so each must pass isPassableQuoted first.
    for (const QString& path : {baseFolder, staged, list.fileName()}) {
        if (!isPassableQuoted(path)) {
            return finish(reporter.text(Msg::CannotPass, {displayName(path)}));
        }
    }
    const QByteArray content = archiveListContent(entries, baseFolder);
    // A short write or a failed flush would leave an incomplete list, so both are refused.
    if (list.write(content) != content.size() || !list.flush()) {
        return finish(reporter.text(Msg::ListFileFailed, {list.errorString()}));
    }
    const QByteArray command = zipCommand(staged, baseFolder, list.fileName()).toUtf8();
    // Kept as a local until the return, so the password is set during Zip and cleared right after.
    const LibraryPassword libraryPassword(context, kZipLibrary, "ZipSetPassword", password);
    if (!libraryPassword.missing().isEmpty()) {
        return finish(libraryPassword.missing());
    }
    // Zero-filled so the reason is an empty C string if the library writes none.
    char reason[kReasonBytes] = {};
    const int32_t result =
        library.Zip(nullptr, command.constData(), reason, sizeof reason,
                    [&](uint32_t permille) { progressPermille(reporter, archive, permille); });
    // The progress line is cleared before any result line is printed.
    reporter.clearProgress();
    if (result != 0) {
        return finish(reporter.text(Msg::ArchiveFailed, {libraryReason(reason)}));
    }
    QString publishReason;
    // The publish outcome becomes the one reason shared by all accepted inputs.
    switch (publish(staged, archive, invocation.force, publishReason)) {
        case PublishResult::Done:
            return finish({});
        case PublishResult::Exists:
            return finish(reporter.text(Msg::OutputExists, {displayName(archive)}));
        case PublishResult::Failed:
            return finish(reporter.text(Msg::PublishFailed, {publishReason}));
    }
    // Reached only for a value outside the three handled cases.
    return reporter.exitCode();
}

namespace {

// One entry as the list callback reports it, kept until printing.
struct ListLine {
    uint64_t size;
    uint32_t dosDateTime;
    QString name;
};

QString dosDateTimeText(uint32_t value) {
    // The high 16 bits hold the date and the low 16 the time; seconds are not shown. The year is
    // 1980 plus bits 9 to 15, the month is bits 5 to 8 and the day bits 0 to 4. Hours are bits 11
    // to 15 and minutes bits 5 to 10. A value of 0 prints as 1980-00-00 00:00.
    const uint32_t date = value >> 16;
    const uint32_t time = value & 0xFFFF;
    return QString::asprintf("%04u-%02u-%02u %02u:%02u", 1980 + (date >> 9), (date >> 5) & 0xF,
                             date & 0x1F, time >> 11, (time >> 5) & 0x3F);
}

}  // namespace

int runList(FormContext& context) {
    Reporter& reporter = context.reporter;
    QByteArray password;
    PasswordWipe wipe(password);
    if (!archivePassword(context, password)) {
        return 1;
    }
    const QString archive = context.invocation.inputs.first();
    if (const QString problem = inputFileProblem(context, archive); !problem.isEmpty()) {
        reporter.error(archive, problem);
        return 2;
    }
    const LibraryPassword libraryPassword(context, kUnzipLibrary, "UnZipSetPassword", password);
    if (!libraryPassword.missing().isEmpty()) {
        reporter.error(archive, libraryPassword.missing());
        return 2;
    }
    using ListFunction = int32_t(const char*, UnZipListCallback, void*, char*, uint32_t);
    // UnZipList is resolved by name on each call. The callback is a captureless lambda, so it
    // converts to a plain function pointer and reaches lines through userData.
    auto* listFunction = context.binder.library(kUnzipLibrary).resolve<ListFunction>("UnZipList");
    std::vector<ListLine> lines;
    char reason[kReasonBytes] = {};
    const int32_t result = listFunction(
        archive.toUtf8().constData(),
        [](void* userData, const char* name, uint64_t size, uint32_t dosDateTime,
           int32_t isFolder) {
            QString text = QString::fromUtf8(name);
            // A folder entry docs becomes docs/, while one already ending in a slash is kept as it
            // is.
            if (isFolder != 0 && !text.endsWith(QLatin1Char('/'))) {
                text += QLatin1Char('/');
            }
            static_cast<std::vector<ListLine>*>(userData)->push_back({size, dosDateTime, text});
        },
        &lines, reason, sizeof reason);
    // On failure nothing is printed to standard output, only the error line.
    if (result != 0) {
        reporter.error(archive, reporter.text(Msg::ListFailed, {libraryReason(reason)}));
        return 2;
    }
    for (const ListLine& line : lines) {
        // Names from the archive are escaped: one can neither add lines nor
        // send escape sequences.
        const QByteArray text =
            (QString::number(line.size) + QLatin1Char('\t') + dosDateTimeText(line.dosDateTime) +
             QLatin1Char('\t') + displayName(line.name) + QLatin1Char('\n'))
                .toUtf8();
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    }
    std::fflush(stdout);
    reporter.ok(archive, QStringLiteral("-"));
    return reporter.exitCode();
}

int runUnpack(FormContext& context) {
    const Invocation& invocation = context.invocation;
    Reporter& reporter = context.reporter;
    QByteArray password;
    PasswordWipe wipe(password);
    if (!archivePassword(context, password)) {
        return 1;
    }
    const QString archive = invocation.inputs.first();
    if (const QString problem = inputFileProblem(context, archive); !problem.isEmpty()) {
        reporter.error(archive, problem);
        return 2;
    }
    const QString archivePath = absoluteClean(archive);
    const QString destination = absoluteClean(invocation.output);
    for (const QString& path : {archivePath, destination}) {
        if (!isPassableQuoted(path) || context.undecodableNames.contains(invocation.output)) {
            reporter.error(archive, reporter.text(Msg::CannotPass, {displayName(path)}));
            return 2;
        }
    }
    Unzip32Library library(context.binder);
    library.bindAll();
    // Checked before mkpath so that only a folder this run created is removed after a failure.
    const bool destinationExisted = QFileInfo::exists(destination);
    // mkpath also creates missing parents and succeeds when the folder is already there.
    if (!QDir().mkpath(destination)) {
        reporter.error(archive, reporter.text(Msg::StagingFailed, {displayName(destination)}));
        return 2;
    }
    // Without --force an existing file is never replaced: UnZip refuses it.
    const QString command =
        QStringLiteral("-x ") + (invocation.force ? QStringLiteral("-o ") : QString()) +
        QStringLiteral("-q ") + quotedLine(archivePath) + QLatin1Char(' ') +
        quotedLine(destination == QLatin1String("/") ? destination
                                                     : destination + QLatin1Char('/')) +
        QStringLiteral(" *.*");
    const LibraryPassword libraryPassword(context, kUnzipLibrary, "UnZipSetPassword", password);
    if (!libraryPassword.missing().isEmpty()) {
        reporter.error(archive, libraryPassword.missing());
        return 2;
    }
    char reason[kReasonBytes] = {};
    const int32_t result = library.UnZipWatched(
        nullptr, command.toUtf8().constData(), reason, sizeof reason,
        [&](uint32_t permille) { progressPermille(reporter, archive, permille); }, {});
    reporter.clearProgress();
    if (result != 0) {
        // A refused archive leaves no empty folder of ours behind.
        if (!destinationExisted) {
            // rmdir removes only an empty folder, so anything the library already wrote stays.
            QDir().rmdir(destination);
        }
        // UnZip's 8 and 9: no password set, or one that does not open the entries.
        const QString why = result == 8   ? reporter.text(Msg::PasswordRequired)
                            : result == 9 ? reporter.text(Msg::WrongPassword)
                                          : libraryReason(reason);
        reporter.error(archive, reporter.text(Msg::UnpackFailed, {why}));
        return 2;
    }
    // The output is named as given on the command line, not in its absolute form.
    reporter.ok(archive, invocation.output);
    return reporter.exitCode();
}

}  // namespace kelvarro::cli
