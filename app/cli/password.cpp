#include "password.h"

#include "common/shown_text.h"

#include <QFile>

namespace kelvarro::cli {

namespace {
// A password line is short; reading stops well past any sensible one.
constexpr qint64 kMaxRead = 64 * 1024;
}  // namespace

QByteArray firstLine(const QByteArray& content) {
    QByteArray line =
        content.left(content.indexOf('\n') < 0 ? content.size() : content.indexOf('\n'));
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    return line;
}

PasswordWipe::~PasswordWipe() {
    if (!m_password.isEmpty()) {
        volatile char* bytes = m_password.data();
        for (qsizetype i = 0; i < m_password.size(); ++i) {
            bytes[i] = 0;
        }
    }
}

QByteArray readPassword(const QString& path, std::FILE* standardInput, QString& reason) {
    QFile file;
    const bool opened = path == QLatin1String("-")
                            ? file.open(standardInput, QIODevice::ReadOnly)
                            : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened) {
        reason = file.errorString();
        return {};
    }
    // Read up to the first line end only: standard input may stay open.
    QByteArray content;
    while (content.size() < kMaxRead && !content.contains('\n')) {
        char buffer[512];
        const qint64 read = file.readLine(buffer, sizeof buffer);
        if (read <= 0) {
            break;
        }
        content.append(buffer, static_cast<qsizetype>(read));
    }
    const QByteArray line = firstLine(content);
    // Only the caller's copy of the password stays; it wipes that one.
    content.fill('\0');
    if (!common::isValidUtf8(std::string_view(line.constData(), line.size()))) {
        reason = QStringLiteral("not UTF-8");
        return {};
    }
    return line;
}

}  // namespace kelvarro::cli
