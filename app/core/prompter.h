#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace kelvarro {

enum class PromptButtons { Ok, YesNo, OkCancel };
enum class PromptIcon { None, Information, Warning, Critical, Question };
enum class PromptAnswer { Ok, Yes, No, Cancel };

struct PromptRequest {
    QString text;
    QString title;
    PromptButtons buttons = PromptButtons::Ok;
    PromptIcon icon = PromptIcon::None;
};

enum class PathKind { ExistingFiles, Folder };

struct PathRequest {
    QString title;
    PathKind kind = PathKind::ExistingFiles;
};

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

    void tell(const QString& text, const QString& title, PromptIcon icon = PromptIcon::None) {
        ask({text, title, PromptButtons::Ok, icon});
    }
    bool confirm(const QString& text, const QString& title) {
        return ask({text, title, PromptButtons::YesNo, PromptIcon::None}) == PromptAnswer::Yes;
    }
};

// Modal QMessageBox and QFileDialog owned by the given parent (null allowed).
class MessageBoxPrompter final : public Prompter {
public:
    explicit MessageBoxPrompter(QWidget* parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget* parent) { m_parent = parent; }
    PromptAnswer ask(const PromptRequest& request) override;
    QStringList choosePaths(const PathRequest& request) override;

private:
    QWidget* m_parent;
};

}  // namespace kelvarro
