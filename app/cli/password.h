#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace kelvarro::cli {

// The password: the first line of the file ("-": of standard input), without
// its line end. Empty with reason set when it cannot be read or is not UTF-8.
QByteArray readPassword(const QString& path, std::FILE* standardInput, QString& reason);

// The first line of content without "\n" or "\r\n"; the rest is ignored.
QByteArray firstLine(const QByteArray& content);

// Wipes a password when the form ends, however it ends.
class PasswordWipe {
public:
    explicit PasswordWipe(QByteArray& password) : m_password(password) {}
    ~PasswordWipe();
    PasswordWipe(const PasswordWipe&) = delete;
    PasswordWipe& operator=(const PasswordWipe&) = delete;

private:
    QByteArray& m_password;
};

}  // namespace kelvarro::cli
