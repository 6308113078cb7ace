#pragma once

#include "messages.h"

#include <QString>

#include <cstdio>

namespace kelvarro::cli {

// The result line of one input, names escaped as the window escapes them.
QString okLine(const QString& name, const QString& output);
QString errorLine(const QString& name, const QString& reason);

// Writes the result lines and, only on a terminal, one progress line that is
// rewritten in place and cleared before any other line.
class Reporter {
public:
    Reporter(Language language, std::FILE* stream, bool progressShown);

    Language language() const { return m_language; }
    QString text(Msg id, const QStringList& values = {}) const {
        return message(m_language, id, values);
    }
    void ok(const QString& name, const QString& output);
    void error(const QString& name, const QString& reason);
    void progress(const QString& text);
    void clearProgress();
    bool anyFailed() const { return m_failed; }
    // 0 when every input succeeded, 2 when one failed.
    int exitCode() const { return m_failed ? 2 : 0; }

private:
    void line(const QString& text);

    Language m_language;
    std::FILE* m_stream;
    bool m_progressShown;
    bool m_progressOnScreen = false;
    bool m_failed = false;
};

}  // namespace kelvarro::cli
