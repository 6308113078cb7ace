/*
 * Shared checks for the command-line forms: usage errors go to standard error with the usage hint,
 * input paths are tested for being a readable regular file, and an output folder must already
 * exist. OutputClaims records each normalized output path of one run so two inputs cannot write
 * the same file. publishReported turns the outcome of publishing a staged file into that input's
 * result line.
 */
#include "forms.h"

#include "core/display_name.h"

#include <QFileInfo>

#include <cstdio>

namespace kelvarro::cli {

int usageError(const Reporter& reporter, const QString& text) {
    // The prefix, text and hint are joined first and written in one call, so the message leaves as
    // a single UTF-8 block.
    std::fputs(("kelvarro-cli: " + text + "\n" + reporter.text(Msg::UsageHint) + "\n")
                   .toUtf8()
                   .constData(),
               stderr);
    return 1;
}

QString inputFileProblem(const FormContext& context, const QString& path) {
    // Names that are not UTF-8 are refused before any file-system lookup.
    if (context.undecodableNames.contains(path)) {
        return context.reporter.text(Msg::NonUtf8Name);
    }
    const QFileInfo info(path);
    if (!info.exists()) {
        return context.reporter.text(Msg::NoSuchFile);
    }
    if (!info.isFile()) {
        return context.reporter.text(Msg::NotRegularFile);
    }
    return {};
}

bool outputFolderExists(const Reporter& reporter, const QString& folder) {
    if (QFileInfo(folder).isDir()) {
        return true;
    }
    usageError(reporter, reporter.text(Msg::OutputFolderMissing, {displayName(folder)}));
    return false;
}

}  // namespace kelvarro::cli

#include "outputs.h"

#include <QDir>

namespace kelvarro::cli {

QString OutputClaims::claim(const QString& input, const QString& target) {
    // Normalized so that out.zip and ./x/../out.zip claim the same key.
    const QString key = QDir::cleanPath(QFileInfo(target).absoluteFilePath());
    if (const auto earlier = m_claimed.constFind(key); earlier != m_claimed.cend()) {
        return m_reporter.text(Msg::SameOutputEarlier,
                               {displayName(*earlier), displayName(target)});
    }
    // Recorded before the existence checks, so a target refused as existing still blocks any later
    // input naming it.
    m_claimed.insert(key, input);
    if (!m_force && QFileInfo(target).exists()) {
        return m_reporter.text(Msg::OutputExists, {displayName(target)});
    }
    if (QFileInfo(target).isDir()) {
        return m_reporter.text(Msg::NotRegularFile);
    }
    return {};
}

bool publishReported(Reporter& reporter, const QString& input, const QString& staged,
                     const QString& target, bool force) {
    QString reason;
    switch (publish(staged, target, force, reason)) {
        case PublishResult::Done:
            reporter.ok(input, target);
            return true;
        case PublishResult::Exists:
            reporter.error(input, reporter.text(Msg::OutputExists, {displayName(target)}));
            return false;
        case PublishResult::Failed:
            reporter.error(input, reporter.text(Msg::PublishFailed, {reason}));
            return false;
    }
    return false;
}

}  // namespace kelvarro::cli
