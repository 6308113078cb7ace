#include "window_ui.h"

#include "password_key.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Secret_Input.H>
#include <FL/fl_draw.H>

#include <FL/x.H>

#include <cstdlib>
#include <cstring>

namespace sfxstub {

namespace {

// FLTK's Xft back end takes a fontconfig family after a one-character style
// prefix (' ' for regular). The stock faces have no Japanese glyphs.
constexpr const char* kJapaneseFont = " Noto Sans CJK JP";
constexpr int kFontSize = 12;

void closeOnly(Fl_Widget* w, void* result) {
    *static_cast<int*>(result) = 2;
    w->window()->hide();
}

void finish(Fl_Widget* w, void* result) {
    *static_cast<int*>(result) = 1;
    w->window()->hide();
}

void windowClosed(Fl_Widget* w, void* result) {
    *static_cast<int*>(result) = 2;
    w->hide();
}

void ignoreClose(Fl_Widget*, void*) {}

int runModal(Fl_Window& window) {
    window.set_modal();
    window.position((Fl::w() - window.w()) / 2, (Fl::h() - window.h()) / 2);
    window.show();
    while (window.shown())
        Fl::wait();
    return 0;
}

struct IconStyle {
    const char* glyph;
    Fl_Color color;
};

IconStyle iconStyle(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Stop:
            return {"×", FL_RED};
        case MessageIcon::Information:
            return {"i", FL_BLUE};
        case MessageIcon::Exclamation:
            break;
    }
    return {"!", fl_rgb_color(0xE0, 0xA0, 0x00)};
}

// A message box with the system's own texts, title, icon and buttons.
// Returns true for OK.
bool messageBox(const std::string& message, const char* title, MessageIcon icon, bool withCancel) {
    // FLTK reads "@..." in a label as a symbol; "@@" is a plain '@'.
    std::string text;
    for (const char c : message) {
        text += c;
        if (c == '@')
            text += '@';
    }
    fl_font(FL_HELVETICA, kFontSize);
    int textW = 0, textH = 0;
    fl_measure(text.c_str(), textW, textH, 1);
    const int contentW = std::max(textW, 200);
    const int w = 70 + contentW + 20;
    const int h = std::max(textH, 40) + 75;
    Fl_Double_Window window(w, h, title);
    int result = 2;
    window.callback(windowClosed, &result);

    const IconStyle style = iconStyle(icon);
    Fl_Box iconBox(15, 15, 40, 40, style.glyph);
    iconBox.box(FL_OVAL_BOX);
    iconBox.color(style.color);
    iconBox.labelcolor(FL_WHITE);
    iconBox.labelfont(FL_HELVETICA_BOLD);
    iconBox.labelsize(24);
    Fl_Box textBox(70, 15, contentW, std::max(textH, 40), nullptr);
    textBox.copy_label(text.c_str());
    textBox.align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);

    const int buttonY = h - 40;
    Fl_Return_Button ok(withCancel ? w - 190 : w - 100, buttonY, 85, 26, "OK");
    ok.callback(finish, &result);
    std::unique_ptr<Fl_Button> cancel;
    if (withCancel) {
        cancel = std::make_unique<Fl_Button>(w - 100, buttonY, 85, 26, "キャンセル");
        cancel->callback(closeOnly, &result);
    }
    window.end();
    runModal(window);
    return result == 1;
}

}  // namespace

struct WindowUi::Progress {
    Fl_Double_Window window{281, 70, texts::kProgressTitle};
    Fl_Progress bar{12, 18, 258, 21};
    Fl_Box label{219, 49, 51, 15, "0/100"};
    std::string labelText;
};

WindowUi::WindowUi() {
    Fl::set_font(FL_HELVETICA, kJapaneseFont);
    Fl::set_font(FL_HELVETICA_BOLD, "BNoto Sans CJK JP");
    FL_NORMAL_SIZE = kFontSize;
    Fl::scheme("gtk+");
}

WindowUi::~WindowUi() = default;

bool WindowUi::openDisplay() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return false;
    Display* display = XOpenDisplay(name);
    if (!display)
        return false;
    // FLTK would end the program if it could not open one itself.
    fl_open_display(display);
    return true;
}

