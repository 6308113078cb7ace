#pragma once

#include "core/app_context.h"

#include <QWidget>

#include <cstdint>

class QProgressBar;
class QPushButton;

namespace kelvarro {

class OutputFolderRow;
class ZipLibrary;

// Tool page 2: packs the work tree's files into one ZIP archive.
class CompressPage : public QWidget {
    Q_OBJECT
public:
    // A null library leaves the job inert (tests of other pages).
    CompressPage(AppContext& context, ZipLibrary* library, QWidget* parent = nullptr);

    // StartCompressButton: packs the listed files into one archive.
    void onStartClicked();

private:
    // Writes the list file and starts the library on it as a job.
    void startZip(const QStringList& entries);
    // The result box: the library's result and its one-line text (a reason
    // or a note).
    void report(int32_t result, const QString& note, const QString& folder);

    AppContext& m_context;
    ZipLibrary* m_library;
    QPushButton* m_start = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_stop = nullptr;
    OutputFolderRow* m_output = nullptr;
};

}  // namespace kelvarro
