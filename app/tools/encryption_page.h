#pragma once

#include "core/app_context.h"

#include <QWidget>

class QLineEdit;
class QPushButton;

namespace kelvarro {

// Tool page 3: locks the picked file into a self-opening program.
class EncryptionPage : public QWidget {
    Q_OBJECT
public:
    explicit EncryptionPage(AppContext& context, QWidget* parent = nullptr);

    void setPassFileName(const QString& path);
    QString passFileName() const;

private:
    AppContext& m_context;
    QLineEdit* m_passFileName = nullptr;
    QLineEdit* m_passwordKey[2] = {};
    QPushButton* m_start = nullptr;
};

}  // namespace kelvarro
