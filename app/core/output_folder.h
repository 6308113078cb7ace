#pragma once

#include "core/program_folder.h"

#include <QString>

namespace kelvarro {

// The folder one tool writes to: the folder the user chose for it,
// remembered between runs, or else its own output folder (Graphic, Music,
// Compress or Code) in the output root.
class OutputFolder {
public:
    OutputFolder(const ProgramFolder& folder, QString kind);

    // The chosen folder while it still is one, else the default: output
    // never goes to a folder that vanished since it was chosen.
    QString path() const;
    QString defaultPath() const;
    bool isChosen() const;

    // Remembers path (a folder) for this tool; an empty path forgets it.
    void choose(const QString& path);
    void reset() { choose(QString()); }

private:
    QString chosenPath() const;

    const ProgramFolder& m_folder;
    QString m_kind;
};

}  // namespace kelvarro
