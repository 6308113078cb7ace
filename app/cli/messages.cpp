/*
 * Keeps every text the command line prints, in English and Japanese, in one constant table, picks
 * the language from the locale variables and fills numbered placeholders in the chosen text.
 * languageOfProcess reads LC_ALL, LC_MESSAGES and LANG on each call and hands them to
 * languageFromEnvironment, which decides on the first one that is set and not empty. message finds
 * a row by its Msg id and converts the chosen column from UTF-8; the overload with values then
 * substitutes placeholders into that result. The table is the only shared state, and it never
 * changes.
 */
#include "messages.h"

#include <cstdlib>
#include <cstring>

namespace kelvarro::cli {

namespace {

// One row of the table: the id it answers and the same text in each language, both as UTF-8
// literals. Rows are found by scanning for the id, so their order need not follow the enum; with
// two rows for one id the first wins, and an id with no row gives an empty text.
struct Text {
    Msg id;
    const char* english;
    const char* japanese;
};

// clang-format off
constexpr Text kTexts[] = {
    {Msg::Usage,
     "Usage:\n"
     "  kelvarro-cli convert --to bmp|bmp-rle|jpeg|png|webp|avif [--quality 1-100]\n"
     "                       [--progressive] [--interlace] [--lossless] [--force] -o DIR FILE...\n"
     "  kelvarro-cli audio [--to wma|mp3|aac|opus|flac] [--bitrate KBPS] [--quality N]\n"
     "                     [--force] -o DIR FILE...\n"
     "  kelvarro-cli zip [--password-file F] [--force] -o ARCHIVE FILE_OR_FOLDER...\n"
     "  kelvarro-cli list [--password-file F] ARCHIVE\n"
     "  kelvarro-cli unpack [--password-file F] [--force] -o DIR ARCHIVE\n"
     "  kelvarro-cli lock --password-file F [--force] -o OUT FILE\n"
     "  kelvarro-cli unlock --password-file F [--force] -o OUT LOCKED\n"
     "  kelvarro-cli tags --json FILE\n"
     "  kelvarro-cli info --json\n"
     "  kelvarro-cli --help | --version\n"
     "audio reads MP3, WAV, FLAC, Ogg, Opus, M4A, WMA and AIFF and keeps tags and cover;\n"
     "--quality is MP3's variable-rate V0-V9 or FLAC's compression level 0-8.\n"
     "A password file holds the password on its first line; '-' reads standard input.\n"
     "zip --password-file encrypts every file with AES-256 (7-Zip and WinZip read it);\n"
     "unpack opens ZipCrypto and AES entries with it.\n"
     "Existing outputs are kept unless --force is given.\n"
     "Exit status: 0 all done, 1 usage error (nothing done), 2 some input failed.\n",
     "使い方:\n"
     "  kelvarro-cli convert --to bmp|bmp-rle|jpeg|png|webp|avif [--quality 1-100]\n"
     "                       [--progressive] [--interlace] [--lossless] [--force] -o フォルダ ファイル...\n"
     "  kelvarro-cli audio [--to wma|mp3|aac|opus|flac] [--bitrate KBPS] [--quality N]\n"
     "                     [--force] -o フォルダ ファイル...\n"
     "  kelvarro-cli zip [--password-file F] [--force] -o 書庫 ファイルまたはフォルダ...\n"
     "  kelvarro-cli list [--password-file F] 書庫\n"
     "  kelvarro-cli unpack [--password-file F] [--force] -o フォルダ 書庫\n"
     "  kelvarro-cli lock --password-file F [--force] -o 出力 ファイル\n"
     "  kelvarro-cli unlock --password-file F [--force] -o 出力 暗号化ファイル\n"
     "  kelvarro-cli tags --json ファイル\n"
     "  kelvarro-cli info --json\n"
     "  kelvarro-cli --help | --version\n"
     "audio は MP3・WAV・FLAC・Ogg・Opus・M4A・WMA・AIFF を読み、タグとカバー画像を引き継ぎます。\n"
     "--quality は MP3 の可変ビットレート V0～V9、FLAC の圧縮レベル 0～8 です。\n"
     "パスワードファイルの 1 行目がパスワードです。'-' は標準入力から読みます。\n"
     "zip に --password-file を付けると各ファイルを AES-256 で暗号化します（7-Zip・WinZip で開けます）。\n"
     "unpack は ZipCrypto と AES で暗号化された項目をそのパスワードで開きます。\n"
     "既存の出力は --force を付けない限り上書きしません。\n"
     "終了コード: 0 すべて成功、1 使い方の誤り（何もしていません）、2 失敗した入力あり。\n"},
    {Msg::UsageHint, "Try 'kelvarro-cli --help'.", "'kelvarro-cli --help' で使い方を表示します。"},
    {Msg::NoForm, "no command given", "コマンドが指定されていません"},
    {Msg::UnknownForm, "unknown command: %1", "不明なコマンドです: %1"},
    {Msg::UnknownOption, "unknown option for %1: %2", "%1 にないオプションです: %2"},
    {Msg::MissingValue, "option %1 needs a value", "オプション %1 には値が必要です"},
    {Msg::RepeatedOption, "option %1 given twice", "オプション %1 が 2 回指定されています"},
    {Msg::MissingOption, "%1 needs %2", "%1 には %2 が必要です"},
    {Msg::BadValue, "bad value for %1: %2 (accepted: %3)", "%1 の値が正しくありません: %2（指定できる値: %3）"},
    {Msg::NotAvailableYet, "%1 %2 is not available yet (accepted: %3)", "%1 %2 はまだ使えません（指定できる値: %3）"},
    {Msg::OptionNotAvailableYet, "option %1 is not available yet for %2", "オプション %1 は %2 ではまだ使えません"},
    {Msg::OptionNotForFormat, "option %1 does not apply to --to %2", "オプション %1 は --to %2 には使えません"},
    {Msg::NoInputs, "%1 needs at least one input", "%1 には入力が 1 つ以上必要です"},
    {Msg::OneInputOnly, "%1 takes exactly one input", "%1 の入力は 1 つだけです"},
    {Msg::BitrateAccepted, "--bitrate accepts %1", "--bitrate に指定できる値: %1"},
    {Msg::OutputFolderMissing, "output folder does not exist: %1", "出力先フォルダがありません: %1"},
    {Msg::PasswordUnreadable, "cannot read the password file: %1", "パスワードファイルを読めません: %1"},
    {Msg::PasswordEmpty, "the password is empty or longer than 100 bytes", "パスワードが空か、100 バイトを超えています"},
    {Msg::NoSuchFile, "no such file", "ファイルがありません"},
    {Msg::NotRegularFile, "not a regular file", "通常のファイルではありません"},
    {Msg::NotAnImage, "not an image this program reads", "読み込めない画像形式です"},
    {Msg::ConversionFailed, "the image could not be converted or written", "画像を変換または書き込みできませんでした"},
    {Msg::OutputExists, "output exists (use --force to replace it): %1", "出力先に同名のファイルがあります（置き換えるには --force）: %1"},
    {Msg::SameOutputEarlier, "same output as %1 earlier in this run: %2", "このコマンドで先に指定した %1 と出力先が同じです: %2"},
    {Msg::PublishFailed, "cannot put the output in place: %1", "出力ファイルを置けませんでした: %1"},
    {Msg::StagingFailed, "cannot write in the output folder: %1", "出力先フォルダに書き込めません: %1"},
    {Msg::NonUtf8Name, "the name is not valid UTF-8", "名前が UTF-8 として正しくありません"},
    {Msg::BitrateOrQuality, "--bitrate and --quality exclude each other for --to %1", "--to %1 では --bitrate と --quality を同時に指定できません"},
    {Msg::EncodeFailed, "encoding failed (not a WAV file this program reads, or the output could not be written)", "エンコード失敗（読めない WAV ファイルか、出力を書き込めません）"},
    {Msg::TranscodeFailed, "encoding failed: %1", "エンコード失敗: %1"},
    {Msg::CannotPass, "the path holds characters the library's command line cannot carry (\" or control characters): %1", "コマンドラインに渡せない文字（\" や制御文字）を含むパスです: %1"},
    {Msg::ArchiveFailed, "archiving failed: %1", "圧縮に失敗しました: %1"},
    {Msg::UnpackFailed, "unpacking failed: %1", "解凍に失敗しました: %1"},
    {Msg::ListFailed, "cannot list the archive: %1", "書庫の一覧を読めません: %1"},
    {Msg::LockFailed, "locking failed: %1", "暗号化に失敗しました: %1"},
    {Msg::UnlockUnavailable, "unlocking is not available: the lock library has no ZantUnlock", "復号はまだ使えません: 暗号化ライブラリに ZantUnlock がありません"},
    {Msg::UnlockFailed, "unlocking failed: %1", "復号に失敗しました: %1"},
    {Msg::LibraryMissing, "library missing: %1", "ライブラリがありません: %1"},
    {Msg::TagsFailed, "cannot read the file", "ファイルを読めません"},
    {Msg::NoCpuid, "the processor has no CPUID instruction", "この CPU は CPUID 命令に対応していません"},
    {Msg::ListFileFailed, "cannot write the archive list file: %1", "書庫のリストファイルを書けません: %1"},
    {Msg::ArchivePasswordEmpty, "the password is empty or holds a NUL byte", "パスワードが空か、NUL 文字を含んでいます"},
    {Msg::PasswordRequired, "the archive is encrypted: give its password with --password-file", "暗号化された書庫です: --password-file でパスワードを指定してください"},
    {Msg::WrongPassword, "wrong password", "パスワードが違います"},
    {Msg::NoPasswordSupport, "the archive library cannot take a password: %1", "書庫ライブラリがパスワードに対応していません: %1"},
};
// clang-format on

bool namesJapanese(const char* locale) {
    // Matches "ja" only as a whole language code: "ja", "ja_JP.UTF-8", "ja.UTF-8" and "ja@x"
    // match, "jav" does not. locale must not be null; callers check that. A one-character value
    // such as "j" ends the comparison at its terminator, and locale[2] is read only after both
    // letters matched, so nothing past the string is read.
    return std::strncmp(locale, "ja", 2) == 0 &&
           (locale[2] == '\0' || locale[2] == '_' || locale[2] == '.' || locale[2] == '@');
}

}  // namespace

// The three values are tried in this priority order, and the first usable one decides even when it
// names another language: LC_ALL "C" with LANG "ja_JP.UTF-8" gives English.
Language languageFromEnvironment(const char* lcAll, const char* lcMessages, const char* lang) {
    for (const char* value : {lcAll, lcMessages, lang}) {
        // An empty variable counts as unset, so LC_ALL="" falls through to LC_MESSAGES.
        if (value != nullptr && *value != '\0') {
            return namesJapanese(value) ? Language::Japanese : Language::English;
        }
    }
    // All three null or empty, as in a bare environment.
    return Language::English;
}

// Nothing is cached; a changed environment shows on the next call.
Language languageOfProcess() {
    return languageFromEnvironment(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                                   std::getenv("LANG"));
}

// A linear scan over the table, cheap enough at its size and called once per printed line.
QString message(Language language, Msg id) {
    for (const Text& text : kTexts) {
        if (text.id == id) {
            // The literals hold UTF-8 bytes, so fromUtf8 is what keeps the Japanese column
            // readable.
            return QString::fromUtf8(language == Language::Japanese ? text.japanese : text.english);
        }
    }
    // Reached only for an id with no row in the table.
    return {};
}

// A placeholder is '%' followed by a single digit, so only %1 to %9 exist: "%10" reads as %1
// followed by '0'. Worked example: "%1 needs %2" with values {"zip", "-o"} gives "zip needs -o".
QString message(Language language, Msg id, const QStringList& values) {
    const QString text = message(language, id);
    QString result;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The bound check keeps a '%' that ends the text from reading past it.
        if (text[i] == QLatin1Char('%') && i + 1 < text.size() && text[i + 1].isDigit()) {
            // digitValue maps '1' to 0, the first value; "%0" gives -1 and stays as written.
            const qsizetype index = text[i + 1].digitValue() - 1;
            // A placeholder with no value, such as %3 with two values, is copied unchanged rather
            // than dropped.
            if (index >= 0 && index < values.size()) {
                result += values[index];
                // Skips the digit, since the placeholder was consumed as a whole.
                ++i;
                continue;
            }
        }
        // Everything else, including a lone '%', is copied one character at a time.
        result += text[i];
    }
    return result;
}

}  // namespace kelvarro::cli
