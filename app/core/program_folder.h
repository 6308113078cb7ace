#pragma once

#include <QString>

namespace kelvarro {

// The folder holding the Kelvarro executable (no trailing separator) and the
// output folders beside it.
class ProgramFolder {
public:
    explicit ProgramFolder(QString path);

    // The folder of the running executable.
    static ProgramFolder ofRunningProgram();

    const QString& path() const { return m_path; }
    // path() + "/" + name
    QString child(const QString& name) const;

    static inline const QString kGraphic = QStringLiteral("Graphic");
    static inline const QString kMusic = QStringLiteral("Music");
    static inline const QString kCompress = QStringLiteral("Compress");
    static inline const QString kCode = QStringLiteral("Code");

private:
    QString m_path;
};

}  // namespace kelvarro
