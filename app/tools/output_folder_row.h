#pragma once

#include "core/output_folder.h"

#include <QWidget>

class QLineEdit;
class QPushButton;

namespace kelvarro {

class Prompter;

// "出力先" on a tool page: the folder the page writes to, a button to choose
// another and one to go back to the default. The choice is remembered.
class OutputFolderRow : public QWidget {
    Q_OBJECT
public:
    OutputFolderRow(const ProgramFolder& folder, const QString& kind, Prompter& prompter,
                    QWidget* parent = nullptr);

    // Where the page's next job writes.
    QString path() const { return m_output.path(); }
    // Shows the folder again (after it was created or removed).
    void refresh();

private:
    void chooseFolder();
    void resetFolder();

    OutputFolder m_output;
    Prompter& m_prompter;
    QLineEdit* m_shown = nullptr;
    QPushButton* m_reset = nullptr;
};

}  // namespace kelvarro
