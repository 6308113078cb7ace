// hostile_helper: calls the program folder's libraries the way the GUI does
// (dlopen by absolute path, dlsym by name), one request per process so the
// tests see a crash, a hang or a failed write from the outside.
//
//   todib FILE...              one line per file: "<1|0>\t<DIBLastError>";
//                              a file that loads but does not probe as an
//                              image gets "1 but IsImageFile says 0"
//   wav OUTDIR FILE...         one line per file: "<open> <result>" (result -1
//                              when the open failed); output OUTDIR/out.wma
//   mp3 FILE...                one line per file: "<getFileInfo> <open>"
//   unzip ARCHIVE DEST         "<code>\t<text>"
//   zip COMMANDLINE            "<code>\t<text>"
//   convert png|jpg|bmp IN OUT
//   wma WAV WMA
//   lock SOURCE OUTPUT         as the GUI would, answering OK to the
//                              overwrite question, with the test build of
//                              libZant.so (it locks at the lowest cost when
//                              KELVARRO_ZANT_TEST_PWHASH=minimal)
//   lock-shipped SOURCE OUTPUT the same with the program folder's libZant.so
//
// Exit status: 0 when the (last) request succeeded, 1 when it failed, 2 for
// a usage or loading error.
#include "daskoro.h"
#include "imgctl.h"
#include "unzip32.h"
#include "vexmur.h"
#include "zant.h"
#include "zip32j.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <dlfcn.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

const char kPassword[] = "hostile-pw";

void* openLibrary(const char* name, const char* folder = KELVARRO_BIN_DIR) {
    const std::string path = std::string(folder) + "/" + name;
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
        std::exit(2);
    }
    return lib;
}

template <typename Fn>
Fn symbol(void* lib, const char* name) {
    void* fn = dlsym(lib, name);
    if (!fn) {
        std::fprintf(stderr, "no export %s\n", name);
        std::exit(2);
    }
    return reinterpret_cast<Fn>(fn);
}

#define BIND(lib, name) auto name = symbol<decltype(&::name)>(lib, #name)

void line(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);  // what was printed survives a crash on the next file
}

int todib(int argc, char** argv) {
    void* lib = openLibrary("libimgctl.so");
    BIND(lib, ToDIB);
    BIND(lib, IsImageFile);
    BIND(lib, DIBLastError);
    BIND(lib, DeleteDIB);
    for (int i = 0; i < argc; ++i) {
        const int32_t handle = ToDIB(argv[i]);
        if (!handle) {
            line(std::string("0\t") + DIBLastError());
            continue;
        }
        DeleteDIB(handle);
        // Drop intake sorts by the probe, so it must accept what loads.
        if (IsImageFile(argv[i]) == 1)
            line("1\t");
        else
            line(std::string("1 but IsImageFile says 0\t") + DIBLastError());
    }
    return 0;
}

int convert(const char* format, const char* in, const char* out) {
    void* lib = openLibrary("libimgctl.so");
    BIND(lib, ToDIB);
    BIND(lib, DIBtoPNG);
    BIND(lib, DIBtoJPG);
    BIND(lib, DIBtoBMP);
    const int32_t handle = ToDIB(in);
    if (!handle)
        return 2;
    const std::string f = format;
    const int32_t ok = f == "png"   ? DIBtoPNG(out, handle, 1)
                       : f == "jpg" ? DIBtoJPG(out, handle, 80, 1)
                                    : DIBtoBMP(out, handle);
    return ok == 1 ? 0 : 1;
}

WmaOptions guiOptions() {
    WmaOptions options{};
    options.OutputBitrate = 128;
    options.OutputSampleRate = 44100;
    options.OutputChannels = 2;
    std::strcpy(options.TitleText, "hostile");
    return options;
}

