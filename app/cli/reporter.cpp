/*
 * Builds the "ok:" and "error:" result lines and writes them to a stdio stream, keeping an
 * optional one-line progress display out of their way. ok and error both go through line, which
 * clears the progress text first; error also marks the run as failed for exitCode.
 */
#include "reporter.h"

#include "core/display_name.h"

namespace kelvarro::cli {

QString okLine(const QString& name, const QString& output) {
    return QStringLiteral("ok: ") + displayName(name) + QStringLiteral(" -> ") +
           displayName(output);
}

QString errorLine(const QString& name, const QString& reason) {
    return QStringLiteral("error: ") + displayName(name) + QStringLiteral(": ") + reason;
}

Reporter::Reporter(Language language, std::FILE* stream, bool progressShown)
    : m_language(language), m_stream(stream), m_progressShown(progressShown) {}

void Reporter::ok(const QString& name, const QString& output) {
    line(okLine(name, output));
}

void Reporter::error(const QString& name, const QString& reason) {
    // Set before printing and never reset, so one failure anywhere makes the exit status 2.
    m_failed = true;
    line(errorLine(name, reason));
}

void Reporter::progress(const QString& text) {
    // Off when the stream is not a terminal, so redirected output holds only result lines.
    if (!m_progressShown) {
        return;
    }
    // Carriage return, the text, then erase what a longer earlier text left.
    std::fputs(("\r" + displayName(text) + "\x1b[K").toUtf8().constData(), m_stream);
    std::fflush(m_stream);
    // Lets clearProgress erase only when something is on screen.
    m_progressOnScreen = true;
}

void Reporter::clearProgress() {
    if (m_progressOnScreen) {
        std::fputs("\r\x1b[K", m_stream);
        std::fflush(m_stream);
        m_progressOnScreen = false;
    }
}

void Reporter::line(const QString& text) {
    clearProgress();
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), m_stream);
    // Flushed per line, so each result appears as soon as its input is done.
    std::fflush(m_stream);
}

}  // namespace kelvarro::cli
