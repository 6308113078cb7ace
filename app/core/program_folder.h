#pragma once

#include <QString>

namespace kelvarro {

// The folder holding the Kelvarro executable (no trailing separator) and the
// folder the output folders live in: beside the program where the user may
// write there, else in the user's own folder (an installed copy).
class ProgramFolder {
public:
    // Output beside the program.
    explicit ProgramFolder(QString path);
    ProgramFolder(QString path, QString outputRoot);

    // The folder of the running executable, with the output root this user
    // can write to.
    static ProgramFolder ofRunningProgram();

    const QString& path() const { return m_path; }
    const QString& outputRoot() const { return m_outputRoot; }
    // outputRoot() + "/" + name
    QString child(const QString& name) const;

    static inline const QString kGraphic = QStringLiteral("Graphic");
    static inline const QString kMusic = QStringLiteral("Music");
    static inline const QString kCompress = QStringLiteral("Compress");
    static inline const QString kCode = QStringLiteral("Code");

private:
    QString m_path;
    QString m_outputRoot;
};

// Where the output folders go: the program folder when it is writable; else
// "Kelvarro" in the documents folder when the desktop names an existing one,
// else in the home folder. Empty documentsFolder means none is named.
QString outputRootFor(const QString& programFolder, bool programFolderWritable,
                      const QString& documentsFolder, const QString& homeFolder);

}  // namespace kelvarro
