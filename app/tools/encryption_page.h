#pragma once

#include "core/app_context.h"

#include <QWidget>

#include <cstdint>

class QLineEdit;
class QPushButton;

namespace kelvarro {

class LockLibrary;
class OutputFolderRow;

// Tool page 3: locks the picked file into a self-opening program.
class EncryptionPage : public QWidget {
    Q_OBJECT
public:
    // A null library leaves the request inert (tests of other pages).
    EncryptionPage(AppContext& context, LockLibrary* library, QWidget* parent = nullptr);

    // StartPassButton: checks the request and locks the picked file.
    void onStartClicked();

    // RestoreButton ("復元", shown only while the picked file is a locked
    // file): asks its password and restores it into the output folder.
    void onRestoreClicked();

    // Picks the file; the restore button follows whether it is locked.
    void setPassFileName(const QString& path);
    QString passFileName() const;

private:
    // The first failed check's message, or empty when the request may go on.
    QString checkRequest() const;
    void startLock(const QString& source, const QString& output, const QString& folder);
    void clearPasswords();
    void startRestore(const QString& locked, const QString& folder, QString& password);
    void tellRestoreResult(int32_t result, const QString& locked, const QString& folder);

    AppContext& m_context;
    LockLibrary* m_library;
    QLineEdit* m_passFileName = nullptr;
    QLineEdit* m_passwordKey[2] = {};
    OutputFolderRow* m_output = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_restore = nullptr;
};

}  // namespace kelvarro