struct Daskoro {
    Daskoro() {
        void* lib = openLibrary("libDaskoro.so");
        init = symbol<decltype(init)>(lib, "dsko_init");
        free = symbol<decltype(free)>(lib, "dsko_free");
        open = symbol<decltype(open)>(lib, "dsko_encodeOpen");
        start = symbol<decltype(start)>(lib, "dsko_encodeStart");
        state = symbol<decltype(state)>(lib, "dsko_getEncodeState");
        result = symbol<decltype(result)>(lib, "dsko_getEncodeResult");
        init();
    }
    // -1 when the open fails, else the run's result.
    int encode(const char* wav, const char* wma) {
        EncodeInfo info{};
        const WmaOptions options = guiOptions();
        if (open(wav, wma, &info, &options) != 1)
            return -1;
        if (start() != 1)
            return -2;
        uint32_t bytes = 0;
        while (state(&bytes))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return result();
    }
    decltype(&dsko_init) init;
    decltype(&dsko_free) free;
    decltype(&dsko_encodeOpen) open;
    decltype(&dsko_encodeStart) start;
    decltype(&dsko_getEncodeState) state;
    decltype(&dsko_getEncodeResult) result;
};

int wavBatch(const char* outDir, int argc, char** argv) {
    Daskoro dsko;
    const std::string out = std::string(outDir) + "/out.wma";
    for (int i = 0; i < argc; ++i) {
        const int r = dsko.encode(argv[i], out.c_str());
        line(r == -1 ? "0 -1" : "1 " + std::to_string(r));
        std::remove(out.c_str());
    }
    dsko.free();
    return 0;
}

int wma(const char* wav, const char* out) {
    Daskoro dsko;
    const int r = dsko.encode(wav, out);
    dsko.free();
    return r == DSKO_RESULT_COMPLETED ? 0 : 1;
}

int mp3Batch(int argc, char** argv) {
    void* lib = openLibrary("libVexmur.so");
    BIND(lib, vexmur_init);
    BIND(lib, vexmur_free);
    BIND(lib, vexmur_open);
    BIND(lib, vexmur_close);
    BIND(lib, vexmur_getFileInfo);
    if (vexmur_init() != VEXMUR_OK)
        return 2;
    for (int i = 0; i < argc; ++i) {
        TagInfo tag;
        FormatInfo format;
        TrackInfo track;
        const int32_t info = vexmur_getFileInfo(argv[i], &tag, &format);
        const int32_t opened = vexmur_open(argv[i], &track);
        vexmur_close();
        line(std::to_string(info) + " " + std::to_string(opened));
    }
    vexmur_free();
    return 0;
}

template <typename Fn>
int archiveCall(const char* library, const char* name, const std::string& commandLine) {
    Fn fn = symbol<Fn>(openLibrary(library), name);
    char text[512] = "";
    const int32_t code = fn(nullptr, commandLine.c_str(), text, sizeof text);
    line(std::to_string(code) + "\t" + text);
    return code == 0 ? 0 : 1;
}

int lock(int argc, char** argv, const char* source, const char* output, const char* folder) {
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // Answers the overwrite question as a user who agrees would.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        for (QAbstractButton* button : box->buttons()) {
            const auto role = box->buttonRole(button);
            if (role == QMessageBox::AcceptRole || role == QMessageBox::YesRole) {
                button->click();
                return;
            }
        }
    });
    answer.start(10);
    auto zant = symbol<ZantFunction>(openLibrary("libZant.so", folder), "Zant");
    const int32_t code = zant(nullptr, source, output, kPassword);
    line(std::to_string(code));
    return code == ZANT_OK ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::string op = argv[1];
    char** rest = argv + 2;
    const int n = argc - 2;
    if (op == "todib")
        return todib(n, rest);
    if (op == "wav" && n >= 1)
        return wavBatch(rest[0], n - 1, rest + 1);
    if (op == "mp3")
        return mp3Batch(n, rest);
    if (op == "unzip" && n == 2)
        return archiveCall<decltype(&UnZip)>(
            "libUNZIP32.so", "UnZip",
            std::string("-x -o \"") + rest[0] + "\" \"" + rest[1] + "/\" *.*");
    if (op == "zip" && n == 1)
        return archiveCall<decltype(&Zip)>("libZIP32J.so", "Zip", rest[0]);
    if (op == "convert" && n == 3)
        return convert(rest[0], rest[1], rest[2]);
    if (op == "wma" && n == 2)
        return wma(rest[0], rest[1]);
    if (op == "lock" && n == 2)
        return lock(argc, argv, rest[0], rest[1], ZANT_LOWCOST_DIR);
    if (op == "lock-shipped" && n == 2)
        return lock(argc, argv, rest[0], rest[1], KELVARRO_BIN_DIR);
    return 2;
}
