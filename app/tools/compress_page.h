#pragma once

#include "core/app_context.h"

#include <QWidget>

#include <cstdint>

class QLineEdit;
class QProgressBar;
class QPushButton;

namespace kelvarro {

class OutputFolderRow;
class ZipLibrary;

// Tool page 2: packs the work tree's files into one ZIP archive, its files
// encrypted (AES-256) when a password is given. The password is typed twice,
// never remembered, and wiped once the job has it or ends.
class CompressPage : public QWidget {
    Q_OBJECT
public:
    // A null library leaves the job inert (tests of other pages).
    CompressPage(AppContext& context, ZipLibrary* library, QWidget* parent = nullptr);

    // StartCompressButton: packs the listed files into one archive.
    void onStartClicked();

private:
    // Writes the list file and starts the library on it as a job; a
    // non-empty password encrypts the archive's files.
    void startZip(const QStringList& entries, QString& password);
    // The result box: the library's result and its one-line text (a reason
    // or a note).
    void report(int32_t result, const QString& note, const QString& folder, bool encrypted = false);
    void clearPasswords();

    AppContext& m_context;
    ZipLibrary* m_library;
    QLineEdit* m_password[2] = {};
    QPushButton* m_start = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_stop = nullptr;
    OutputFolderRow* m_output = nullptr;
};

}  // namespace kelvarro
