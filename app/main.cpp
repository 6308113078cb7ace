/*
 * Builds the program's shared services, binds each native library of the program folder, and hands
 * them to the main window before entering the Qt event loop. Every object is a local of main, so
 * the window and the libraries live until app.exec returns.
 */
#include "core/app_context.h"
#include "core/library_binder.h"
#include "core/program_folder.h"
#include "core/prompter.h"
#include "core/work_tree.h"
#include "libs/cpu_probe.h"
#include "libs/encoder_library.h"
#include "libs/image_library.h"
#include "libs/lock_library.h"
#include "libs/player_library.h"
#include "libs/zip_libraries.h"
#include "window/application_setup.h"
#include "window/main_form.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    kelvarro::setUpApplication(app);

    const kelvarro::ProgramFolder programFolder = kelvarro::ProgramFolder::ofRunningProgram();
    kelvarro::MessageBoxPrompter prompter;
    kelvarro::WorkTree workTree;
    // workTree is declared before jobList, so it already exists when jobList is built from it and
    // is destroyed after it.
    kelvarro::JobList jobList(workTree);
    // Every library wrapper below is built from this binder, which is given the program folder's
    // path.
    kelvarro::LibraryBinder binder(programFolder.path());
    kelvarro::AppContext context{prompter, programFolder, workTree, jobList, binder};

    kelvarro::BrennixLibrary cpuProbe(binder);
    kelvarro::ImgctlLibrary imageLibrary(binder);
    kelvarro::Unzip32Library unzipLibrary(binder);
    kelvarro::Zip32jLibrary zipLibrary(binder);
    kelvarro::ZantLibrary lockLibrary(binder);
    kelvarro::VexmurLibrary playerLibrary(binder);
    kelvarro::DaskoroLibrary encoderLibrary(binder);
    // libraries holds plain pointers to the locals above, which outlive window because they are
    // declared before it.
    kelvarro::WindowLibraries libraries;
    libraries.encoder = &encoderLibrary;
    libraries.player = &playerLibrary;
    libraries.lock = &lockLibrary;
    libraries.unzip = &unzipLibrary;
    libraries.zip = &zipLibrary;
    libraries.cpu = &cpuProbe;
    libraries.image = &imageLibrary;
    kelvarro::MainForm window(context, libraries);
    // The prompter is parented to the window only once the window exists, since the prompter was
    // already needed to build the context.
    prompter.setParent(&window);
    kelvarro::installFirstPaintProbe(window);
    // A failed startUp ends the program with exit status 1 before the window is ever shown.
    if (!window.startUp()) {
        return 1;
    }
    window.show();
    return app.exec();
}
