#pragma once

#include "core/zip_commands.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class QWidget;

namespace kelvarro {

enum class PromptButtons { Ok, YesNo, OkCancel };
enum class PromptIcon { None, Information, Warning, Critical, Question };
// More: the request's further button (PromptRequest::moreButton).
enum class PromptAnswer { Ok, Yes, No, Cancel, More };

struct PromptRequest {
    PromptRequest(QString text = {}, QString title = {}, PromptButtons buttons = PromptButtons::Ok,
                  PromptIcon icon = PromptIcon::None, QString openFolder = {},
                  QString moreButton = {})
        : text(std::move(text)),
          title(std::move(title)),
          buttons(buttons),
          icon(icon),
          openFolder(std::move(openFolder)),
          moreButton(std::move(moreButton)) {}

    QString text;
    QString title;
    PromptButtons buttons;
    PromptIcon icon;
    // When set, the box also offers to open this folder in the file manager.
    QString openFolder;
    // When set, the caption of a further button beside the others, answered
    // More; the box is asked again by its caller.
    QString moreButton;
};

enum class PathKind { ExistingFiles, Folder };

struct PathRequest {
    QString title;
    PathKind kind = PathKind::ExistingFiles;
};

// A one-line box whose typed text is masked.
struct PasswordRequest {
    QString text;
    QString title;
};

// An archive's entries, shown until the user closes them.
struct ContentsRequest {
    QString title;
    QString archive;  // the archive's path, named above the entries
    QList<ArchiveEntry> entries;
};

// Overwrites a password's characters in place before the string lets go of
// them.
inline void wipePassword(QString& text) {
    text.fill(QChar(0));
    text.clear();
}
inline void wipePassword(QByteArray& bytes) {
    bytes.fill('\0');
    bytes.clear();
}

// Every message box of the program goes through this interface, so tests can
// read what the user would see and answer it.
class Prompter {
public:
    virtual ~Prompter() = default;
    virtual PromptAnswer ask(const PromptRequest& request) = 0;
    // A file dialog: the chosen absolute paths, none when cancelled.
    virtual QStringList choosePaths(const PathRequest& request) {
        (void)request;
        return {};
    }
    // The entries of an archive in a dialog, folders as a tree; returns once
    // it is closed.
    virtual void showContents(const ContentsRequest& request) { (void)request; }

    // The masked box: true with the typed text in `password` on OK, false
    // when cancelled (and once closing). The caller wipes `password`.
    bool requestPassword(const PasswordRequest& request, QString& password) {
        return !m_closing && askPassword(request, password);
    }

    void tell(const QString& text, const QString& title, PromptIcon icon = PromptIcon::None) {
        if (!m_closing) {
            ask({text, title, PromptButtons::Ok, icon});
        }
    }
    bool confirm(const QString& text, const QString& title) {
        return !m_closing &&
               ask({text, title, PromptButtons::YesNo, PromptIcon::None}) == PromptAnswer::Yes;
    }

    // A job's result: the text, with the folder its output went to named
    // beside it and the offer to open that folder.
    void tellResult(const QString& text, const QString& folder,
                    const QString& title = QStringLiteral("結果")) {
        if (m_closing) {
            return;
        }
        ask({text, title, PromptButtons::Ok, PromptIcon::None, folder});
    }

    // Once the user chose to stop the work and close, the work's ends show
    // nothing and start nothing: results go untold, questions are answered No.
    void setClosing(bool closing) { m_closing = closing; }
    bool closing() const { return m_closing; }

protected:
    virtual bool askPassword(const PasswordRequest& request, QString& password) {
        (void)request, (void)password;
        return false;
    }

private:
    bool m_closing = false;
};

// Modal QMessageBox and QFileDialog owned by the given parent (null allowed).
class MessageBoxPrompter final : public Prompter {
public:
    explicit MessageBoxPrompter(QWidget* parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget* parent) { m_parent = parent; }
    PromptAnswer ask(const PromptRequest& request) override;
    QStringList choosePaths(const PathRequest& request) override;
    void showContents(const ContentsRequest& request) override;

protected:
    bool askPassword(const PasswordRequest& request, QString& password) override;

private:
    QWidget* m_parent;
};

}  // namespace kelvarro