namespace {

// The typed password lives in three places FLTK owns: the input's buffer, a
// buffer the input outgrows (freed without wiping when it reallocates) and
// the undo buffer all text inputs share, which keeps each cut or replaced
// text. Both buffers are grown before anything is typed so neither moves,
// and both are overwritten afterwards.
constexpr int kMaxTypedBytes = 1024;
constexpr int kUndoWipeBytes = 4 * kMaxTypedBytes;

// A cut in an input of its own starts a fresh undo record at the start of
// the shared undo buffer: `size` blanks overwrite what was kept there.
void overwriteUndoBuffer(int size) {
    Fl_Input scratch(0, 0, 0, 0);
    const std::string blanks(static_cast<std::size_t>(size), ' ');
    scratch.replace(0, 0, blanks.c_str(), size);
    scratch.replace(0, size, nullptr, 0);
}

// Grows the input's own buffer past anything it may hold.
void reserveInput(Fl_Input_& input) {
    const std::string blanks(static_cast<std::size_t>(kMaxTypedBytes) + 1, ' ');
    input.replace(0, 0, blanks.c_str(), kMaxTypedBytes + 1);
    input.replace(0, input.size(), nullptr, 0);
    input.maximum_size(kMaxTypedBytes);
}

void wipeInput(Fl_Input_& input) {
    // Text over the whole reserved buffer also reaches bytes an earlier,
    // longer text left past the current end. What this replaces goes to the
    // undo buffer, which is overwritten next.
    const std::string blanks(static_cast<std::size_t>(kMaxTypedBytes), ' ');
    input.replace(0, input.size(), blanks.c_str(), kMaxTypedBytes);
    input.value("");
    overwriteUndoBuffer(kUndoWipeBytes);
}

}  // namespace

bool WindowUi::askPassword(std::string& password) {
    // Password window: 194 x 47 dialog units with the design's controls.
    Fl_Double_Window window(291, 76, texts::kPasswordTitle);
    int result = 2;
    window.callback(windowClosed, &result);
    Fl_Secret_Input input(8, 15, 183, 20);
    Fl_Return_Button ok(204, 15, 75, 23, "OK");
    ok.callback(finish, &result);
    Fl_Button cancel(204, 44, 75, 23, "ｷｬﾝｾﾙ");
    cancel.callback(closeOnly, &result);
    window.end();
    overwriteUndoBuffer(kUndoWipeBytes);  // grown now, so it never moves
    reserveInput(input);
    overwriteUndoBuffer(kUndoWipeBytes);  // and the input has no undo record
    input.take_focus();
    runModal(window);

    if (result == 1) {
        const char* typed = input.value();
        const std::size_t size = static_cast<std::size_t>(input.size());
        password.append(typed, std::min(size, password.capacity() - password.size()));
    }
    wipeInput(input);
    return result == 1;
}

bool WindowUi::askOverwrite(const std::string& name) {
    return messageBox(overwriteText(name), texts::kConfirmTitle, MessageIcon::Information, true);
}

void WindowUi::showError(const std::string& text, MessageIcon icon) {
    messageBox(text, texts::kErrorTitle, icon, false);
}

void WindowUi::progressStarted() {
    m_progress = std::make_unique<Progress>();
    auto& p = *m_progress;
    p.window.end();
    p.window.callback(ignoreClose);  // no system menu: the run cannot be cut off
    p.bar.minimum(0);
    p.bar.maximum(100);
    p.bar.value(0);
    p.bar.selection_color(fl_rgb_color(0x30, 0x70, 0xD0));
    p.label.align(FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
    p.window.set_modal();
    p.window.position((Fl::w() - p.window.w()) / 2, (Fl::h() - p.window.h()) / 2);
    p.window.show();
    Fl::check();
}

void WindowUi::progressAdvanced(int value) {
    if (!m_progress)
        return;
    auto& p = *m_progress;
    p.bar.value(static_cast<float>(value));
    p.labelText = std::to_string(value) + "/100";
    p.label.label(p.labelText.c_str());
    p.window.redraw();
    Fl::check();
}

void WindowUi::progressFinished() {
    if (!m_progress)
        return;
    m_progress->window.hide();
    m_progress.reset();
    Fl::check();
}

}  // namespace sfxstub
