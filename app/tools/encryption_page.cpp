#include "encryption_page.h"

#include "core/widget_factory.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvarro {

namespace {
constexpr int kMaxPasswordLength = 40;
}

EncryptionPage::EncryptionPage(AppContext& context, QWidget* parent)
    : QWidget(parent), m_context(context) {
    setObjectName(QStringLiteral("EncryptionPage"));
    auto* layout = new QVBoxLayout(this);
    auto* frame = makeFrame(this, QStringLiteral("PassFrame"), QStringLiteral("暗号化設定"));
    auto* grid = new QGridLayout(frame);
    auto* fileNote = makeLabel(
        frame, QStringLiteral("PassFileNameLavel"),
        QStringLiteral("一度に１つのファイルだけ暗号化します。（複数のファイルをしたい場合には１ファイルに圧縮してから暗号化してください）"));
    fileNote->setWordWrap(true);
    grid->addWidget(fileNote, 0, 0, 1, 2);
    m_passFileName = new QLineEdit(frame);
    m_passFileName->setObjectName(QStringLiteral("PassFileName"));
    m_passFileName->setReadOnly(true);
    grid->addWidget(m_passFileName, 1, 0, 1, 2);
    grid->addWidget(makeLabel(frame, QStringLiteral("PasswordKeyLabel"),
                              QStringLiteral("開錠パスワード（４桁～４０桁以内）")),
                    2, 0);
    grid->addWidget(makeLabel(frame, QStringLiteral("Label1"),
                              QStringLiteral("念のためにもう一度入力してください")),
                    3, 0);
    for (int i = 0; i < 2; ++i) {
        m_passwordKey[i] = new QLineEdit(frame);
        m_passwordKey[i]->setObjectName(arrayName(QStringLiteral("PasswordKey"), i));
        m_passwordKey[i]->setEchoMode(QLineEdit::Password);
        m_passwordKey[i]->setMaxLength(kMaxPasswordLength);
        // One "*" per typed character, whatever the style's mask glyph.
        m_passwordKey[i]->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
        grid->addWidget(m_passwordKey[i], 2 + i, 1);
    }
    auto* warning = makeLabel(
        frame, QStringLiteral("Label2"),
        QStringLiteral("警告：パスワードを忘れてしまうと二度と元に戻せませんので絶対に忘れないでください。"));
    warning->setWordWrap(true);
    grid->addWidget(warning, 4, 0, 1, 2);
    layout->addWidget(frame);
    m_start = makeButton(this, QStringLiteral("StartPassButton"), QStringLiteral("出力処理"));
    layout->addWidget(m_start, 0, Qt::AlignRight);
    layout->addStretch();
}

void EncryptionPage::setPassFileName(const QString& path) { m_passFileName->setText(path); }

QString EncryptionPage::passFileName() const { return m_passFileName->text(); }

}  // namespace kelvarro
