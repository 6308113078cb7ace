/*
 * Binds the unpacking and archiving libraries and bridges their C callback setters to
 * std::function. Before a call, progress and stop functions go to the library as plain function
 * pointers, with a pointer to the caller's std::function as user data. After the call the setters
 * are cleared, so the library keeps no pointer to the caller's objects. Unzip32Library looks up
 * its optional setters and lister once and lazily through bindHooks, so UnZip works on a library
 * copy lacking them. Zip32jLibrary binds its setters as required functions and looks up only the
 * password setter lazily.
 */
#include "zip_libraries.h"

namespace kelvarro {

// m_library is kept so that bindHooks can look up optional symbols later, while UnZip itself is
// bound as a required function.
Unzip32Library::Unzip32Library(LibraryBinder& binder)
    : m_library(binder.library(QStringLiteral("libUNZIP32.so"))), m_unzip(m_library, "UnZip") {}

// Resolves UnZip eagerly and also looks up the optional hooks, so later calls find them already
// set.
void Unzip32Library::bindAll() {
    m_unzip.resolved();
    bindHooks();
}

void Unzip32Library::bindHooks() {
    // call_once makes the lookup happen once, even when setPassword, UnZipList and UnZipWatched
    // run on different threads. Every later call reads the pointers stored here.
    std::call_once(m_hooksBound, [this] {
        // resolveSymbol raises BindError for a missing symbol. Turning that into null lets each
        // caller test the pointer and fall back.
        auto optional = [this](const char* name) -> void* {
            try {
                return m_library.resolveSymbol(name);
            } catch (const BindError&) {
                return nullptr;
            }
        };
        m_setProgress = reinterpret_cast<SetProgress>(optional("UnZipSetProgressCallback"));
        m_setStop = reinterpret_cast<SetStop>(optional("UnZipSetStopCallback"));
        m_setPassword = reinterpret_cast<SetPassword>(optional("UnZipSetPassword"));
        m_list = reinterpret_cast<List>(optional("UnZipList"));
    });
}

bool Unzip32Library::setPassword(const char* password) {
    bindHooks();
    // A null setter means this library copy takes no passwords, which is reported as false.
    if (m_setPassword == nullptr) {
        return false;
    }
    m_setPassword(password);
    return true;
}

int32_t Unzip32Library::UnZipList(const char* archive, const ListedEntry& entry, char* reason,
                                  uint32_t reasonSize) {
    bindHooks();
    // Without UnZipList in the library, the base class answer applies: kListUnavailable with an
    // empty reason.
    if (m_list == nullptr) {
        return UnzipLibrary::UnZipList(archive, entry, reason, reasonSize);
    }
    // A captureless lambda converts to the C ListCallback. It recovers the ListedEntry from the
    // user data and turns the library's int flag into a bool, so any nonzero isFolder becomes
    // true.
    auto forward = [](void* userData, const char* name, uint64_t size, uint32_t dosDateTime,
                      int32_t isFolder) {
        (*static_cast<const ListedEntry*>(userData))(name, size, dosDateTime, isFolder != 0);
    };
    // entry stays alive for the whole blocking call, so passing its address as user data is valid
    // while the library calls back.
    return m_list(archive, forward, const_cast<ListedEntry*>(&entry), reason, reasonSize);
}

int32_t Unzip32Library::UnZipWatched(void* owner, const char* commandLine, char* output,
                                     uint32_t outputSize,
                                     const std::function<void(uint32_t)>& progress,
                                     const std::function<bool()>& shouldStop) {
    // Resolving UnZip first means a missing required symbol fails before any hook is installed.
    auto unzip = m_unzip.resolved();
    bindHooks();
    auto forwardProgress = [](void* userData, uint32_t permille) {
        (*static_cast<const std::function<void(uint32_t)>*>(userData))(permille);
    };
    auto askStop = [](void* userData) -> int32_t {
        return (*static_cast<const std::function<bool()>*>(userData))() ? 1 : 0;
    };
    auto* progressData = const_cast<std::function<void(uint32_t)>*>(&progress);
    auto* stopData = const_cast<std::function<bool()>*>(&shouldStop);
    if (m_setProgress) {
        // An empty std::function installs a null callback instead of a forwarder that would call
        // an empty function. The unary plus turns the captureless lambda into a plain function
        // pointer.
        m_setProgress(progress ? +forwardProgress : nullptr, progressData);
    }
    if (m_setStop) {
        m_setStop(shouldStop ? +askStop : nullptr, stopData);
    }
    // progress and shouldStop are references the caller holds through this blocking call, so the
    // user data pointers stay valid until the setters are cleared below.
    const int32_t result = unzip(owner, commandLine, output, outputSize);
    // The library keeps its settings: nothing may point at our functions after.
    if (m_setProgress) {
        m_setProgress(nullptr, nullptr);
    }
    if (m_setStop) {
        m_setStop(nullptr, nullptr);
    }
    return result;
}

Zip32jLibrary::Zip32jLibrary(LibraryBinder& binder)
    : m_library(binder.library(QStringLiteral("libZIP32J.so"))),
      m_zip(binder.library(QStringLiteral("libZIP32J.so")), "Zip"),
      m_setProgressCallback(binder.library(QStringLiteral("libZIP32J.so")),
                            "ZipSetProgressCallback"),
      m_setStopCallback(binder.library(QStringLiteral("libZIP32J.so")), "ZipSetStopCallback") {}

void Zip32jLibrary::bindAll() {
    m_zip.resolved();
    m_setProgressCallback.resolved();
    m_setStopCallback.resolved();
}

bool Zip32jLibrary::setPassword(const char* password) {
    std::call_once(m_passwordBound, [this] {
        try {
            m_setPassword =
                reinterpret_cast<SetPassword>(m_library.resolveSymbol("ZipSetPassword"));
        } catch (const BindError&) {
            m_setPassword = nullptr;
        }
    });
    if (m_setPassword == nullptr) {
        return false;
    }
    m_setPassword(password);
    return true;
}

int32_t Zip32jLibrary::Zip(void* owner, const char* commandLine, char* output, uint32_t outputSize,
                           const std::function<void(uint32_t)>& progress,
                           const std::function<bool()>& stopRequested) {
    auto forward = [](void* userData, uint32_t permille) {
        (*static_cast<const std::function<void(uint32_t)>*>(userData))(permille);
    };
    auto askStop = [](void* userData) -> int {
        return (*static_cast<const std::function<bool()>*>(userData))() ? 1 : 0;
    };
    // Unlike Unzip32Library, both setters here are required bindings and are called
    // unconditionally.
    m_setProgressCallback(progress ? +forward : nullptr,
                          const_cast<std::function<void(uint32_t)>*>(&progress));
    m_setStopCallback(stopRequested ? +askStop : nullptr,
                      const_cast<std::function<bool()>*>(&stopRequested));
    const int32_t result = m_zip(owner, commandLine, output, outputSize);
    // Both setters are cleared after every returned result, success or failure alike, so the
    // library cannot call back into the caller's functions once they are gone.
    m_setProgressCallback(nullptr, nullptr);
    m_setStopCallback(nullptr, nullptr);
    return result;
}

}  // namespace kelvarro
