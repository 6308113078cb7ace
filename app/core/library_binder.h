#pragma once

#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace kelvarro {

// A library or one of its functions could not be bound.
class BindError : public std::runtime_error {
public:
    BindError(QString file, QString function, QString reason);
    const QString& file() const { return m_file; }
    const QString& function() const { return m_function; }
    // The text the user is shown in the "エラー" box.
    QString userMessage() const;

private:
    QString m_file;
    QString m_function;
    QString m_reason;
};

// One shared library of the program folder, loaded by absolute path (never
// through the search path) when its first function is resolved.
class SharedLibrary {
public:
    explicit SharedLibrary(QString absolutePath);
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    // Libraries stay loaded until the process ends: their threads and
    // callbacks may outlive any owner here.
    ~SharedLibrary() = default;

    const QString& path() const { return m_path; }
    QString fileName() const;

    // Throws BindError when the library or the symbol is missing.
    void* resolveSymbol(const char* name);

    template <typename Fn>
    Fn* resolve(const char* name) {
        return reinterpret_cast<Fn*>(resolveSymbol(name));
    }

private:
    QString m_path;
    void* m_handle = nullptr;
    // Jobs may resolve a function from a worker thread.
    std::mutex m_mutex;
};

// Hands out the program folder's libraries by file name, each loaded once.
class LibraryBinder {
public:
    explicit LibraryBinder(QString programFolderPath);
    SharedLibrary& library(const QString& fileName);

private:
    QString m_folder;
    std::map<QString, std::unique_ptr<SharedLibrary>> m_libraries;
};

// A function of a library, resolved at its first call.
template <typename Fn>
class BoundFunction;

template <typename R, typename... Args>
class BoundFunction<R(Args...)> {
public:
    BoundFunction(SharedLibrary& library, const char* name) : m_library(&library), m_name(name) {}

    R operator()(Args... args) { return resolved()(args...); }

    // Binds the function now (throws BindError), so a job can check before
    // it starts that everything it calls is there.
    auto resolved() -> R (*)(Args...) {
        R (*function)(Args...) = m_function.load(std::memory_order_acquire);
        if (function == nullptr) {
            function = m_library->resolve<R(Args...)>(m_name);
            m_function.store(function, std::memory_order_release);
        }
        return function;
    }

private:
    SharedLibrary* m_library;
    const char* m_name;
    std::atomic<R (*)(Args...)> m_function{nullptr};
};

}  // namespace kelvarro
