/*
 * Builds the BindError messages and loads libraries lazily. LibraryBinder maps a file name to one
 * SharedLibrary under the program folder. That library's resolveSymbol opens the file under its
 * mutex at the first lookup, keeps the handle, then looks up each symbol. Every failure becomes a
 * BindError naming the file, the function and the dlerror text.
 */
#include "library_binder.h"

#include <QFileInfo>

#include <dlfcn.h>

namespace kelvarro {

// std::runtime_error is built first, so it reads file, function and reason, joined by ": ", before
// they are moved into the members.
BindError::BindError(QString file, QString function, QString reason)
    : std::runtime_error(
          (file + QStringLiteral(": ") + function + QStringLiteral(": ") + reason).toStdString()),
      m_file(std::move(file)),
      m_function(std::move(function)),
      m_reason(std::move(reason)) {}

QString BindError::userMessage() const {
    QString text =
        QStringLiteral("ライブラリ %1 の関数 %2 を読み込めませんでした。").arg(m_file, m_function);
    if (!m_reason.isEmpty()) {
        text += QStringLiteral("\n") + m_reason;
    }
    return text;
}

SharedLibrary::SharedLibrary(QString absolutePath) : m_path(std::move(absolutePath)) {}

QString SharedLibrary::fileName() const {
    return QFileInfo(m_path).fileName();
}

void* SharedLibrary::resolveSymbol(const char* name) {
    const QString function = QString::fromUtf8(name);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_handle == nullptr) {
        // An absolute path keeps dlopen away from LD_LIBRARY_PATH and the
        // current folder.
        if (!m_path.startsWith(QLatin1Char('/'))) {
            throw BindError(fileName(), function, QStringLiteral("not an absolute path"));
        }
        m_handle = dlopen(m_path.toUtf8().constData(), RTLD_NOW | RTLD_LOCAL);
        if (m_handle == nullptr) {
            const char* why = dlerror();
            throw BindError(fileName(), function, QString::fromLocal8Bit(why ? why : ""));
        }
    }
    // Clears any earlier error so that the dlerror after a failed dlsym reports this lookup only.
    dlerror();
    void* symbol = dlsym(m_handle, name);
    if (symbol == nullptr) {
        const char* why = dlerror();
        throw BindError(fileName(), function, QString::fromLocal8Bit(why ? why : ""));
    }
    return symbol;
}

LibraryBinder::LibraryBinder(QString programFolderPath) : m_folder(std::move(programFolderPath)) {}

// The first request for a name inserts it; later calls with the same name return the same object,
// so its handle and mutex are shared.
SharedLibrary& LibraryBinder::library(const QString& fileName) {
    auto it = m_libraries.find(fileName);
    if (it == m_libraries.end()) {
        it = m_libraries
                 .emplace(fileName,
                          std::make_unique<SharedLibrary>(m_folder + QLatin1Char('/') + fileName))
                 .first;
    }
    return *it->second;
}

}  // namespace kelvarro
