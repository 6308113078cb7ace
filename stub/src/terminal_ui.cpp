#include "terminal_ui.h"

#include "password_key.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

namespace sfxstub {

namespace {

// Echo must come back even when the user interrupts at the prompt.
int g_echoFd = -1;
struct termios g_savedTermios;

void restoreEchoAndDie(int sig) {
    if (g_echoFd >= 0)
        tcsetattr(g_echoFd, TCSANOW, &g_savedTermios);
    signal(sig, SIG_DFL);
    raise(sig);
}

class EchoOff {
public:
    explicit EchoOff(int fd) {
        if (tcgetattr(fd, &g_savedTermios) != 0)
            return;
        struct termios quiet = g_savedTermios;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        g_echoFd = fd;
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP})
            signal(sig, restoreEchoAndDie);
        // TCSANOW: typed-ahead input must survive.
        tcsetattr(fd, TCSANOW, &quiet);
    }
    ~EchoOff() {
        if (g_echoFd < 0)
            return;
        tcsetattr(g_echoFd, TCSANOW, &g_savedTermios);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP})
            signal(sig, SIG_DFL);
        g_echoFd = -1;
    }
};

}  // namespace

TerminalUi::TerminalUi(int ttyFd) : m_fd(ttyFd) {}

TerminalUi::~TerminalUi() {
    if (m_fd >= 0)
        ::close(m_fd);
}

int TerminalUi::openTerminal() {
    return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
}

void TerminalUi::print(const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t done = ::write(m_fd, p, left);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return;
        p += done;
        left -= static_cast<std::size_t>(done);
    }
}

// One line without its newline, at most `maxBytes` kept; false at end of
// input with nothing read.
bool TerminalUi::readLine(std::string& line, std::size_t maxBytes) {
    char c;
    bool any = false;
    for (;;) {
        const ssize_t got = ::read(m_fd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return any;
        any = true;
        if (c == '\n' || c == '\r')
            return true;
        if (line.size() < maxBytes)
            line.push_back(c);
    }
}

bool TerminalUi::askPassword(std::string& password) {
    // Echo goes off before the prompt shows, so nothing typed is ever echoed.
    EchoOff quiet(m_fd);
    print(std::string(texts::kPasswordTitle) + ": ");
    // Appended into the caller's reserved buffer so that no copy of the
    // password is left behind unwiped.
    return readLine(password, password.capacity());
}

bool TerminalUi::askOverwrite(const std::string& name) {
    print(std::string(texts::kConfirmTitle) + ": " + overwriteText(name) +
          " [OK=y / キャンセル=n]: ");
    std::string answer;
    if (!readLine(answer, 64))
        return false;
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "OK" || answer == "ok";
}

void TerminalUi::showError(const std::string& text, MessageIcon) {
    print(std::string(texts::kErrorTitle) + ": " + text + "\n");
}

void TerminalUi::progressStarted() {
    print(std::string(texts::kProgressTitle) + " 0/100");
}

void TerminalUi::progressAdvanced(int value) {
    print("\r" + std::string(texts::kProgressTitle) + " " + std::to_string(value) + "/100");
}

void TerminalUi::progressFinished() {
    print("\n");
}

}  // namespace sfxstub
